#include "tree/identifiers.h"

#include "iso/identifiers.h"
#include "tree/directory.h"
#include "tree/image_context.h"

namespace dravo {

std::vector<std::string> IsoIdentifiers(DravoISONodeTree& dir) {
  const bool long_names = dir.context()->long_iso_names == 1;
  std::vector<std::string> proposed, names;
  proposed.reserve(dir.children().size());
  names.reserve(dir.children().size());
  for (DravoISONodeObject* kid : dir.children()) {
    proposed.push_back(OutputIsoName(*kid));
    names.push_back(kid->name());
  }
  return UniqueIsoIdentifiers(proposed, names, long_names);
}

std::vector<std::string> JolietIdentifiers(const DravoISONodeTree& dir) {
  std::vector<std::string> names;
  names.reserve(dir.children().size());
  for (const DravoISONodeObject* kid : dir.children()) names.push_back(kid->name());
  return UniqueJolietIdentifiers(names);
}

}  // namespace dravo
