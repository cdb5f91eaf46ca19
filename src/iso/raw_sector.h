// Raw 2352-byte CD sectors (ECMA-130): layout, EDC and the RSPC P/Q parity.
#pragma once

#include <cstddef>
#include <cstdint>

#include "iso/iso9660.h"

namespace dravo {

inline constexpr uint32_t kRawSectorSize = 2352;
inline constexpr uint32_t kUserDataSize = iso::kSectorBytes;
// ECMA-130 14.3: logical sector 0 sits at 00:02:00, 75 frames a second.
inline constexpr uint32_t kLeadInFrames = 150;

// Offsets inside a raw Mode 1 sector (ECMA-130 14.3, Figure 9).
inline constexpr size_t kSyncOffset = 0;     // 12 bytes 00 FF*10 00
inline constexpr size_t kHeaderOffset = 12;  // minute, second, frame (BCD), mode
inline constexpr size_t kMode1DataOffset = 16;
inline constexpr size_t kMode1EdcOffset = 2064;
inline constexpr size_t kMode1PParityOffset = 2076;
inline constexpr size_t kMode1QParityOffset = 2248;
// Mode 2 Form 1: 8-byte subheader after the header, then the user data.
inline constexpr size_t kMode2Form1DataOffset = 24;

// CRC of ECMA-130 Annex B (reflected polynomial 0xD8018001, initial 0, no
// final inversion).
uint32_t ComputeEdc(const void* data, size_t length);
uint32_t ComputeEdc(uint32_t edc, const void* data, size_t length);

// Both take a pointer to the sector header (raw offset 12). P parity: 172
// bytes at header + 2064 from header[0..2063]; Q parity: 104 bytes at
// header + 2236 from header[0..2235], P parity included. Call P first.
void ComputeEccP(uint8_t* header);
void ComputeEccQ(uint8_t* header);

// Fills `out` with a complete Mode 1 sector for logical sector `lba`:
// sync, BCD address, mode 1, user data, EDC, zero gap, P and Q parity.
void MakeMode1Sector(uint8_t out[kRawSectorSize], uint32_t lba, const uint8_t user[kUserDataSize]);

// The data sector layouts a raw image holds.
enum class RawMode { kNone, kMode1, kMode2Form1 };

// Makes `raw` a complete sector of `mode` for logical block address `lba`
// around the user data it holds: sync, BCD header address, mode byte; for
// Mode 2 Form 1 the sub-header's first copy repeated in the second; EDC
// (Mode 1 over sync to data, Form 1 over sub-header and data), the zero
// area of Mode 1, then P and Q parity (for Form 1 computed with the header
// taken as zeros, ECMA-130 Annex A / the CD-ROM XA rule).
void SealRawSector(uint8_t raw[kRawSectorSize], uint32_t lba, RawMode mode);

// Writes the MSF address of logical sector `lba` as three BCD bytes.
void LbaToBcdMsf(uint32_t lba, uint8_t out[3]);

}  // namespace dravo
