// Volume properties: the nine descriptor texts of an image and the
// process-wide choices that are not stored in any image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/control.h"

namespace dravo {

// Held for the life of the process.
struct VolumeSettings {
  bool same_text = true;  // the ISO 9660 texts also serve the Joliet descriptor
  bool udf_option = false;
  bool correct_pvd_serial = false;
  bool correct_svd_serial = false;
  bool keep_pvd_serial = true;
  bool keep_svd_serial = true;
  uint32_t pvd_serial_value = 0;
  uint32_t svd_serial_value = 0;
};
VolumeSettings& ProcessVolumeSettings();

// Index of a text field by its key ("volume", "system", "volume_set",
// "publisher", "preparer", "application", "copyright", "abstract",
// "bibliographic"); -1 when unknown.
int VolumeTextIndex(const std::string& key);

// A field as shown for editing: 8-bit text (the Joliet block's fields as
// UCS-2 up to the first zero, but its system identifier as 8-bit text),
// trailing blanks and control characters trimmed.
std::string LoadVolumeText(const VolumeText& block, size_t field, bool joliet_block);
// Stores edited text: the field is zeroed, then the text copied (UCS-2 in
// the Joliet block except for its system identifier), cut to the width.
void StoreVolumeText(VolumeText& block, size_t field, const std::string& text, bool joliet_block);

// Sets bytes 2044-2047 of a descriptor so that its DescriptorChecksum is
// `serial`; returns the checksum.
uint32_t ApplySerialNumber(uint8_t* descriptor, size_t length, uint32_t serial);

}  // namespace dravo
