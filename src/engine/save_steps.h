// Steps shared by saving as a new file and saving in place.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tree/output_control.h"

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

// The sectors of the Joliet directories laid out for a save (the sector
// total of a tree counts the ISO 9660 directories only).
uint64_t JolietDirectorySectors(const DravoOuputControl& out);

// The code for a save whose write to `path` failed with `system_error`
// (0: none known): 24 for a full disk or file size limit, else `code`;
// records the path and the cause as the failure detail.
int WriteFailureCode(int code, int system_error, const std::string& path);

// A volume descriptor set as sectors from 16 on.
using DescriptorSet = std::vector<std::array<uint8_t, 2048>>;

// The order in which an in-place save writes the sectors of `next` over
// `current` (sector numbers from 16), each write a single sector. A reader
// takes, from sector 16 to the first terminator, the first Joliet
// supplementary descriptor (else the primary) as the tree and the boot
// record at 17 (El Torito 2.0); the order is chosen so that after every
// prefix of it the set reads as the current one or the next one. Boot
// records count as the same when `boot_changes` is false (the boot image is
// kept, only its catalog moves). When no order keeps every prefix whole (a
// set without Joliet whose primary and boot record both change), the one
// with the fewest mixed states is taken.
std::vector<uint32_t> PlanDescriptorWrites(const DescriptorSet& current, const DescriptorSet& next,
                                           bool boot_changes);

}  // namespace dravo
