// UDF files and directories: file entries and extended file entries with
// their allocation descriptors (short, long, extended; chains of
// allocation extents; data embedded in the ICB), file data, and the file
// identifier descriptors of a directory. Every chain is bounded by the
// image: a loop, an extent past its partition or a size beyond what the
// extents hold is an error, never a hang or an allocation the image's size
// does not justify.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "udf/records.h"
#include "udf/volume.h"

namespace dravo::udf {

// ECMA-167 4/14.6.6 file types.
enum FileType : uint8_t {
  kFileTypeDirectory = 4,
  kFileTypeBytes = 5,
  kFileTypeSymlink = 12,
  kFileTypeStreamDirectory = 13,
};

struct FileEntry {
  uint8_t file_type = 0;
  uint64_t size = 0;  // information length
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint32_t mode = 0;  // the 07777 bits (setuid, setgid, sticky from the ICB tag)
  uint16_t links = 0;
  Timestamp access;
  Timestamp modification;
  Timestamp attribute;
  std::optional<Timestamp> creation;  // extended file entries only
  uint64_t unique_id = 0;
  bool embedded = false;
  std::vector<uint8_t> data;        // embedded data
  std::vector<Allocation> extents;  // in order; no next-extent descriptors
  bool IsDirectory() const { return file_type == kFileTypeDirectory; }
};

// The file entry (or extended file entry) the ICB `icb` names, following
// at most a few indirect entries.
Result ReadFileEntry(const Volume& volume, const SectorReader& read, const Allocation& icb,
                     FileEntry* entry);

// The file's bytes from `offset`, at most `length` of them, into `out`
// (unrecorded extents read as zeros).
Result ReadFileBytes(const Volume& volume, const SectorReader& read, const FileEntry& entry,
                     uint64_t offset, uint64_t length, std::vector<uint8_t>* out);

struct DirectoryItem {
  std::string name;  // UTF-8
  Allocation icb;
  bool directory = false;
  bool hidden = false;
};

struct Directory {
  std::vector<DirectoryItem> items;
  // Entries left out, each "NAME: why" (deleted entries and the parent
  // entry are not items and not listed here).
  std::vector<std::string> skipped;
};

// The file identifier descriptors of directory `entry`. An item whose name
// cannot be a file name (empty, ".", "..", or with "/" or NUL in it) or
// cannot be decoded is skipped with its reason.
Result ReadDirectory(const Volume& volume, const SectorReader& read, const FileEntry& entry,
                     Directory* directory);

}  // namespace dravo::udf

namespace dravo::udf {

struct TreeItem {
  std::string path;  // "/dir/name"
  FileEntry entry;
};

// Every entry under the file set's root, parents before their children, in
// directory order. A directory met a second time (a loop) or nested deeper
// than `max_depth`, and entries that cannot be read, are left out with
// "PATH: why" in `skipped`; only a root that cannot be read is an error.
Result ListTree(const Volume& volume, const SectorReader& read, std::vector<TreeItem>* items,
                std::vector<std::string>* skipped, int max_depth = 256);

// The same walk handing each entry to `visit` as it is read, nothing kept:
// what it holds is one folder's identifiers for each level it is in. A
// visitor that returns false ends the walk there (no error, nothing added
// to `skipped`).
using TreeVisitor = std::function<bool(const std::string& path, const FileEntry& entry)>;
Result WalkTree(const Volume& volume, const SectorReader& read, const TreeVisitor& visit,
                std::vector<std::string>* skipped, int max_depth = 256);

}  // namespace dravo::udf
