// A reading of a primary volume descriptor in the spirit of libarchive's
// isPVD(): what in it departs from ECMA-119 8.4. It only reports; opening
// an image never fails on a finding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dravo::iso {

// `descriptor` is one kSectorBytes block; `image_sectors` the sectors the
// image file holds (locations beyond it are reported).
std::vector<std::string> CheckPrimaryDescriptor(const uint8_t* descriptor, uint64_t image_sectors);

}  // namespace dravo::iso
