// The base of every entry of an image's tree: where its data lives (sectors
// of the open image, or a local file added by the user), its names, size,
// time and flags, and the accounting it does on its image (ImageContext).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "iso/rock_ridge.h"
#include "iso/sector_map.h"

struct stat;

namespace dravo {

class DravoISOControl;
class ImageContext;
class DravoOuputControl;
class DravoISONodeTree;
class DravoISONodeObject;

// Called with (user value, entry, bytes done) as extraction proceeds.
using ExtractProgress = void (*)(void* user, DravoISONodeObject* entry, uint64_t bytes_done);

// An entry an extraction refused: its path in the image and why. The rest
// of the extraction goes on without it.
struct ExtractFailure {
  std::string path;
  std::string reason;
};
using ExtractFailures = std::vector<ExtractFailure>;

// What an extraction does where a file (or a link, a FIFO...) is already in
// the place of an entry: refuse the entry (listed in the failures as
// "exists", the result 1), leave the file and go on, or replace it. A
// folder already there is merged into in each case.
enum class ExistingFiles { kRefuse, kSkip, kReplace };

// One section of a file's data in the image: a run of sectors from
// `start`, `length` bytes long.
struct FileSection {
  uint32_t start;
  uint32_t length;
};
// The start of a section whose bytes are not recorded (a UDF extent
// allocated or not, but never written): they read as zeros and take no
// sectors of the image.
inline constexpr uint32_t kZeroSection = UINT32_MAX;

// Where the data of the few entries that need more than the fixed fields
// comes from: the local file, a size past 32 bits, the sections of a file
// recorded as several (ECMA-119 6.5.1, level 3), data kept in the entry.
struct EntrySource {
  std::string local_path;
  uint64_t length = 0;                // the entry's size when past UINT32_MAX
  std::vector<FileSection> sections;  // more than one, from the image
  // The data itself, when the image keeps it inside the file's own entry
  // (UDF, ECMA-167 4/14.6.8): less than a sector.
  std::vector<uint8_t> embedded;
  bool empty() const {
    return local_path.empty() && length == 0 && sections.empty() && embedded.empty();
  }
};

// What an entry holds beyond its fixed fields, allocated only when used.
// Every entry of a Rock Ridge image has POSIX attributes and hardly any has
// a source, so the source is a second allocation of its own: a loaded
// entry's extras are its attributes and little more (about 136 bytes).
// Entries loaded one after another with equal attributes (the files of a
// folder mostly have the same) hold one extras without a source together;
// an entry changing its extras takes its own copy first (Extras()).
struct EntryExtras {
  iso::PosixAttributes posix;
  std::unique_ptr<EntrySource> source;
  bool has_posix = false;  // `posix` holds the entry's Rock Ridge attributes
  // The entries (and loaders) holding these extras. A removed folder is
  // freed on another thread while the entries of its neighbours share them.
  std::atomic<uint32_t> holders{1};
  bool empty() const { return !has_posix && !source; }
};
// Drops one hold on an entry's extras, the last one frees them.
struct ReleaseExtras {
  void operator()(EntryExtras* extras) const;
};
using ExtrasHold = std::unique_ptr<EntryExtras, ReleaseExtras>;

// The POSIX side of a local file as stat(2) or lstat(2) gives it: type and
// permissions, links, owner, serial number, and its modification time for
// all three times (reading or touching the sources does not change an image
// written from them).
iso::PosixAttributes PosixFromStat(const struct stat& st);

enum EntryKind : uint8_t { kKindEntry = 0, kKindDirectory = 1, kKindFile = 2 };
enum SourceFlag : uint8_t { kSourceLocal = 1, kSourceChanged = 2 };

// The used-digit bitmap of a group of generated 8.3 names, shared by the
// entries of the group.
class SuffixBitmap {
 public:
  SuffixBitmap() = default;
  static SuffixBitmap New(uint16_t bits);
  SuffixBitmap(const SuffixBitmap& other);
  SuffixBitmap& operator=(const SuffixBitmap& other);
  ~SuffixBitmap();
  bool empty() const { return cell_ == nullptr; }
  uint16_t bits() const { return cell_ ? cell_->bits : 0; }
  void Set(int digit) { cell_->bits = static_cast<uint16_t>(cell_->bits | (1u << digit)); }
  void ClearBit(int digit) { cell_->bits = static_cast<uint16_t>(cell_->bits & ~(1u << digit)); }
  bool SameAs(const SuffixBitmap& other) const { return cell_ == other.cell_; }

