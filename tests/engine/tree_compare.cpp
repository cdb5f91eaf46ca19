/*
 * Builds Listing maps, from each folder path to its entries' name and size, so that trees can be
 * compared. ListTree walks the control's tree in memory, and IsoinfoListing parses the text that
 * isoinfo prints for an image. A Rock Ridge listing has its relocated folders moved back in place,
 * so it can be compared with the others. Folders get size 0 in both kinds of listing.
 */
#include "tree_compare.h"

#include <algorithm>
#include <sstream>

#include "support/fixtures.h"
#include "tree/directory.h"

namespace dravo::test {

namespace {
void Walk(DravoISONodeTree* dir, const std::string& path, Listing& out) {
  // Indexing first gives an empty folder its own key; child paths end in "/", like isoinfo's
  // headings.
  auto& items = out[path];
  for (DravoISONodeObject* child : dir->children()) {
    items.emplace_back(child->name(), child->IsDirectory() ? 0 : child->data_length());
    if (child->IsDirectory())
      Walk(static_cast<DravoISONodeTree*>(child), path + child->name() + "/", out);
  }
}
// isoinfo lists RRIP-relocated directories in /rr_moved/; Linux shows
// each where its CL record (listed as an empty directory) stands.
void ShowRelocatedInPlace(Listing& listing) {
  auto& top = listing["/"];
  const auto moved = std::find_if(top.begin(), top.end(),
                                  [](const auto& item) { return item.first == "rr_moved"; });
  if (moved == top.end()) return;
  top.erase(moved);
  const std::string head = "/rr_moved/";
  for (const auto& [name, size] : listing[head]) {
    std::string place;
    // The place is the entry with the same name outside /rr_moved/ whose folder has no listing
    // yet, which is the CL placeholder; if several match, the last one wins.
    for (const auto& [dir, items] : listing)
      for (const auto& item : items)
        if (item.first == name && dir.rfind(head, 0) != 0 && !listing.count(dir + name + "/"))
          place = dir + name + "/";
    Listing moved_dirs;
    for (auto it = listing.begin(); it != listing.end();) {
      if (it->first.rfind(head + name + "/", 0) == 0) {
        // For example, "/rr_moved/D/E/" with place "/A/D/" becomes "/A/D/E/".
        moved_dirs[place + it->first.substr(head.size() + name.size() + 1)] = it->second;
        it = listing.erase(it);
      } else {
        ++it;
      }
    }
    listing.merge(moved_dirs);
  }
  listing.erase(head);
}
}  // namespace

Listing ListTree(DravoISOControl& control) {
  Listing out;
  Walk(control.root.get(), "/", out);
  return out;
}

Listing IsoinfoListing(const std::string& image, bool joliet, bool rock) {
  std::string text = Capture(std::string("isoinfo ") +
                             (rock     ? "-R "
                              : joliet ? "-J "
                                       : "") +
                             "-l -i " + Quote(image) + " 2>/dev/null");
  Listing out;
  std::istringstream in(text);
  std::string line, dir;
  while (std::getline(in, line)) {
    const std::string head = "Directory listing of ";
    if (line.rfind(head, 0) == 0) {
      dir = line.substr(head.size());
      // Creates the key even when no entries follow, so empty folders still appear.
      out[dir];
      continue;
    }
    size_t bracket = line.find("]  ");
    if (dir.empty() || bracket == std::string::npos || line.size() < 10) continue;
    std::string name = line.substr(bracket + 3);
    if (!name.empty() && name.back() == ' ') name.pop_back();
    if (name == "." || name == "..") continue;
    if (rock) {
      // Rock Ridge lines show symlink targets after " -> "; the other listings drop the ";1"-style
      // version suffix.
      if (size_t arrow = name.find(" -> "); arrow != std::string::npos) name.resize(arrow);
    } else if (size_t semi = name.find(';'); semi != std::string::npos) {
      name.resize(semi);
    }
    // After the 10-character mode column, the fourth number is taken as the size.
    std::istringstream fields(line.substr(10));
    uint64_t a, b, c, size;
    fields >> a >> b >> c >> size;
    const bool is_dir = line[0] == 'd';
    out[dir].emplace_back(name, is_dir ? 0 : size);
  }
  if (rock) ShowRelocatedInPlace(out);
  return out;
}

}  // namespace dravo::test
