// The identifiers the children of one directory get in a written image
// (ECMA-119 7.5 and 7.6, Joliet's UCS-2 names), made unique within it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dravo {

// ISO 9660 identifiers (upper case, no version), one for each child in
// child order: `proposed[i]` is the child's 8.3 name, or its name cut to 31
// characters with long ISO names (`long_names`), and `names[i]` its name.
// Characters other than d-characters become "_". No two results are equal
// without regard to case: names that are their own identifier keep it
// first, in child order; any other that would clash gets a "~N" tag before
// its extension.
std::vector<std::string> UniqueIsoIdentifiers(const std::vector<std::string_view>& proposed,
                                              const std::vector<std::string_view>& names,
                                              bool long_names);

// Joliet identifiers as UCS-2 big-endian bytes for the children's UTF-8
// `names`: the name, shortened to 110 units (keeping its extension) when
// longer, unique within the directory; a name holding ";" is followed by
// the version ";1" (within the 110 units), so that it is read whole.
std::vector<std::string> UniqueJolietIdentifiers(const std::vector<std::string_view>& names);

}  // namespace dravo