 private:
  struct Cell {
    uint16_t bits;
    // A removed folder is freed on another thread while its siblings
    // share the cell.
    std::atomic<uint32_t> refs;
  };
  Cell* cell_ = nullptr;
};

class DravoISONodeObject {
 public:
  // The longest name an entry is given, in bytes.
  static constexpr size_t kMaxNameLength = 254;
  // The longest name a POSIX file system holds (NAME_MAX): names taken
  // from Rock Ridge fields and from local files are kept up to it.
  static constexpr size_t kMaxPosixNameLength = 255;

  DravoISONodeObject(DravoISONodeTree* parent, EntryKind kind);
  DravoISONodeObject(const DravoISONodeObject&) = delete;
  DravoISONodeObject& operator=(const DravoISONodeObject&) = delete;
  virtual ~DravoISONodeObject();

  // Loads the entry from an ISO 9660 directory record of `record_size`
  // readable bytes. `flag` is handed on to children.
  virtual int LoadFromRecord(const uint8_t* record, size_t record_size, int flag);
  // Loads a file recorded as several sections (ECMA-119 6.5.1) from the
  // first of its records and where each section lies; the sections are
  // reserved and counted as LoadFromRecord does for one.
  int LoadSections(const uint8_t* first_record, size_t record_size,
                   std::vector<FileSection> sections);
  // Takes `sections` (at least one) as where the data lies: reserves them
  // in the sector map (kFailed when one overlaps another entry's) and
  // counts them in the image; the size is their sum.
  int TakeImageSections(std::vector<FileSection> sections);
  virtual int AddFromDisk(const std::string& path);
  // AddFromDisk for a path whose stat the caller already holds.
  int AddFromStat(const std::string& path, const struct stat& st);
  // A symbolic link kept as one (Rock Ridge): no data, its lstat `st` and
  // `target` as the entry's POSIX attributes. The name is the caller's.
  int AddLinkFromStat(const struct stat& st, std::string target);
  virtual int CopyFrom(const DravoISONodeObject& other);
  // Gives back the sectors the entry counted; the entry may then be deleted.
  virtual int Release();
  virtual int SetChanged(bool changed);
  // nullptr leaves the name alone; longer names are cut to 254 bytes, at a
  // character boundary.
  virtual int Rename(const char* new_name);
  // Writes the entry into the image being saved and fills its records:
  // `iso_record` and `joliet_record` (null without Joliet) receive the
  // entry's directory record in its parent (at least 256 bytes each);
  // `iso_id` and `joliet_id` (UCS-2 big-endian) are its identifiers there.
  // A file of several sections fills RecordCount() records one after
  // another; each buffer then holds at least 256 bytes per record.
  virtual int WriteToImage(DravoOuputControl& output, uint8_t* iso_record, uint8_t* joliet_record,
                           const std::string& iso_id, const std::string& joliet_id);
  // Extracts into the folder `dest`. Names that are not one safe path
  // component are refused; nothing is written outside `dest`. A refused
  // entry below a directory does not stop the others: each is added to
  // `failures` (when given) and its partial file removed, and the result is
  // then 1. The last refusal is also left in FailureDetail(). A set `stop`
  // (the running job's cancel flag) ends it after the current chunk,
  // leaving what was written.
  virtual int Extract(const std::string& dest, ExistingFiles existing, ExtractProgress progress,
                      void* user, ExtractFailures* failures = nullptr,
                      const std::atomic<uint8_t>* stop = nullptr);
  // The same, into the folder open as `dest_fd`.
  virtual int ExtractAt(int dest_fd, ExistingFiles existing, ExtractProgress progress, void* user,
                        ExtractFailures* failures, const std::atomic<uint8_t>* stop);

