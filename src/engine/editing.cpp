/*
 * Each editing command runs its edit job with StopAtRefusal answers, so the first refused entry
 * ends the batch, and the command returns the job's EditResult. FindEntry walks a slash-separated
 * path one component at a time from the root. At each step it takes the child of exactly that
 * name, or else, where the tree has no Rock Ridge names, the single child that differs only in
 * letter case.
 */
#include "engine/editing.h"

#include <strings.h>

#include "engine/edit_jobs.h"
#include "tree/directory.h"
#include "tree/image_context.h"

namespace dravo {

namespace {

EditResult RunEdit(EditJob&& job) {
  // Run's return value is dropped, because the job's EditResult already carries the code, message
  // and warnings.
  job.Run();
  return job.result();
}

}  // namespace

EditResult AddLocalPaths(DravoISONodeTree& target, const std::vector<std::string>& paths) {
  StopAtRefusal answers;
  return RunEdit(AddJob(answers, target, paths));
}

EditResult MakeFolder(DravoISONodeTree& target, DravoISONodeObject** out) {
  StopAtRefusal answers;
  MakeFolderJob job(answers, target);
  job.Run();
  if (out) *out = job.created();
  return job.result();
}

EditResult MakeFolder(DravoISONodeTree& target, const std::string& name, DravoISONodeObject** out) {
  StopAtRefusal answers;
  MakeFolderJob job(answers, target, name);
  job.Run();
  // Unlike the unnamed overload, this leaves `*out` untouched when no folder was made, such as for
  // a refused name.
  if (out && job.created()) *out = job.created();
  return job.result();
}

EditResult RenameEntry(DravoISONodeObject& entry, const std::string& new_name) {
  StopAtRefusal answers;
  return RunEdit(RenameJob(answers, entry, new_name));
}

EditResult RemoveEntries(const std::vector<DravoISONodeObject*>& entries) {
  StopAtRefusal answers;
  return RunEdit(RemoveJob(answers, entries));
}

EditResult PasteEntries(DravoISONodeTree& target, const std::vector<DravoISONodeObject*>& sources,
                        bool move) {
  StopAtRefusal answers;
  return RunEdit(PasteJob(answers, target, sources, move));
}

bool CaseInsensitiveNames(const DravoISONodeTree& root) {
  // A rock_ridge value of zero means names are compared without regard to case.
  return root.context()->rock_ridge == 0;
}

DravoISONodeObject* FindEntry(DravoISONodeTree& root, const std::string& path) {
  const bool any_case = CaseInsensitiveNames(root);
  DravoISONodeObject* at = &root;
  size_t pos = 0;
  while (pos < path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(pos, end - pos);
    pos = end + 1;
    // Empty components from "//" or a leading or trailing slash are skipped, so "" and "/" both
    // give the root.
    if (part.empty()) continue;
    // A component that follows a file name finds nothing.
    if (!at->IsDirectory()) return nullptr;
    auto* dir = static_cast<DravoISONodeTree*>(at);
    DravoISONodeObject* found = nullptr;
    for (DravoISONodeObject* child : dir->children())
      if (child->name() == part) {
        found = child;
        break;
      }
    // Another letter case only names an entry where case makes no
    // difference, and only when it names one.
    if (!found && any_case) {
      for (DravoISONodeObject* child : dir->children()) {
        // The size check comes first, so strncasecmp over part.size() compares the whole names.
        if (child->name().size() != part.size() ||
            strncasecmp(child->name().c_str(), part.c_str(), part.size()) != 0)
          continue;
        // Two children such as "a.txt" and "A.TXT", both matching "A.Txt", make the path
        // ambiguous, so nothing is returned.
        if (found) return nullptr;
        found = child;
      }
    }
    if (!found) return nullptr;
    at = found;
  }
  return at;
}

}  // namespace dravo
