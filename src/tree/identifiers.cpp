/*
 * Builds the ISO 9660 and Joliet identifier lists for one directory's children, in child order, by
 * collecting views of each child's names and handing them to the shared uniqueness routines. The
 * views point into the children's own strings, so the children must not change during a call.
 */
#include "tree/identifiers.h"

#include <cstring>
#include <string_view>

#include "iso/identifiers.h"
#include "tree/directory.h"
#include "tree/image_context.h"

namespace dravo {

std::vector<std::string> IsoIdentifiers(DravoISONodeTree& dir) {
  const bool long_names = dir.context()->long_iso_names == 1;
  // Views of what the children hold: the 8.3 name, or the name cut to 31
  // bytes (never inside a character) with long ISO names.
  std::vector<std::string_view> proposed, names;
  proposed.reserve(dir.children().size());
  names.reserve(dir.children().size());
  for (DravoISONodeObject* kid : dir.children()) {
    const std::string_view name = kid->name();
    if (long_names) {
      size_t end = std::min<size_t>(name.size(), 31);
      // Steps back over UTF-8 continuation bytes (10xxxxxx). If bytes 30 to 32 form one three-byte
      // character, end starts at 31 and moves to 30. Names of 31 bytes or fewer skip the loop.
      while (end < name.size() && end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
      proposed.push_back(name.substr(0, end));
    } else {
      // In 8.3 mode the child's generated iso_name is used as the proposal.
      const char* iso_name = kid->iso_name();
      proposed.emplace_back(iso_name, std::strlen(iso_name));
    }
    names.push_back(name);
  }
  return UniqueIsoIdentifiers(proposed, names, long_names);
}

std::vector<std::string> JolietIdentifiers(const DravoISONodeTree& dir) {
  std::vector<std::string_view> names;
  names.reserve(dir.children().size());
  for (const DravoISONodeObject* kid : dir.children()) names.push_back(kid->name());
  return UniqueJolietIdentifiers(names);
}

}  // namespace dravo
