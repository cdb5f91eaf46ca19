// Steps shared by saving as a new file and saving in place.
#pragma once

#include <cstdint>

#include "engine/output_control.h"

namespace dravo {

// The descriptor fields that depend on the written layout (ECMA-119 8.4):
// volume space, sequence number, block size, path table size (both byte
// orders: readers check that the halves agree) and location, root record.
void SetDescriptorLayout(uint8_t* descriptor, uint32_t space, uint32_t table_bytes,
                         uint32_t table_sector, const uint8_t* root_record);

// Joins a hierarchy's path table records, allocates room for them and
// writes them at once. An engine error code.
int WritePathTable(DravoOuputControl& out, const PathLevels& levels, uint32_t* bytes,
                   uint32_t* sector);

// The volume descriptor set terminator (ECMA-119 8.3).
void MakeTerminator(uint8_t descriptor[2048]);

}  // namespace dravo
