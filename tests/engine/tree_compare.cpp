#include "tree_compare.h"

#include <sstream>

#include "support/fixtures.h"
#include "tree/directory.h"

namespace dravo::test {

namespace {
void Walk(DravoISONodeTree* dir, const std::string& path, Listing& out) {
  auto& items = out[path];
  for (DravoISONodeObject* child : dir->children()) {
    items.emplace_back(child->name(), child->IsDirectory() ? 0 : child->data_length());
    if (child->IsDirectory())
      Walk(static_cast<DravoISONodeTree*>(child), path + child->name() + "/", out);
  }
}
}  // namespace

Listing ListTree(DravoISOControl& control) {
  Listing out;
  Walk(control.root.get(), "/", out);
  return out;
}

Listing IsoinfoListing(const std::string& image, bool joliet) {
  std::string text = Capture(std::string("isoinfo ") + (joliet ? "-J " : "") + "-l -i " +
                             Quote(image) + " 2>/dev/null");
  Listing out;
  std::istringstream in(text);
  std::string line, dir;
  while (std::getline(in, line)) {
    const std::string head = "Directory listing of ";
    if (line.rfind(head, 0) == 0) {
      dir = line.substr(head.size());
      out[dir];
      continue;
    }
    size_t bracket = line.find("]  ");
    if (dir.empty() || bracket == std::string::npos || line.size() < 10) continue;
    std::string name = line.substr(bracket + 3);
    if (!name.empty() && name.back() == ' ') name.pop_back();
    if (name == "." || name == "..") continue;
    if (size_t semi = name.find(';'); semi != std::string::npos) name.resize(semi);
    std::istringstream fields(line.substr(10));
    uint64_t a, b, c, size;
    fields >> a >> b >> c >> size;
    const bool is_dir = line[0] == 'd';
    out[dir].emplace_back(name, is_dir ? 0 : size);
  }
  return out;
}

}  // namespace dravo::test