  // The image the entry belongs to. Directories keep it; a file reaches it
  // through its parent.
  ImageContext* context() const;
  // The same as the control that owns the tree, for code above the tree
  // (engine, programs) that knows that class.
  template <class Control = DravoISOControl>
  Control* control() const {
    return static_cast<Control*>(context());
  }
  DravoISONodeTree* parent() const { return parent_; }
  EntryKind kind() const { return kind_; }
  bool IsDirectory() const { return kind_ == kKindDirectory; }
  // Entries cost about 100 bytes plus their name: keep it so.
  static constexpr size_t kMaxObjectSize = 104;

  const std::string& name() const { return name_; }
  void set_name(std::string name);
  // The generated 8.3 name (empty until the entry is in a directory).
  const char* iso_name();
  // Text after the first "." of a file's name; empty for directories.
  std::string Extension() const;
  // "%d-%02d-%02d %02d:%02d" of the record time.
  std::string DateText() const;
  // The record time as UTC seconds, corrected by the record's GMT offset.
  int64_t ModificationTime() const;
  // True when the name can be created in a folder as one path component.
  bool HasSafeName() const;

  uint32_t start_sector() const { return start_sector_; }
  uint32_t sector_count() const { return sector_count_; }
  uint64_t data_length() const {
    const EntrySource* s = source();
    return s && s->length ? s->length : data_length_;
  }
  // The sections of a file read from the image as a multi-extent file;
  // empty for any other entry.
  std::span<const FileSection> sections() const {
    const EntrySource* s = source();
    return s ? std::span<const FileSection>(s->sections) : std::span<const FileSection>();
  }
  // Where the data of an entry of the image lies: its sections, or its one
  // extent (kept in `single`). Sections at kZeroSection read as zeros.
  std::span<const FileSection> ImageSections(FileSection& single) const;
  // The data an image keeps in the file's entry; empty for any other.
  std::span<const uint8_t> embedded_data() const {
    const EntrySource* s = source();
    return s ? std::span<const uint8_t>(s->embedded) : std::span<const uint8_t>();
  }
  // True when the bytes are not all sectors of the image (embedded data,
  // unrecorded sections): a save writes them anew, an extraction copies
  // them through memory.
  bool HasDataOutsideSectors() const;
  // The directory records the writer puts for the entry in its parent: one,
  // or one per section of a file of more than kMaxSectionBytes.
  uint32_t RecordCount() const;
  // The used extent of the sector map that holds the entry's sectors.
  ExtentId extent() const;
  uint8_t file_flags() const { return file_flags_; }
  const uint8_t* record_time() const { return record_time_; }
  int8_t gmt_offset() const { return gmt_offset_; }
  uint8_t ext_attr_length() const { return ext_attr_length_; }
  uint8_t record_length() const { return record_length_; }
  const std::string& local_path() const;
  bool FromLocalFile() const { return source_flags_ & kSourceLocal; }
  // The entry's Rock Ridge attributes; null when it has none.
  const iso::PosixAttributes* posix() const;
  // Takes the Rock Ridge name and attributes of a loaded record.
  void SetRockRidge(std::string name, const iso::PosixAttributes& attributes);
  // The same for the entries a loader makes one after another: `last`
  // holds the attributes of the entry before, which this one shares when
  // they are equal; else `last` then holds this entry's.
  void SetRockRidge(std::string name, const iso::PosixAttributes& attributes, ExtrasHold* last);
  // Where the record the entry was loaded from starts in its parent's
  // extent, in bytes, kept modulo kRecordOffsetSpan (in the padding of the
  // entry): siblings are loaded in their records' order, so the full
  // offsets follow from the previous sibling's (FullRecordOffset).
  // kNoRecordOffset for an entry not loaded from an ISO 9660 record; no
  // record starts there, as none fits in a sector's last byte.
  static constexpr uint32_t kRecordOffsetSpan = 1u << 24;
  static constexpr uint32_t kNoRecordOffset = kRecordOffsetSpan - 1;
  uint32_t record_offset() const {
    return record_offset_[0] | uint32_t{record_offset_[1]} << 8 | uint32_t{record_offset_[2]} << 16;
  }
  void set_record_offset(uint64_t offset) {
    for (int i = 0; i < 3; ++i) record_offset_[i] = static_cast<uint8_t>(offset >> (8 * i));
  }

