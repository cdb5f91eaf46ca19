// El Torito floppy-emulation boot images: loading one from a file,
// exporting, clearing, and writing the boot record, catalog and images.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/failure_detail.h"
#include "base/file_io.h"
#include "base/replace_file.h"
#include "engine/boot_preserve.h"
#include "engine/control.h"
#include "iso/el_torito.h"
#include "iso/iso9660.h"

namespace dravo {

// The checksum is written last, because it is computed over the entry with the 55 AA key already
// in place.
void DravoISOControl::FillValidationEntry(uint8_t* catalog) {
  std::memset(catalog, 0, iso::kCatalogEntryBytes);
  catalog[iso::kValHeaderId] = 1;
  catalog[iso::kValPlatform] = 0;  // 80x86
  std::memcpy(catalog + iso::kValIdString, "DravoISO Boot Record", 20);
  catalog[iso::kValKey] = 0x55;
  catalog[iso::kValKey + 1] = 0xAA;
  iso::PutLe16(catalog + iso::kValChecksum, iso::ValidationChecksum(catalog));
}

// An initial entry marked bootable that loads one sector from load_rba, using the given floppy
// media type.
void DravoISOControl::FillInitialEntry(uint8_t* entry, int media_type, uint32_t load_rba) {
  std::memset(entry, 0, iso::kCatalogEntryBytes);
  entry[iso::kEntryBootIndicator] = iso::kBootIndicatorBootable;
  entry[iso::kEntryMediaType] = static_cast<uint8_t>(media_type);
  entry[iso::kEntrySystemType] = 6;
  iso::PutLe16(entry + iso::kEntrySectorCount, 1);
  iso::PutLe32(entry + iso::kEntryLoadRba, load_rba);
}

int DravoISOControl::LoadBootImage(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kCantLoadFile;
  // The size must match a type FloppyMediaType recognizes. Other sizes are refused before any
  // state changes.
  if (iso::FloppyMediaType(static_cast<uint64_t>(st.st_size)) == 0) return kInvalidBootImage;
  // Extents taken from the opened image's catalog are released first, so their sectors leave the
  // count.
  ReleaseBootExtents();
  // Only the difference from any previously loaded file is added. With none loaded,
  // boot_file_bytes is 0 and the whole file counts.
  const int64_t change =
      static_cast<int64_t>(iso::SectorsFor(static_cast<uint64_t>(st.st_size))) -
      static_cast<int64_t>(iso::SectorsFor(static_cast<uint64_t>(boot_file_bytes)));
  AddSectors(change);
  boot_image_path = path;
  boot_file_bytes = static_cast<int32_t>(st.st_size);
  SetModified(true);
  return kOk;
}

void DravoISOControl::ClearBootImage() {
  if (!HasBootImage()) return;
  ReleaseBootExtents();
  // For a loaded file, its bytes and two further sectors come off the count. An image's own
  // catalog extents were already released above.
  if (!boot_image_path.empty()) {
    AddBytes(static_cast<uint64_t>(boot_file_bytes), false);
    AddSectors(-2);
  }
  boot_image_path.clear();
  boot_file_bytes = 0;
  SetModified(true);
}

int DravoISOControl::SaveBootImage(const std::string& path) {
  ClearFailureDetail();
  // The image (or the loaded boot file) is read while the output is
  // written: neither may be the output.
  if (OutputIsAnInput(path, {image_path, boot_image_path})) return kOutputIsInput;
  auto write_failed = [&]() {
    SetFailureDetail(path, errno);
    return static_cast<int>(kFailed);
  };
  ReplacingOutput out;
  // A loaded boot file is exported as a plain file copy.
  if (!boot_image_path.empty()) {
    FileHandle in = OpenFileByMode(boot_image_path, "rb");
    if (!in) {
      SetFailureDetail(boot_image_path, errno);
      return kCantLoadFile;
    }
    if (!out.Open(path)) return kBootExportFailed;
    if (!CopyFileContents(in.fd(), out.fd())) return write_failed();
    // The output takes its final name only when Commit succeeds.
    return out.Commit() ? kOk : kFailed;
  }
  // Without a loaded file, the image's own catalog must have been loaded.
  if (boot_catalog_extent == kNoExtent) return kNoBootVolume;
  // An entry whose image the file does not hold (its load address past the
  // end) has nothing to export: refused before any file is made.
  const uint64_t image_end =
      (uint64_t{boot_image_sector} + iso::SectorsFor(boot_image_bytes)) * 2048;
  if (boot_image_bytes == 0 || !image_file || image_end > image_file->file_size()) {
    SetFailureText("the boot image at sector " + std::to_string(boot_image_sector) +
                   " lies outside the image: nothing to export");
    return kInvalidBootCatalog;
  }
  if (!out.Open(path)) return kBootExportFailed;
  std::vector<uint8_t> buf;
  const uint32_t sectors = iso::SectorsFor(boot_image_bytes);
  uint64_t left = boot_image_bytes;  // a no-emulation image ends inside its last sector
  for (uint32_t done = 0; done < sectors;) {
    const uint32_t n = sectors - done < 64 ? sectors - done : 64;
    if (int rc = ReadSectorsToBuffer(boot_image_sector + done, n, buf); rc != 0) return rc;
    // Each write is capped at the bytes left, so the last sector's tail past boot_image_bytes is
    // not written.
    const size_t want = static_cast<size_t>(left < buf.size() ? left : buf.size());
    if (WriteFileBytes(buf.data(), 1, want, out.file()) != want) return write_failed();
    left -= want;
    done += n;
  }
  return out.Commit() ? kOk : kFailed;
}

// Copies count sectors from the source image to target in the output, up to 64 at a time. Each
// chunk uses the output's kernel copy when it allows one, otherwise a read into a buffer and a
// write.
int DravoISOControl::CopySectors(DravoOuputControl& out, uint32_t target, uint32_t source,
                                 uint32_t count) {
  std::vector<uint8_t> buf;
  for (uint32_t done = 0; done < count;) {
    const uint32_t n = count - done < 64 ? count - done : 64;
    const uint64_t at = uint64_t{target + done} * kSectorSize;
    if (out.ImageSectorsTakeKernelCopy(source + done, n, at)) {
      if (int rc = out.CopyImageSectors(source + done, n, at); rc != 0) return rc;
    } else {
      if (int rc = ReadSectorsToBuffer(source + done, n, buf); rc != 0) return rc;
      if (out.WriteAt(buf.data(), at, buf.size()) != 0) return kFailed;
    }
    done += n;
  }
  return kOk;
}

// Lays out the catalog and boot images in the output and fills descriptor with the boot record
// that points at the catalog. In place, the existing record is returned instead.
int DravoISOControl::WriteBootStructures(DravoOuputControl& out, uint8_t descriptor[2048]) {
  DravoISOMemMgr& map = out.Map();
  std::memset(descriptor, 0, 2048);
  uint8_t catalog[2048] = {};
  uint32_t catalog_sector = 0;
  if (!boot_image_path.empty()) {
    // The old boot extents are released first only when allocating from the image's own map, so
    // the new catalog and image may take those sectors.
    if (&map == &sector_map) ReleaseBootExtents();
    FileHandle in = OpenFileByMode(boot_image_path, "rb");
    if (!in) return kNotAnImage;
    SeekFile(in, 0, kSeekEnd);
    const uint64_t size = TellFile(in);
    SeekFile(in, 0, kSeekBegin);
    const int media = iso::FloppyMediaType(size);
    if (media == 0) return kInvalidBootImage;
    uint32_t image_sector = 0;
    // The catalog sector is allocated first, then the image's sectors.
    if (map.Allocate(1, nullptr, &catalog_sector) != 0 ||
        map.Allocate(iso::SectorsFor(size), nullptr, &image_sector) != 0)
      return kNoSpace;
    FillValidationEntry(catalog);
    // The initial entry follows the 32-byte validation entry.
    FillInitialEntry(catalog + 32, media, image_sector);
    if (out.WriteAt(catalog, uint64_t{catalog_sector} * kSectorSize, 2048) != 0) return kFailed;
    // The file is copied in 128 KiB chunks, and the last chunk is cut to the bytes left.
    std::vector<uint8_t> buf(1 << 17);
    for (uint64_t done = 0; done < size;) {
      const size_t want = static_cast<size_t>(size - done < buf.size() ? size - done : buf.size());
      if (ReadFileBytes(buf.data(), 1, want, in) != want) return kReadFailed;
      if (out.WriteAt(buf.data(), uint64_t{image_sector} * kSectorSize + done, want) != 0)
        return kFailed;
      done += want;
    }
  } else if (out.copy_all && boot_model) {
    // A catalog beyond floppy emulation: copied, its images moved.
    if (int rc = WritePreservedBoot(*this, out, &catalog_sector); rc != 0) return rc;
  } else if (out.copy_all) {
    // The image's own catalog, its images copied and their places updated.
    std::vector<uint8_t> old;
    if (int rc = ReadSectorsToBuffer(boot_catalog_sector, 1, old); rc != 0) return rc;
    std::memcpy(catalog, old.data(), 2048);
    uint32_t image_sector = 0;
    if (map.Allocate(1, nullptr, &catalog_sector) != 0 ||
        map.Allocate(iso::SectorsFor(boot_image_bytes), nullptr, &image_sector) != 0)
      return kNoSpace;
    FillValidationEntry(catalog);
    // The initial entry's load address, at catalog byte 40, is pointed at the image's new place.
    iso::PutLe32(catalog + 40, image_sector);
    if (int rc =
            CopySectors(out, image_sector, boot_image_sector, iso::SectorsFor(boot_image_bytes));
        rc != 0)
      return rc;
    for (size_t i = 0; i < section_sectors.size(); ++i) {
      uint32_t sector = 0;
      if (map.Allocate(iso::SectorsFor(section_bytes[i]), nullptr, &sector) != 0) return kNoSpace;
      // section_rba_offsets holds where each section entry's load address sits in the catalog, so
      // it is rewritten in place.
      iso::PutLe32(catalog + section_rba_offsets[i], sector);
      if (int rc = CopySectors(out, sector, section_sectors[i], iso::SectorsFor(section_bytes[i]));
          rc != 0)
        return rc;
    }
    // The catalog is written only after every pointer in it has been updated.
    if (out.WriteAt(catalog, uint64_t{catalog_sector} * kSectorSize, 2048) != 0) return kFailed;
  } else {
    // In place without a new file: the boot record and catalog stay.
    std::vector<uint8_t> record;
    // The descriptor becomes the existing boot record, unchanged.
    if (int rc = ReadSectorsToBuffer(boot_record_sector, 1, record); rc != 0) return rc;
    std::memcpy(descriptor, record.data(), 2048);
    return kOk;
  }
  // The three writing cases end here with a new boot record pointing at the new catalog sector.
  descriptor[iso::kVdType] = iso::kVdBootRecord;
  iso::PutStandardId(descriptor);
  descriptor[iso::kVdVersion] = 1;
  std::memcpy(descriptor + iso::kBrBootSystemId, "EL TORITO SPECIFICATION", 23);
  iso::PutLe32(descriptor + iso::kBrCatalogPointer, catalog_sector);
  return kOk;
}

}  // namespace dravo
