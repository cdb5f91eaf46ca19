// Listing an opened tree and the listing isoinfo gives of the same image,
// as directory -> [(name, size)] in stored order.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/control.h"

namespace dravo::test {

using Listing = std::map<std::string, std::vector<std::pair<std::string, uint64_t>>>;

Listing ListTree(DravoISOControl& control);
// isoinfo -l (ISO tree), -J -l (Joliet tree; ";1" versions are cut) or
// -R -l (Rock Ridge names, relocated directories shown in their places).
Listing IsoinfoListing(const std::string& image, bool joliet, bool rock = false);

}  // namespace dravo::test
