/*
 * Turns the bytes of an El Torito boot catalog into a CatalogModel, and checks or writes the
 * fields boot loaders keep in their own images. ParseCatalogModel reads the validation and initial
 * entries, then each section header and its entries through ReadBootEntry, counting extension
 * records against the entry just read. BootInfoChecksum serves both HasBootInfoTable and
 * PutBootInfoTable, and the GRUB2 pair shares the value lba * 4 + 5.
 */
#include "iso/boot_model.h"

#include "iso/el_torito.h"
#include "iso/iso9660.h"

namespace dravo::iso {

namespace {

// The entry carries no platform, so the caller passes the validation entry's or the section
// header's; `extensions` stays 0 for the walk to count.
BootEntry ReadBootEntry(const uint8_t* c, size_t offset, uint8_t platform, bool initial) {
  const uint8_t* e = c + offset;
  BootEntry entry;
  entry.offset = offset;
  entry.initial = initial;
  entry.platform = platform;
  entry.indicator = e[kEntryBootIndicator];
  entry.media = e[kEntryMediaType];
  entry.load_segment = GetLe16(e + kEntryLoadSegment);
  entry.system_type = e[kEntrySystemType];
  entry.sector_count = GetLe16(e + kEntrySectorCount);
  entry.load_rba = GetLe32(e + kEntryLoadRba);
  return entry;
}

// Only these two bytes mark an entry; any other first byte stops the walk.
bool IsEntryIndicator(uint8_t b) {
  return b == kBootIndicatorBootable || b == 0;
}

uint64_t GetLe64(const uint8_t* p) {
  return uint64_t{GetLe32(p)} | (uint64_t{GetLe32(p + 4)} << 32);
}

}  // namespace

CatalogModel ParseCatalogModel(const uint8_t* c, size_t size) {
  CatalogModel model;
  if (size < kFirstSectionOffset || c[kValHeaderId] != 1 || c[kValKey] != 0x55 ||
      c[kValKey + 1] != 0xAA)
    return model;
  // A good key with a bad initial indicator still leaves the model invalid.
  if (!IsEntryIndicator(c[kInitialEntryOffset])) return model;
  model.valid = true;
  model.validation_platform = c[kValPlatform];
  model.entries.push_back(ReadBootEntry(c, kInitialEntryOffset, c[kValPlatform], true));
  size_t at = kFirstSectionOffset;
  // Extension records (El Torito 2.5) follow their entry; some writers
  // count them in the section's entry count (EDD-4), most do not: a
  // record is taken for what its first byte says, and a section header met
  // early ends the section.
  size_t section_extensions = 0;
  // Adds a run of 0x44 records to the last entry pushed; a record without the follows bit ends the
  // run after itself.
  auto take_extensions = [&]() {
    while (at + kCatalogEntryBytes <= size && c[at] == kExtensionRecord) {
      ++model.entries.back().extensions;
      ++section_extensions;
      const bool more = c[at + 1] & kExtensionFollows;
      at += kCatalogEntryBytes;
      if (!more) break;
    }
  };
  bool last = false;
  while (!last && at + kCatalogEntryBytes <= size) {
    const uint8_t kind = c[at];
    if (kind != kSectionHeader && kind != kFinalSectionHeader) break;
    last = kind == kFinalSectionHeader;
    const uint8_t platform = c[at + 1];
    const uint16_t count = GetLe16(c + at + kSectionEntryCount);
    at += kCatalogEntryBytes;
    section_extensions = 0;
    // Extension records are not counted in `read`; they go to `section_extensions` instead.
    for (uint32_t read = 0; read < count; ++read) {
      if (at + kCatalogEntryBytes > size) {
        model.cut = true;
        break;
      }
      const uint8_t b = c[at];
      if (b == kSectionHeader || b == kFinalSectionHeader) break;
      if (b == kExtensionRecord) {
        take_extensions();
        continue;
      }
      bool blank = true;
      for (size_t k = 0; k < kCatalogEntryBytes && blank; ++k) blank = c[at + k] == 0;
      // A count that took in the extension records ends at a blank record.
      if (blank && read + section_extensions >= count) {
        last = true;
        break;
      }
      // A blank before the count is used up, or a byte that is neither indicator, marks the model
      // cut.
      if (!IsEntryIndicator(b) || blank) {
        // A count past the section's records: what follows is no entry.
        model.cut = true;
        last = true;
        break;
      }
      model.entries.push_back(ReadBootEntry(c, at, platform, false));
      at += kCatalogEntryBytes;
      take_extensions();
    }
  }
  // Sections that go on past the bytes given: the rest is not read.
  if (!last && at + kCatalogEntryBytes > size) model.cut = true;
  model.length = at;
  return model;
}

uint32_t BootInfoChecksum(const uint8_t* image, size_t size) {
  uint32_t sum = 0;
  // Words run from byte 64 to the end, and the sum wraps modulo 2^32. With size 70, the word at 68
  // is bytes 68 and 69 followed by two zero bytes.
  for (size_t i = kBootInfoTableEnd; i < size; i += 4) {
    uint8_t word[4] = {};
    for (size_t k = 0; k < 4 && i + k < size; ++k) word[k] = image[i + k];
    sum += GetLe32(word);
  }
  return sum;
}

bool HasBootInfoTable(const uint8_t* image, size_t size, uint32_t lba) {
  if (size < kBootInfoTableEnd) return false;
  // The checksum covers only bytes 64 and on, so it does not depend on the table it is stored in.
  return GetLe32(image + 8) == 16 && GetLe32(image + 12) == lba && GetLe32(image + 16) == size &&
         GetLe32(image + 20) == BootInfoChecksum(image, size);
}

void PutBootInfoTable(uint8_t* image, size_t size, uint32_t lba) {
  if (size < kBootInfoTableEnd) return;
  // Clears bytes 24-63 as well as the fields written below.
  for (size_t i = kBootInfoTableOffset; i < kBootInfoTableEnd; ++i) image[i] = 0;
  PutLe32(image + 8, 16);
  PutLe32(image + 12, lba);
  PutLe32(image + 16, static_cast<uint32_t>(size));
  PutLe32(image + 20, BootInfoChecksum(image, size));
}

bool HasGrub2BootInfo(const uint8_t* image, size_t size, uint32_t lba) {
  return size >= kGrub2BootInfoOffset + 8 &&
         GetLe64(image + kGrub2BootInfoOffset) == uint64_t{lba} * 4 + 5;
}

void PutGrub2BootInfo(uint8_t* image, size_t size, uint32_t lba) {
  if (size < kGrub2BootInfoOffset + 8) return;
  // Example: lba 100 gives 405, written as two little-endian halves.
  const uint64_t v = uint64_t{lba} * 4 + 5;
  PutLe32(image + kGrub2BootInfoOffset, static_cast<uint32_t>(v));
  PutLe32(image + kGrub2BootInfoOffset + 4, static_cast<uint32_t>(v >> 32));
}

// Bytes 64-67 are compared, so at least 68 bytes are needed.
bool IsohybridCapable(const uint8_t* image, size_t size) {
  return size >= 68 && image[64] == 0xFB && image[65] == 0xC0 && image[66] == 0x78 &&
         image[67] == 0x70;
}

}  // namespace dravo::iso
