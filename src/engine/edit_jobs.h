// The edits of an image's tree and of its boot image as jobs (see
// operations.h): adding local files, new folders, renaming, removing,
// copying and moving, loading, clearing and exporting the boot image. Each
// takes the tree lock for its changes (a search walking the tree stops and
// lets go first), works in the order given, and leaves its EditResult:
// the code, the message to show and what was left out on the way.
//
// A refused entry (a name clash, a local entry that cannot be read, an
// entry that cannot go) is an entry error; the query's GoOnAfterRefusal
// says whether the others are still done. Answered no, the job stops there
// keeping what was done, and the refusal is its result; answered yes, the
// job goes on, and its result is the last refusal. A cancel stops the job
// between two entries: what was done stays, the tree is whole, the outcome
// is kCancelled and the result holds what the done part gave.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/editing.h"
#include "engine/operations.h"

namespace dravo {

class DravoISOControl;
class DravoISONodeObject;
class DravoISONodeTree;

// The answers both front ends give an edit: a refused entry stops it
// (what was done stays); anything else as FixedAnswers.
class StopAtRefusal : public FixedAnswers {
 public:
  StopAtRefusal() { go_on_after_refusal = false; }
};

// What every edit job has: its EditResult, and the refusal rule.
class EditJob : public Operation {
 public:
  using Operation::Operation;
  const EditResult& result() const { return result_; }

 protected:
  // Ends the job with `result` (its warnings are added to those gathered).
  int End(EditResult result, Outcome outcome = Outcome::kDone);
  // Ends the job with the result so far (success, or the last refusal).
  int End(Outcome outcome = Outcome::kDone);
  // Records the refusal of `path` as an entry error and keeps it as the
  // result so far; true when the query says to go on with the others.
  bool GoOnAfter(const std::string& path, const EditResult& refusal);
  // Removes `entries` (none below another), each under the tree lock, `before` called for each
  // outside it; `done` counts the position. False when the job stopped (a cancel, or a refusal not
  // gone on after).
  bool RemoveEach(const std::vector<DravoISONodeObject*>& entries,
                  const std::function<void(DravoISONodeObject*)>& before, uint64_t* done);
  std::vector<std::string>& warnings() { return result_.warnings; }

 private:
  EditResult result_;
};

// Adds local files and folders to `target`, in order. A path ending in "/"
// adds what the folder holds instead of the folder (as rsync reads it).
// Each path's entries are checked for a clash with what the target holds
// before any of them is added. Progress: the range is the entries to add
// (a folder's contents counted as they are listed), the position those
// done, the status the name being added.
class AddJob : public EditJob {
 public:
  AddJob(OperationQuery& query, DravoISONodeTree& target, std::vector<std::string> paths)
      : EditJob(query), target_(target), paths_(std::move(paths)) {}
  int Run() override;

 private:
  DravoISONodeTree& target_;
  std::vector<std::string> paths_;
};

// A new folder in `target`: "New Folder", "New Folder 1", ... when no name
// is given; a name must be one path component that the target does not
// hold yet.
class MakeFolderJob : public EditJob {
 public:
  MakeFolderJob(OperationQuery& query, DravoISONodeTree& target)
      : EditJob(query), target_(target), named_(false) {}
  MakeFolderJob(OperationQuery& query, DravoISONodeTree& target, std::string name)
      : EditJob(query), target_(target), name_(std::move(name)), named_(true) {}
  int Run() override;
  // The folder made, after a job that succeeded.
  DravoISONodeObject* created() const { return created_; }

 private:
  DravoISONodeTree& target_;
  std::string name_;
  bool named_;
  DravoISONodeObject* created_ = nullptr;
};

// Renames `entry`; the root's new name is the volume label.
class RenameJob : public EditJob {
 public:
  RenameJob(OperationQuery& query, DravoISONodeObject& entry, std::string name)
      : EditJob(query), entry_(entry), name_(std::move(name)) {}
  int Run() override;

 private:
  DravoISONodeObject& entry_;
  std::string name_;
};

// Removes entries, in order. The root stays; an entry given twice, or
// below another one given, goes with the first (it is not removed again).
class RemoveJob : public EditJob {
 public:
  RemoveJob(OperationQuery& query, std::vector<DravoISONodeObject*> entries)
      : EditJob(query), entries_(std::move(entries)) {}
  int Run() override;
  // Called before each entry goes, outside the tree lock: a front end lets
  // go of the entry there (its rows, its searches).
  std::function<void(DravoISONodeObject* entry)> on_removing;

 private:
  std::vector<DravoISONodeObject*> entries_;
};

// Copies `sources` into `target`, in order; with `move`, the sources go
// once every copy succeeded (none goes otherwise). A folder is never copied
// or moved into itself or below itself: that is refused before anything
// changes, unless LeaveOutWhatCannotGo() was called.
class PasteJob : public EditJob {
 public:
  PasteJob(OperationQuery& query, DravoISONodeTree& target,
           std::vector<DravoISONodeObject*> sources, bool move)
      : EditJob(query), target_(target), sources_(std::move(sources)), move_(move) {}
  int Run() override;
  // Leaves out (instead of refusing) what already lies in the target, the
  // target itself and the folders it lies in.
  void LeaveOutWhatCannotGo() { leave_out_ = true; }
  // The sources copied, in order.
  const std::vector<DravoISONodeObject*>& copied() const { return copied_; }
  // Called for a move once every copy succeeded, before the sources go,
  // outside the tree lock (as RemoveJob::on_removing, for all of them).
  std::function<void(const std::vector<DravoISONodeObject*>& sources)> on_removing_sources;

 private:
  DravoISONodeTree& target_;
  std::vector<DravoISONodeObject*> sources_;
  bool move_;
  bool leave_out_ = false;
  std::vector<DravoISONodeObject*> copied_;
};

// ---- The boot image ------------------------------------------------------

// Loads a floppy-emulation boot image file into `image`'s next save.
class BootLoadJob : public EditJob {
 public:
  BootLoadJob(OperationQuery& query, DravoISOControl& image, std::string path)
      : EditJob(query), image_(image), path_(std::move(path)) {}
  int Run() override;

 private:
  DravoISOControl& image_;
  std::string path_;
};

// Takes the boot image out of `image`'s next save.
class BootClearJob : public EditJob {
 public:
  BootClearJob(OperationQuery& query, DravoISOControl& image) : EditJob(query), image_(image) {}
  int Run() override;

 private:
  DravoISOControl& image_;
};

// Writes `image`'s boot image (the one loaded, else the image's own) to
// `path`. A file already there is replaced only when the query says so
// (else kDeclined, nothing written).
class BootExportJob : public EditJob {
 public:
  BootExportJob(OperationQuery& query, DravoISOControl& image, std::string path)
      : EditJob(query), image_(image), path_(std::move(path)) {}
  int Run() override;

 private:
  DravoISOControl& image_;
  std::string path_;
};

}  // namespace dravo