 protected:
  friend class DravoISONodeTree;
  friend class UdfTreeLoader;
  void SetRecordTimeNow();
  // The record fields of an entry made from a local file, folder or link:
  // its modification time, no extent yet; the image is modified.
  void TakeLocalRecord(int64_t modification_time);
  void set_local_path(const std::string& path);
  void set_data_length(uint64_t length);
  // Takes the sections of a multi-extent file (none for one extent).
  void set_sections(std::vector<FileSection> sections);
  EntryExtras& Extras();
  // The entry's source, made on first use; null from source() when none.
  EntrySource& Source();
  const EntrySource* source() const { return extras_ ? extras_->source.get() : nullptr; }
  // Reserves the sections of `other`, a multi-extent file, for a copy;
  // ReleaseSections gives them back (multi_extent.cpp).
  int ShareSections(const DravoISONodeObject& other);
  void ReleaseSections();
  // Frees the source and the extras when nothing is left in them.
  void TrimExtras();
  // Takes a Rock Ridge name (cut to kMaxPosixNameLength); an empty one
  // leaves the name as it is.
  void TakeRockName(std::string name);

  DravoISONodeTree* parent_;
  std::string name_;
  ExtrasHold extras_;  // null for entries without attributes or a source
  SuffixBitmap suffix_bitmap_;
  uint32_t start_sector_ = 0;
  uint32_t sector_count_ = 0;
  uint32_t data_length_ = 0;
  uint8_t record_time_[6] = {};
  int8_t gmt_offset_ = 0;
  uint8_t ext_attr_length_ = 0;
  uint8_t record_length_ = 0;
  uint8_t file_flags_ = 0;
  uint8_t source_flags_ = kSourceLocal;
  EntryKind kind_ : 2;
  bool has_extent_ : 1 = false;  // the sectors are held in the sector map
  char iso_name_[13] = {};
  uint8_t record_offset_[3] = {0xff, 0xff, 0xff};  // kNoRecordOffset
};

// Identifier bytes of a descriptor or record as text: the bytes themselves
// in ISO 9660 mode (joliet 0), UCS-2 big-endian converted to UTF-8 in Joliet
// mode (1), empty in any other mode.
std::string IdentifierToAnsi(int joliet, const uint8_t* bytes, size_t length);
// The name a record's identifier stands for, without its version: in ISO
// 9660 identifiers everything from the ";" on (";" is no d-character), in
// Joliet ones only a last ";" followed by digits (a name may hold ";";
// the writer then adds ";1" so that readers that drop a version keep it).
std::string_view WithoutVersion(int joliet, std::string_view identifier);
// The name a rename gives an entry: `name` cut to kMaxNameLength bytes
// (between UTF-8 characters) and at a ";", as a version is.
std::string RenamedName(const std::string& name);
// The identifier the writer puts into the ISO 9660 record of an entry.
std::string OutputIsoName(DravoISONodeObject& entry);
// The sections the writer makes of a file of `length` bytes: one, or one
// per kMaxSectionBytes begun.
uint32_t SectionCountFor(uint64_t length);
// The full offset of a record whose offset modulo kRecordOffsetSpan is
// `kept`, the first one past `previous` (the previous sibling's).
inline uint64_t FullRecordOffset(uint64_t previous, uint32_t kept) {
  const uint64_t span = DravoISONodeObject::kRecordOffsetSpan;
  return previous + ((kept + span - previous % span) % span);
}
// "/" for the root, else /DIR/SUB/FILE.TXT.
std::string EntryPath(const DravoISONodeObject& entry);

// True when `name` can be an entry's name: one path component (POSIX
// 3.170: not empty, no "/" or NUL) that is not "." or "..".
bool IsSafeEntryName(std::string_view name);
// Records why `name` is refused (failure detail) and returns kFailed.
int RefuseName(const std::string& name);
// The text shown for a refused name.
std::string UnsafeNameText(const std::string& name);
// The longest start of `text` of at most `max_bytes` bytes that does not
// end inside a UTF-8 character.
std::string CutUtf8(const std::string& text, size_t max_bytes);

}  // namespace dravo
