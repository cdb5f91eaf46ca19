// A simulated MMC CD-RW drive whose disc is a file (virtual_disc.h). It
// answers the commands the program sends as a real drive would, including
// CHECK CONDITION with fixed-format sense for what a drive refuses.
#pragma once

#include <memory>
#include <string>

#include "drive/drive_layer.h"

namespace dravo {

// The drive's INQUIRY identification: vendor (8) and product (16).
inline constexpr char kVirtualIdentification[] = "DRAVO   Virtual CD-RW   ";

// A drive with the disc file at `disc_path` in its tray (an empty tray
// when the file is missing or not a disc).
std::shared_ptr<ScsiTarget> OpenVirtualDrive(const std::string& disc_path);

}  // namespace dravo
