#include "engine/editing.h"

#include <strings.h>

#include <cstdio>

#include "engine/control.h"
#include "tree/directory.h"
#include "tree/image_context.h"
#include "tree/tree_lock.h"

namespace dravo {

namespace {

// Edits stop the searches walking the tree and wait for them to let go.
TreeLock& EditLock(const DravoISONodeObject& entry) {
  return entry.context()->tree_lock;
}

EditResult Failure(int code, std::string message) {
  EditResult r;
  r.code = code;
  r.message = std::move(message);
  return r;
}

EditResult Clash(const std::string& name) {
  char text[1200];
  // The program's own message, worded as it always was; keep it as it stands.
  std::snprintf(text, sizeof text, "%s has already been existed!", name.c_str());
  return Failure(kAlreadyExists, text);
}

EditResult Error(int code) {
  return Failure(code, ErrorText(code));
}

bool EndsWithSlash(const std::string& path) {
  return path.size() > 1 && path.back() == '/';
}

// Adds one local path under its own name, or with a trailing "/" what the
// folder holds. A clash with an entry already in the target refuses the
// add before anything is added; the names of one folder's contents are
// taken as they come, as when the folder itself is added ("Case.txt"
// beside "case.txt").
EditResult AddOne(DravoISONodeTree& target, const std::string& path,
                  std::vector<std::string>* warnings) {
  std::vector<std::string> items;
  if (EndsWithSlash(path)) {
    const bool keep_links = target.context()->write_rock_ridge;
    if (int rc = ListLocalFolder(path, &items, warnings, keep_links); rc != 0) return Error(rc);
  } else {
    items.push_back(path);
  }
  for (const std::string& item : items) {
    const std::string name = LocalEntryName(item);
    if (target.HasChild(name.c_str())) return Clash(name);
  }
  for (const std::string& item : items) {
    const int rc = EndsWithSlash(path) ? target.AddListed(item, warnings)
                                       : target.AddPath(item, nullptr, warnings);
    if (rc != 0) return Error(rc);
  }
  return {};
}

// True when `dir` is `folder` or lies below it.
bool IsWithin(const DravoISONodeObject* dir, const DravoISONodeObject& folder) {
  for (; dir != nullptr; dir = dir->parent())
    if (dir == &folder) return true;
  return false;
}

}  // namespace

EditResult AddLocalPaths(DravoISONodeTree& target, const std::vector<std::string>& paths) {
  TreeLock::Writer edit(EditLock(target));
  ClearFailureDetail();
  std::vector<std::string> warnings;
  EditResult result;
  for (const std::string& path : paths) {
    result = AddOne(target, path, &warnings);
    if (!result.ok()) break;
  }
  result.warnings = std::move(warnings);
  return result;
}

EditResult MakeFolder(DravoISONodeTree& target, DravoISONodeObject** out) {
  TreeLock::Writer edit(EditLock(target));
  ClearFailureDetail();
  int rc = target.NewFolder(out);
  return rc == 0 ? EditResult{} : Error(rc);
}

EditResult MakeFolder(DravoISONodeTree& target, const std::string& name, DravoISONodeObject** out) {
  TreeLock::Writer edit(EditLock(target));
  ClearFailureDetail();
  // "Name can not empty!" is the program's own message, kept as it stands.
  if (name.empty()) return Failure(kFailed, "Name can not empty!");
  if (!IsSafeEntryName(name)) return Failure(kFailed, UnsafeNameText(name));
  const std::string cut = RenamedName(name);
  if (cut.empty()) return Failure(kFailed, "Name can not empty!");
  if (target.HasChild(cut.c_str())) return Clash(cut);
  DravoISONodeObject* folder = nullptr;
  if (int rc = target.NewFolder(&folder); rc != 0) return Error(rc);
  if (int rc = folder->Rename(cut.c_str()); rc != 0) {
    target.RemoveChild(folder);
    return Error(rc);
  }
  if (out) *out = folder;
  return {};
}

EditResult RenameEntry(DravoISONodeObject& entry, const std::string& new_name) {
  TreeLock::Writer edit(EditLock(entry));
  ClearFailureDetail();
  if (entry.parent() == nullptr) {
    entry.control()->volume_label = new_name;
    entry.set_name(new_name);
    entry.control()->SetModified(true);
    return {};
  }
  if (new_name.empty()) return Failure(kFailed, "Name can not empty!");
  if (!IsSafeEntryName(new_name)) return Failure(kFailed, UnsafeNameText(new_name));
  // The clash is looked for under the name the entry will have.
  const std::string name = RenamedName(new_name);
  if (name.empty()) return Failure(kFailed, "Name can not empty!");
  if (entry.parent()->HasChild(name.c_str())) return Clash(name);
  int rc = entry.Rename(name.c_str());
  return rc == 0 ? EditResult{} : Error(rc);
}

EditResult RemoveEntries(const std::vector<DravoISONodeObject*>& entries) {
  if (entries.empty()) return {};
  TreeLock::Writer edit(EditLock(*entries.front()));
  for (DravoISONodeObject* e : entries) {
    if (e->parent() == nullptr) continue;
    if (int rc = e->parent()->RemoveChild(e); rc != 0) return Error(rc);
  }
  return {};
}

EditResult PasteEntries(DravoISONodeTree& target, const std::vector<DravoISONodeObject*>& sources,
                        bool move) {
  TreeLock::Writer edit(EditLock(target));
  ClearFailureDetail();
  // The copy of a folder would land inside the folder being copied (and a
  // move would then delete both): refuse before anything changes.
  for (const DravoISONodeObject* source : sources)
    if (source->IsDirectory() && IsWithin(&target, *source))
      return Failure(kFailed, "Cannot move or copy a folder into itself");
  for (const DravoISONodeObject* source : sources) {
    if (target.HasChild(source->name().c_str())) return Clash(source->name());
    if (int rc = target.CopyChild(source); rc != 0) return Error(rc);
  }
  return move ? RemoveEntries(sources) : EditResult{};
}

bool CaseInsensitiveNames(const DravoISONodeTree& root) {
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
    if (part.empty()) continue;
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
        if (child->name().size() != part.size() ||
            strncasecmp(child->name().c_str(), part.c_str(), part.size()) != 0)
          continue;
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
