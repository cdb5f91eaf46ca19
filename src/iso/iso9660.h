// ISO 9660 (ECMA-119) and El Torito on-disk layouts used by the engine:
// field offsets named after their clauses and small byte-order helpers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/byte_order.h"

namespace dravo::iso {

using dravo::GetLe16;
using dravo::GetLe32;
using dravo::PutBe16;
using dravo::PutBe32;
using dravo::PutLe16;
using dravo::PutLe32;

// ECMA-119 7.2.3 / 7.3.3: both-byte orders, little-endian half first.
inline void PutBoth16(uint8_t* p, uint16_t v) {
  PutLe16(p, v);
  PutBe16(p + 2, v);
}
inline void PutBoth32(uint8_t* p, uint32_t v) {
  PutLe32(p, v);
  PutBe32(p + 4, v);
}

// ECMA-119 8.1: volume descriptor header.
inline constexpr size_t kVdType = 0;
inline constexpr size_t kVdStandardId = 1;  // "CD001"
inline constexpr size_t kVdVersion = 6;
inline constexpr uint8_t kVdBootRecord = 0;
inline constexpr uint8_t kVdPrimary = 1;
inline constexpr uint8_t kVdSupplementary = 2;
inline constexpr uint8_t kVdTerminator = 255;

// ECMA-119 8.4 (primary) and 8.5 (supplementary) descriptor fields.
inline constexpr size_t kVdSystemId = 8;          // 32 bytes
inline constexpr size_t kVdVolumeId = 40;         // 32 bytes
inline constexpr size_t kVdVolumeSpaceSize = 80;  // both-endian 32
inline constexpr size_t kVdEscapeSequences = 88;  // 32 bytes (8.5.6)
inline constexpr size_t kVdVolumeSetSize = 120;
inline constexpr size_t kVdVolumeSequenceNumber = 124;
inline constexpr size_t kVdLogicalBlockSize = 128;
inline constexpr size_t kVdPathTableSize = 132;
inline constexpr size_t kVdTypeLPathTable = 140;
inline constexpr size_t kVdOptionalTypeLPathTable = 144;
inline constexpr size_t kVdRootRecord = 156;  // 34 bytes
inline constexpr size_t kVdVolumeSetId = 190;
inline constexpr size_t kVdPublisherId = 318;
inline constexpr size_t kVdPreparerId = 446;
inline constexpr size_t kVdApplicationId = 574;
inline constexpr size_t kVdCopyrightFileId = 702;
inline constexpr size_t kVdAbstractFileId = 739;
inline constexpr size_t kVdBibliographicFileId = 776;
inline constexpr size_t kVdCreationTime = 813;
inline constexpr size_t kVdModificationTime = 830;
inline constexpr size_t kVdExpirationTime = 847;
inline constexpr size_t kVdEffectiveTime = 864;
inline constexpr size_t kVdFileStructureVersion = 881;

// ECMA-119 9.1: directory record.
inline constexpr size_t kDrLength = 0;
inline constexpr size_t kDrExtAttrLength = 1;
inline constexpr size_t kDrExtent = 2;          // both-endian 32
inline constexpr size_t kDrDataLength = 10;     // both-endian 32
inline constexpr size_t kDrRecordingTime = 18;  // 7 bytes (9.1.5)
inline constexpr size_t kDrGmtOffset = 24;      // in 15-minute units
inline constexpr size_t kDrFileFlags = 25;
inline constexpr size_t kDrVolumeSequence = 28;
inline constexpr size_t kDrIdLength = 32;
inline constexpr size_t kDrId = 33;
inline constexpr size_t kDrMinLength = 34;
inline constexpr uint8_t kFlagDirectory = 0x02;  // 9.1.6

// El Torito 2.0: boot record volume descriptor and catalog.
inline constexpr size_t kBrBootSystemId = 7;
inline constexpr size_t kBrCatalogPointer = 71;  // little-endian 32
inline constexpr uint8_t kBootIndicatorBootable = 0x88;
inline constexpr uint8_t kSectionHeader = 0x90;
inline constexpr uint8_t kFinalSectionHeader = 0x91;
inline constexpr uint8_t kExtensionRecord = 0x44;

}  // namespace dravo::iso
