// Primary and Joliet supplementary volume descriptors as written (ECMA-119
// 8.4 and 8.5): a template of fixed values and default texts, then the
// image's own text fields over it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/text.h"
#include "base/times.h"
#include "engine/control.h"
#include "iso/iso9660.h"

namespace dravo {

namespace {

constexpr char kPreparer[] = "DravoISO v4.0 from DravoISO";

// ECMA-119 8.4.26: "YYYYMMDDHHMMSS" then hundredths and zone, here zero bytes.
void PutDescriptorTime(uint8_t* field) {
  const std::time_t now = static_cast<std::time_t>(WriterNow());
  std::tm tm;
  gmtime_r(&now, &tm);
  char digits[32];
  std::snprintf(digits, sizeof digits, "%d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::memcpy(field, digits, 14);
}

void PutHeader(uint8_t* d, uint8_t type) {
  std::memset(d, 0, 2048);
  d[iso::kVdType] = type;
  iso::PutStandardId(d);
  d[iso::kVdVersion] = 1;
  iso::PutBoth16(d + iso::kVdLogicalBlockSize, DravoISOControl::kSectorSize);
  PutDescriptorTime(d + iso::kVdCreationTime);
  PutDescriptorTime(d + iso::kVdModificationTime);
  d[iso::kVdFileStructureVersion] = 1;
}

// The label as UCS-2 big-endian, at most 32 bytes, never half a pair.
std::string JolietLabel(const std::string& label) {
  std::string ucs2 = AnsiToUcs2Be(label);
  if (ucs2.size() > 32) {
    ucs2.resize(32);
    const auto high = static_cast<unsigned char>(ucs2[30]);
    if (high >= 0xD8 && high <= 0xDB) ucs2.resize(30);
  }
  return ucs2;
}

// ECMA-119 8.4.26.1 in full: 16 digits and a zone offset (UTC here).
void PutFullDescriptorTime(uint8_t* field) {
  std::memset(field, '0', 16);
  PutDescriptorTime(field);
  field[16] = 0;
}

bool AllZero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// ECMA-119 8.4.26.1: 16 digits and a zone offset of -48 to 52 quarter hours.
bool ValidDescriptorTime(const uint8_t* field) {
  for (size_t i = 0; i < 16; ++i)
    if (field[i] < '0' || field[i] > '9') return false;
  const auto zone = static_cast<int8_t>(field[16]);
  return zone >= -48 && zone <= 52;
}

// Writes `label` into a volume identifier field that held `old`, padded
// as the old one was: with spaces (00 20 in UCS-2) when its last byte was
// one, else with zero bytes.
void PutKeptLabel(uint8_t* field, const std::string& label, bool ucs2) {
  const bool spaces = field[31] == ' ';
  std::memset(field, 0, 32);
  if (spaces)
    for (size_t i = ucs2 ? 1 : 0; i < 32; i += ucs2 ? 2 : 1) field[i] = ' ';
  std::memcpy(field, label.data(), label.size() < 32 ? label.size() : 32);
}

void CopyFields(uint8_t* d, const VolumeText& block) {
  // The system identifier and the seven fields from 190 on; the volume
  // identifier stays as the template made it from the label.
  for (size_t i = 1; i < 9; ++i) {
    const VolumeTextField& f = kVolumeTextFields[i];
    std::memcpy(d + f.descriptor_offset, block.data() + f.block_offset, f.width);
  }
}

}  // namespace

void DravoISOControl::MakePrimaryDescriptor(uint8_t d[2048]) const {
  PutHeader(d, iso::kVdPrimary);
  const size_t label = volume_label.size() < 32 ? volume_label.size() : 32;
  std::memcpy(d + iso::kVdVolumeId, volume_label.data(), label);
  std::memset(d + iso::kVdVolumeSetId, ' ', 128);
  std::memcpy(d + iso::kVdVolumeSetId, volume_label.data(), label);
  std::memcpy(d + iso::kVdPublisherId, kPreparer, sizeof kPreparer - 1);
  std::memcpy(d + iso::kVdPreparerId, kPreparer, sizeof kPreparer - 1);
  std::memset(d + iso::kVdCopyrightFileId, ' ', 37);
  std::memset(d + iso::kVdAbstractFileId, ' ', 37);
  std::memset(d + iso::kVdBibliographicFileId, ' ', 37);
}

void DravoISOControl::MakeSupplementaryDescriptor(uint8_t d[2048]) const {
  PutHeader(d, iso::kVdSupplementary);
  const std::string label = JolietLabel(volume_label);
  std::memcpy(d + iso::kVdVolumeId, label.data(), label.size());
  // Joliet UCS-2 level 1 (escape sequence %/@).
  d[iso::kVdEscapeSequences] = 0x25;
  d[iso::kVdEscapeSequences + 1] = 0x2F;
  d[iso::kVdEscapeSequences + 2] = 0x40;
  for (size_t i = 0; i < 128; i += 2) {
    d[iso::kVdVolumeSetId + i] = 0x00;
    d[iso::kVdVolumeSetId + i + 1] = 0x20;
  }
  std::memcpy(d + iso::kVdVolumeSetId, label.data(), label.size());
  const std::string preparer = AnsiToUcs2Be(kPreparer);
  std::memcpy(d + iso::kVdPublisherId, preparer.data(), preparer.size());
  std::memcpy(d + iso::kVdPreparerId, preparer.data(), preparer.size());
}

void DravoISOControl::FillPrimaryDescriptor(uint8_t d[2048]) const {
  MakePrimaryDescriptor(d);
  CopyFields(d, primary_text);
}

void DravoISOControl::FillSupplementaryDescriptor(uint8_t d[2048]) const {
  MakeSupplementaryDescriptor(d);
  CopyFields(d, joliet_text);
}

bool DravoISOControl::KeepSourceDescriptor(uint8_t d[2048], bool joliet_descriptor) const {
  const std::vector<uint8_t>& source = joliet_descriptor ? source_joliet : source_primary;
  if (source.size() != 2048) return false;
  uint8_t fresh[2048];
  if (joliet_descriptor)
    MakeSupplementaryDescriptor(fresh);
  else
    MakePrimaryDescriptor(fresh);
  std::memcpy(d, source.data(), 2048);
  // Fields the image got wrong take the values a new image gets.
  auto fix = [&](size_t offset, size_t length, bool valid) {
    if (!valid) std::memcpy(d + offset, fresh + offset, length);
  };
  fix(iso::kVdVersion, 1, d[iso::kVdVersion] == 1);
  if (!joliet_descriptor) {
    fix(7, 1, d[7] == 0);
    fix(iso::kVdEscapeSequences, 32, AllZero(d + iso::kVdEscapeSequences, 32));
  }
  fix(72, 8, AllZero(d + 72, 8));
  fix(iso::kVdVolumeSetSize, 4,
      iso::GetLe16(d + iso::kVdVolumeSetSize) != 0 &&
          GetBe16(d + iso::kVdVolumeSetSize + 2) == iso::GetLe16(d + iso::kVdVolumeSetSize));
  fix(iso::kVdCreationTime, 17, ValidDescriptorTime(d + iso::kVdCreationTime));
  fix(iso::kVdExpirationTime, 17, ValidDescriptorTime(d + iso::kVdExpirationTime));
  fix(iso::kVdEffectiveTime, 17, ValidDescriptorTime(d + iso::kVdEffectiveTime));
  fix(iso::kVdFileStructureVersion, 2,
      d[iso::kVdFileStructureVersion] == 1 && d[iso::kVdFileStructureVersion + 1] == 0);
  fix(iso::kVdReservedTail, 653, AllZero(d + iso::kVdReservedTail, 653));
  CopyFields(d, joliet_descriptor ? joliet_text : primary_text);
  if (volume_label != source_label)
    PutKeptLabel(d + iso::kVdVolumeId, joliet_descriptor ? JolietLabel(volume_label) : volume_label,
                 joliet_descriptor);
  // Never the time read: a reader tells the sets of one mastering (equal
  // times in the primary and Joliet descriptors) from those an interrupted
  // save in place left mixed.
  uint8_t* modified = d + iso::kVdModificationTime;
  PutFullDescriptorTime(modified);
  if (std::memcmp(modified, source.data() + iso::kVdModificationTime, 17) == 0) {
    const int hundredths = ((modified[14] - '0') * 10 + modified[15] - '0' + 1) % 100;
    modified[14] = static_cast<uint8_t>('0' + hundredths / 10);
    modified[15] = static_cast<uint8_t>('0' + hundredths % 10);
  }
  return true;
}

}  // namespace dravo
