// The identifiers a directory's children get in a written image.
#pragma once

#include <string>
#include <vector>

namespace dravo {

class DravoISONodeTree;

// ISO 9660 identifiers (upper case, no version): the 8.3 name, or the name
// cut to 31 characters with long ISO names. No two are equal without regard
// to case: names that are their own identifier keep it first, in child
// order; any other that would clash gets a "~N" tag before its extension.
std::vector<std::string> IsoIdentifiers(DravoISONodeTree& dir);

// Joliet identifiers as UCS-2 big-endian bytes: the name, shortened to 110
// units (keeping its extension) when longer, unique within the directory.
std::vector<std::string> JolietIdentifiers(const DravoISONodeTree& dir);

}  // namespace dravo
