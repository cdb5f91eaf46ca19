#include "engine/editing.h"

#include <strings.h>

#include <cstdio>

#include "engine/control.h"
#include "tree/directory.h"

namespace dravo {

namespace {

EditResult Clash(const std::string& name) {
  char text[1200];
  std::snprintf(text, sizeof text, "%s has already been existed!", name.c_str());
  return {kAlreadyExists, text};
}

EditResult Error(int code) {
  return {code, ErrorText(code)};
}

std::string BaseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

EditResult AddLocalPaths(DravoISONodeTree& target, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    const std::string name = BaseName(path);
    if (target.HasChild(name.c_str())) return Clash(name);
    if (int rc = target.AddPath(path); rc != 0) return Error(rc);
  }
  return {};
}

EditResult MakeFolder(DravoISONodeTree& target, DravoISONodeObject** out) {
  int rc = target.NewFolder(out);
  return rc == 0 ? EditResult{} : Error(rc);
}

EditResult RenameEntry(DravoISONodeObject& entry, const std::string& new_name) {
  if (entry.parent() == nullptr) {
    entry.control()->volume_label = new_name;
    entry.set_name(new_name);
    entry.control()->SetModified(true);
    return {};
  }
  if (new_name.empty()) return {kFailed, "Name can not empty!"};
  if (entry.parent()->HasChild(new_name.c_str())) return Clash(new_name);
  int rc = entry.Rename(new_name.c_str());
  return rc == 0 ? EditResult{} : Error(rc);
}

EditResult RemoveEntries(const std::vector<DravoISONodeObject*>& entries) {
  for (DravoISONodeObject* e : entries) {
    if (e->parent() == nullptr) continue;
    if (int rc = e->parent()->RemoveChild(e); rc != 0) return Error(rc);
  }
  return {};
}

EditResult PasteEntries(DravoISONodeTree& target, const std::vector<DravoISONodeObject*>& sources,
                        bool move) {
  for (const DravoISONodeObject* source : sources) {
    if (target.HasChild(source->name().c_str())) return Clash(source->name());
    if (int rc = target.CopyChild(source); rc != 0) return Error(rc);
  }
  return move ? RemoveEntries(sources) : EditResult{};
}

DravoISONodeObject* FindEntry(DravoISONodeTree& root, const std::string& path) {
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
    if (!found)
      for (DravoISONodeObject* child : dir->children())
        if (child->name().size() == part.size() &&
            strncasecmp(child->name().c_str(), part.c_str(), part.size()) == 0) {
          found = child;
          break;
        }
    if (!found) return nullptr;
    at = found;
  }
  return at;
}

}  // namespace dravo
