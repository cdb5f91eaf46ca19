// The user's operations as jobs, the same for the window and the command
// line: a front end builds a job with its inputs, attaches its display to
// the job's progress (base/job.h), runs it (the window on a worker thread)
// and reads the outcome. What a job must ask the user it asks through an
// OperationQuery: the command line answers from its flags, the window with
// a dialog. The image operations are in engine/operations.h; conversions,
// disc jobs and searches, which never see the engine, derive from here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/job.h"

namespace dravo {

// The questions a job may ask while it runs. Called on the thread that
// runs the job.
class OperationQuery {
 public:
  virtual ~OperationQuery() = default;
  // A file is in the place of `path`, which the job would replace.
  virtual bool Overwrite(const std::string& path) = 0;
  // The job refused `error`'s entry; true to go on with the others.
  virtual bool GoOnAfterRefusal(const JobEntryError& error) = 0;
  // The open image's tree was loaded incomplete (`cuts`, one line each);
  // saving it would drop what was left out. True to save all the same.
  virtual bool SaveIncompleteTree(const std::vector<std::string>& cuts) = 0;
  // A save as a new file would write the image's UDF file system from the
  // tree, losing `files_lost` files only the UDF shows (0 when it cannot
  // be read whole). True to save it without UDF, with ISO 9660 only.
  virtual bool DropUdf(uint64_t files_lost) = 0;
};

// Answers fixed in advance (a command line's flags). By default a file in
// the way is replaced, a refused entry does not stop the job, an
// incomplete tree is not saved, and a UDF is not dropped unasked.
class FixedAnswers : public OperationQuery {
 public:
  bool overwrite = true;
  bool go_on_after_refusal = true;
  bool save_incomplete_tree = false;
  bool drop_udf = false;

  bool Overwrite(const std::string&) override { return overwrite; }
  bool GoOnAfterRefusal(const JobEntryError&) override { return go_on_after_refusal; }
  bool SaveIncompleteTree(const std::vector<std::string>&) override { return save_incomplete_tree; }
  bool DropUdf(uint64_t) override { return drop_udf; }
};

// FixedAnswers' defaults, shared by the jobs built without a query (tests,
// and jobs that ask nothing); nobody can change them.
OperationQuery& DefaultAnswers();

// What became of a job.
enum class Outcome {
  kDone,       // it ran to its end (result_code says how it went)
  kCancelled,  // stopped by Cancel(); what it promised to leave alone is
  kDeclined,   // a question was answered no before anything was done
};

// One operation: its inputs are members of the derived job, Run() does the
// work under the job's progress and cancel flag.
class Operation : public Job {
 public:
  explicit Operation(OperationQuery& query = DefaultAnswers()) : query_(&query) {}
  virtual ~Operation() = default;
  // Runs the operation; returns and leaves in result_code the engine error
  // code (0 also when cancelled or declined; outcome() tells those).
  virtual int Run() = 0;
  Outcome outcome() const { return outcome_; }
  // Set before the job runs: who answers its questions.
  void set_query(OperationQuery& query) { query_ = &query; }

 protected:
  int Finish(int code, Outcome outcome = Outcome::kDone);
  OperationQuery& query() { return *query_; }

 private:
  OperationQuery* query_;
  Outcome outcome_ = Outcome::kDone;
};

}  // namespace dravo
