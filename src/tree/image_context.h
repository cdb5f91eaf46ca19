// What the entries of a tree need from the image that owns them: the
// sector map they hold their sectors in, the running size of the image as
// it would be saved, the image's sectors, and the few settings that shape
// names. The image control implements it; entries never see more of it, so
// the tree builds and can be tested without the engine above it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "iso/sector_map.h"
#include "tree/tree_lock.h"

namespace dravo {

class DravoFile;

class ImageContext {
 public:
  // Entries of one directory the loader left out of the open image's tree,
  // for one reason (a record pointing outside the image, a directory nested
  // too deep or loaded twice, an invalid record). Saving such an image
  // writes it without them.
  struct LoadCut {
    std::string directory;  // in-image path of the directory they were in
    uint64_t entries;
    std::string reason;
  };

  ImageContext(const ImageContext&) = delete;
  ImageContext& operator=(const ImageContext&) = delete;

  // Reads `count` sectors from `first` into `buffer` (sizing it); 0 or an
  // error code.
  virtual int ReadSectorsToBuffer(uint32_t first, uint32_t count, std::vector<uint8_t>& buffer) = 0;
  // The container of the open image; null for a new image.
  virtual DravoFile* ImageFile() const = 0;
  // Adds or subtracts whole sectors for a byte count (rounded up) to the
  // size of the image as it would be saved.
  virtual int AddBytes(uint64_t bytes, bool add) = 0;
  // 16, and nothing changes, when the total would drop below 0 or grow past
  // what the image may hold (a shrinking total is always taken: an opened
  // image may be larger than what a save writes).
  virtual int AddSectors(int64_t count) = 0;
  virtual void SetModified(bool value) = 0;
  // Work on detached threads that uses the image (releasing a removed
  // directory); the owner waits for it before it goes away.
  virtual void BeginBackgroundWork() = 0;
  virtual void EndBackgroundWork() = 0;

  // Sectors of the image as it would be saved.
  std::atomic<uint32_t> total_sectors{16};
  DravoISOMemMgr sector_map;
  // 1 when the names of the loaded tree were read from the Joliet records.
  int joliet = 0;
  // 1 when ISO 9660 names up to 31 characters are written instead of 8.3.
  uint32_t long_iso_names = 0;
  // Rock Ridge of the loaded tree: 1 when its names and attributes were
  // read from RRIP fields, the bytes SUSP skips at the start of each System
  // Use field (SP), and the RRIP version its ER names.
  int rock_ridge = 0;
  uint8_t rock_ridge_skip = 0;
  std::string rock_ridge_version;
  // True when a save writes Rock Ridge fields (RRIP 1.12) into the ISO 9660
  // tree's records; the Joliet tree never carries them.
  bool write_rock_ridge = false;
  // True when the Joliet tree leaves symbolic links out (as the image read
  // had them); else they are written there as empty files.
  bool joliet_omits_links = false;
  // What an extraction restores of the Rock Ridge attributes beyond the
  // permission bits, links and times (GNU tar's options): set-id and
  // sticky bits, owners (root only), device files (root only).
  struct PosixRestore {
    bool same_permissions = false;
    bool same_owner = false;
    bool devices = false;
  };
  PosixRestore posix_restore;
  std::vector<LoadCut> load_cuts;
  // Edits take it exclusively, searches shared (tree/tree_lock.h).
  TreeLock tree_lock;
  // Files of the loaded tree recorded as several sections (ISO 9660
  // level 3).
  uint64_t multi_extent_files = 0;

 protected:
  explicit ImageContext(uint32_t capacity) : sector_map(capacity) {}
  virtual ~ImageContext() = default;
};

}  // namespace dravo
