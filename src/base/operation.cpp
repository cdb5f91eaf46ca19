/*
 * Supplies the shared default answerer, built once on first use, and records how an operation
 * ended.
 */
#include "base/operation.h"

namespace dravo {

namespace {

// FixedAnswers' defaults without fields anyone could set.
class DefaultQuery : public OperationQuery {
 public:
  bool Overwrite(const std::string&) override { return true; }
  bool GoOnAfterRefusal(const JobEntryError&) override { return true; }
  bool SaveIncompleteTree(const std::vector<std::string>&) override { return false; }
  bool DropUdf(uint64_t) override { return false; }
};

}  // namespace

OperationQuery& DefaultAnswers() {
  static DefaultQuery answers;
  return answers;
}

// Returns the code so a Run() can end with return Finish(code, outcome).
int Operation::Finish(int code, Outcome outcome) {
  result_code = code;
  outcome_ = outcome;
  return code;
}

}  // namespace dravo
