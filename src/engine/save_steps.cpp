#include "engine/save_steps.h"

#include <cstring>
#include <vector>

#include "engine/control.h"
#include "engine/iso9660.h"

namespace dravo {

void SetDescriptorLayout(uint8_t* d, uint32_t space, uint32_t table_bytes, uint32_t table_sector,
                         const uint8_t* root_record) {
  iso::PutBoth32(d + iso::kVdVolumeSpaceSize, space);
  iso::PutBoth16(d + iso::kVdVolumeSequenceNumber, 1);
  iso::PutBoth16(d + iso::kVdLogicalBlockSize, 2048);
  iso::PutBoth32(d + iso::kVdPathTableSize, table_bytes);
  iso::PutLe32(d + iso::kVdTypeLPathTable, table_sector);
  iso::PutLe32(d + iso::kVdOptionalTypeLPathTable, table_sector);
  std::memcpy(d + iso::kVdRootRecord, root_record, 34);
}

int WritePathTable(DravoOuputControl& out, const PathLevels& levels, uint32_t* bytes,
                   uint32_t* sector) {
  std::vector<uint8_t> table;
  BuildPathTable(levels, &table, bytes);
  if (out.Map().AllocateBytes(*bytes, nullptr, sector) != 0) return kNoSpace;
  if (out.WriteAt(table.data(), uint64_t{*sector} * 2048, *bytes) != 0) return kFailed;
  out.AddProgress((*bytes + 2047) / 2048);
  return kOk;
}

void MakeTerminator(uint8_t d[2048]) {
  std::memset(d, 0, 2048);
  d[iso::kVdType] = iso::kVdTerminator;
  std::memcpy(d + iso::kVdStandardId, "CD001", 5);
  d[iso::kVdVersion] = 1;
}

}  // namespace dravo
