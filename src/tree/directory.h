// A directory of the image tree. It owns its children, loads its whole
// subtree from the image, builds itself from a local folder, generates the
// 8.3 names of its children and keeps running sizes of its own ISO 9660 and
// Joliet directory extents, from which its data_length follows.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "iso/iso9660.h"
#include "tree/entry.h"

namespace dravo {

class DravoISONodeTree : public DravoISONodeObject {
 public:
  // "." and ".." records, 34 bytes each.
  static constexpr uint32_t kEmptyDirBytes = 68;
  // Deeper directories of an image are skipped while loading.
  static constexpr size_t kMaxDepth = 1024;

  DravoISONodeTree(ImageContext* context, DravoISONodeTree* parent, const char* name);
  ~DravoISONodeTree() override;

  // Loads this directory and everything below it. Children that fail to
  // load (bad records, cycles, too deep, unreadable) are left out.
  int LoadFromRecord(const uint8_t* record, size_t record_size, int flag) override;
  int AddFromDisk(const std::string& path) override;
  int CopyFrom(const DravoISONodeObject& other) override;
  int Release() override;
  int Rename(const char* new_name) override;
  int ExtractAt(int dest_fd, ExistingFiles existing, ExtractProgress progress, void* user,
                ExtractFailures* failures, const std::atomic<uint8_t>* stop) override;
  int WriteToImage(DravoOuputControl& output, uint8_t* iso_record, uint8_t* joliet_record,
                   const std::string& iso_id, const std::string& joliet_id) override;

  const std::vector<DravoISONodeObject*>& children() const { return children_; }
  // Reorders the children array (the order views list and saves write).
  template <class Less>
  void SortChildren(Less less) {
    std::sort(children_.begin(), children_.end(), less);
  }
  uint64_t children_bytes() const { return children_bytes_; }
  uint32_t joliet_dir_bytes() const { return joliet_dir_bytes_; }
  uint32_t iso_dir_bytes() const { return iso_dir_bytes_; }

  void ClearChildren();
  bool HasChild(const char* name) const;
  // Adds a local file or folder (with everything below it) under its own
  // name. Links inside an added folder are followed to files only; links to
  // folders, links that lead nowhere and entries that are neither files nor
  // folders (FIFOs, sockets, devices) are left out with a text appended to
  // `warnings`. A local entry that cannot be read is an error with its path
  // in the failure detail, and then nothing of `path` stays added.
  int AddPath(const std::string& path, DravoISONodeObject** out = nullptr,
              std::vector<std::string>* warnings = nullptr);
  // An entry ListLocalFolder listed: with Rock Ridge written, a symbolic
  // link becomes a link entry (RRIP SL, its target as it reads) instead
  // of being followed; anything else as AddPath.
  int AddListed(const std::string& path, std::vector<std::string>* warnings);
  int InsertChild(DravoISONodeObject* entry);
  int RemoveChild(DravoISONodeObject* entry);
  int RenameChild(DravoISONodeObject* entry, const char* new_name);
  // Generates into `dest` the 8.3 name for `long_name` among the children;
  // 0 when the name was kept, 1 when one was generated.
  int MakeIsoName(const std::string& long_name, char dest[13], SuffixBitmap& bitmap) {
    return MakeIsoName(long_name, dest, bitmap, nullptr);
  }
  static void ReleaseDigit(const char* iso_name, SuffixBitmap& bitmap);
  int RecomputeSize();
  int NewFolder(DravoISONodeObject** out = nullptr);
  int InitEmpty();
  int CopyChild(const DravoISONodeObject* source, DravoISONodeObject** out = nullptr);
  // Assigns the 8.3 names of children loaded from the image, in order.
  void EnsureIsoNames();

  // Record sizes (ECMA-119 9.1) for a name of n characters or UCS-2 units.
  static uint32_t IsoRecordSize(size_t n) {
    return static_cast<uint32_t>(iso::DirectoryRecordLength(n));
  }
  static uint32_t JolietRecordSize(size_t units) {
    return static_cast<uint32_t>(iso::DirectoryRecordLength(2 * units));
  }
  // Adds a record of `size` bytes to a running count; records never cross
  // a sector boundary.
  static uint32_t PlaceRecord(uint32_t count, uint32_t size);

 private:
  friend class TreeLoader;
  friend class UdfTreeLoader;
  friend class DravoISONodeObject;
  // AddFromDisk with a place for the warnings of the walk.
  int AddFolder(const std::string& path, std::vector<std::string>* warnings);
  // Inserts a new entry whose filling returned `rc`; deletes it on any
  // failure, else stores it in `out`.
  int Adopt(DravoISONodeObject* entry, int rc, DravoISONodeObject** out);
  // InsertChild for a child read from the image; its 8.3 name is made later.
  int InsertLoaded(DravoISONodeObject* entry);

  // The generated 8.3 names of the children, by group: the stem with its
  // number and the extension (upper case) -> the group's digit bitmap and
  // how many children are in it.
  struct NameGroup {
    SuffixBitmap bitmap;
    uint32_t members = 0;
  };
  // A group's key: the head, "\x01" and the extension, in upper case, held
  // in place (8.3 names are short); the last byte is the length.
  struct GroupName {
    std::array<char, 16> bytes{};
    bool operator==(const GroupName&) const = default;
  };
  struct GroupNameHash {
    size_t operator()(const GroupName& key) const noexcept;
  };
  static GroupName GroupKey(std::string_view head, std::string_view ext);
  // Where MakeIsoName's search for a group with a free digit may start for
  // a stem and extension (the group key of the first head): the stem
  // characters kept and the counter. Valid while groups only gain members,
  // as while EnsureIsoNames names a batch of children.
  struct GroupSearch {
    size_t stem = 0;
    uint32_t counter = 1;
  };
  struct GroupSearches {
    std::unordered_map<GroupName, GroupSearch, GroupNameHash> by_key;
    // The last key looked up and its search: children of one stem mostly
    // come one after another.
    GroupName last_key;
    GroupSearch* last = nullptr;
    GroupSearch& operator[](const GroupName& key);
  };
  int MakeIsoName(const std::string& long_name, char dest[13], SuffixBitmap& bitmap,
                  GroupSearches* searches);
  // Takes a child out of the group its 8.3 name belongs to.
  void LeaveGroup(const char* iso_name, const SuffixBitmap& bitmap);

  ImageContext* context_;
  std::vector<DravoISONodeObject*> children_;
  std::unordered_map<GroupName, NameGroup, GroupNameHash> name_groups_;
  uint64_t children_bytes_ = 0;
  uint32_t joliet_dir_bytes_ = kEmptyDirBytes;
  uint32_t iso_dir_bytes_ = kEmptyDirBytes;
  uint32_t new_folder_counter_ = 0;
  bool iso_names_pending_ = false;
};

// The entries of the local folder `path` that AddPath would add, as paths
// sorted by name, following the rules of AddPath for what is left out.
// With `keep_links` symbolic links are listed as they are, whatever they
// lead to (AddListed stores them as links).
int ListLocalFolder(const std::string& path, std::vector<std::string>* entries,
                    std::vector<std::string>* warnings, bool keep_links = false);
// The name a local file or folder gets in the image: the last component of
// `path` (";" included, an ordinary character in POSIX names), cut to
// kMaxPosixNameLength bytes.
std::string LocalEntryName(const std::string& path);

// UCS-2 code units of a UTF-8 name, as Joliet stores it.
size_t JolietLength(std::string_view name);

}  // namespace dravo
