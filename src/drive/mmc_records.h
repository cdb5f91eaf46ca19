// The MMC reply records this program reads from a drive and the virtual
// drive builds: one declaration of each field's offset, after the tables
// of MMC-5 (READ TOC/PMA/ATIP formats 0 and 1, READ DISC INFORMATION, the
// CD/DVD capabilities mode page 2Ah) and SPC-3 (standard INQUIRY data).
// Multi-byte fields are big-endian (MMC-5 3.1.3).
#pragma once

#include <cstddef>
#include <cstdint>

namespace dravo::mmc {

// MMC-5 6.26.2.1 / 6.26.2.3: READ TOC format 0 (TOC) and format 1 (session
// information): a 4-byte header, then 8-byte track descriptors.
inline constexpr size_t kTocDataLength = 0;  // 16 bits, bytes after this field
inline constexpr size_t kTocFirst = 2;       // first track, or first session
inline constexpr size_t kTocLast = 3;        // last track, or last session
inline constexpr size_t kTocHeaderBytes = 4;
inline constexpr size_t kTocDescriptorBytes = 8;
inline constexpr size_t kTdAdrControl = 1;  // ADR in the high nibble, CONTROL low
inline constexpr size_t kTdTrack = 2;
inline constexpr size_t kTdStart = 4;     // 32-bit LBA, or 0 M S F with MSF set
inline constexpr size_t kTdStartMsf = 5;  // minute, second, frame
inline constexpr uint8_t kControlData = 0x04;
inline constexpr uint8_t kAdrPosition = 0x10;  // ADR 1, in its nibble
inline constexpr uint8_t kLeadOutTrack = 0xAA;
// Format 1 reply: one header and the first track of the last session.
inline constexpr size_t kSessionInfoBytes = kTocHeaderBytes + kTocDescriptorBytes;
inline constexpr size_t kSessionFirstTrack = kTocHeaderBytes + kTdTrack;
inline constexpr size_t kSessionFirstTrackStart = kTocHeaderBytes + kTdStart;

// MMC-5 6.22.3.1: standard disc information.
inline constexpr size_t kDiDataLength = 0;  // 16 bits
inline constexpr size_t kDiStatus = 2;      // erasable 0x10, last session state <<2, disc status
inline constexpr size_t kDiFirstTrack = 3;
inline constexpr size_t kDiSessions = 4;               // low byte
inline constexpr size_t kDiLastSessionFirstTrack = 5;  // low byte
inline constexpr size_t kDiLastSessionLastTrack = 6;   // low byte
inline constexpr size_t kDiValidFlags = 7;             // 0x20: unrestricted use
inline constexpr size_t kDiDiscType = 8;
inline constexpr size_t kDiDiscId = 12;            // 32 bits
inline constexpr size_t kDiLastLeadInStart = 16;   // 0 M S F
inline constexpr size_t kDiLastLeadOutStart = 20;  // 0 M S F
inline constexpr size_t kDiBytes = 34;
inline constexpr uint8_t kDiErasable = 0x10;

// SPC-3 6.10 / MMC-5 6.4: MODE SENSE(10) header and the capabilities page.
inline constexpr size_t kModeBlockDescriptorLength = 6;  // 16 bits
inline constexpr size_t kModeHeaderBytes = 8;
inline constexpr uint8_t kCapabilitiesPage = 0x2A;
inline constexpr size_t kCapPageCode = 0;  // low 6 bits
inline constexpr size_t kCapPageLength = 1;
inline constexpr size_t kCapReads = 2;   // CD-R 0x01, CD-RW 0x02, method 2 0x04
inline constexpr size_t kCapWrites = 3;  // CD-R 0x01, CD-RW 0x02, test write 0x04
inline constexpr size_t kCapAudio = 4;
inline constexpr size_t kCapReadFeatures = 5;
inline constexpr size_t kCapMechanism = 6;     // lock 0x01, lock state 0x02
inline constexpr size_t kCapMaxReadSpeed = 8;  // kB/s
inline constexpr size_t kCapVolumeLevels = 10;
inline constexpr size_t kCapBufferSize = 12;  // kB
inline constexpr size_t kCapCurrentReadSpeed = 14;
inline constexpr size_t kCapMaxWriteSpeed = 18;
inline constexpr size_t kCapCurrentWriteSpeed = 20;
inline constexpr size_t kCapSelectedWriteSpeed = 28;
inline constexpr size_t kCapSpeedDescriptorCount = 30;
inline constexpr size_t kCapSpeedDescriptors = 32;  // 4 bytes each
inline constexpr size_t kCapSpeedDescriptorBytes = 4;
inline constexpr size_t kSdRotationControl = 1;
inline constexpr size_t kSdWriteSpeed = 2;  // kB/s
// A page longer than this carries the write speed descriptors.
inline constexpr uint8_t kCapPageLengthWithoutSpeeds = 20;

// SPC-3 6.4.2: standard INQUIRY data.
inline constexpr size_t kInqDeviceType = 0;
inline constexpr size_t kInqRemovable = 1;  // 0x80
inline constexpr size_t kInqVersion = 2;
inline constexpr size_t kInqResponseFormat = 3;
inline constexpr size_t kInqAdditionalLength = 4;
inline constexpr size_t kInqVendor = 8;     // 8 bytes
inline constexpr size_t kInqProduct = 16;   // 16 bytes
inline constexpr size_t kInqRevision = 32;  // 4 bytes
inline constexpr size_t kInqBytes = 36;
inline constexpr uint8_t kInqCdDvdDevice = 0x05;

}  // namespace dravo::mmc
