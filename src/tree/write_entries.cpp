// Entries writing themselves into an image being saved: directory records
// of the ISO 9660 and Joliet hierarchies (ECMA-119 9.1), file data, and the
// path table records (9.4) collected on the way.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/file_io.h"
#include "iso/iso9660.h"
#include "iso/rock_ridge.h"
#include "tree/directory.h"
#include "tree/file_entry.h"
#include "tree/identifiers.h"
#include "tree/image_context.h"
#include "tree/output_control.h"
#include "tree/read_ahead.h"
#include "tree/write_records.h"

namespace dravo {

using namespace writing;

namespace {

// An entry without a name cannot be written (ECMA-119 9.1.11 needs at
// least one identifier byte); the root's name is the volume label.
int EmptyName(const DravoISONodeObject& entry) {
  SetFailureText(entry.parent() ? EntryPath(*entry.parent()) + ": an entry in it has an empty name"
                                : std::string("the volume label is empty"));
  return kEmptyName;
}

// Data the kernel copies goes in calls this large (progress is reported
// after each): the per-call cost stays small against the bytes moved.
constexpr uint64_t kKernelCopyBytes = uint64_t{8} << 20;
constexpr uint32_t kKernelCopySectors = kKernelCopyBytes / kSector;
// Sectors read and written at a time where the kernel cannot copy them.
constexpr uint32_t kBufferedSectors = 64;

// A file's sections as placed in the output, in order: the first (most
// files have no other) held without an allocation.
class PlacedSections {
 public:
  void push_back(const FileSection& s) {
    if (size_++ == 0)
      first_ = s;
    else
      rest_.push_back(s);
  }
  size_t size() const { return size_; }
  const FileSection& operator[](size_t k) const { return k == 0 ? first_ : rest_[k - 1]; }

 private:
  FileSection first_{};
  std::vector<FileSection> rest_;
  size_t size_ = 0;
};

}  // namespace

int DravoISONodeTree::WriteToImage(DravoOuputControl& out, uint8_t* iso_record,
                                   uint8_t* joliet_record, const std::string& iso_id,
                                   const std::string& joliet_id) {
  if (name_.empty()) return EmptyName(*this);
  const bool joliet = context_->joliet == 1;
  ParentDirControl* parent = out.CurrentParent();
  const bool is_root = parent == nullptr;
  auto found = out.layout.find(this);
  if (found == out.layout.end()) return kFailed;
  const DirLayout& layout = found->second;
  // The Rock Ridge fields the layout encoded, appended to the records made
  // here in record order; dropped when the directory is written.
  const std::vector<uint8_t> fields = std::move(found->second.rock_fields);
  const bool prebuilt = out.rock_ridge && !fields.empty();
  size_t next_fields = 0;
  bool fields_fit = true;
  auto append_with_fields = [&](DirBuffer& dir, const uint8_t* plain) {
    const size_t fixed = plain[iso::kDrLength];
    const size_t n = next_fields < fields.size() ? fields[next_fields] : 0;
    if (next_fields >= fields.size() || next_fields + 1 + n > fields.size() || fixed + n > 255) {
      fields_fit = false;
      return;
    }
    dir.Append(plain, fields.data() + next_fields + 1, n);
    next_fields += 1 + n;
  };
  ParentDirControl context;
  context.level = is_root ? 0 : parent->level + 1;
  // Files below a moved directory go after all directories (an in-place
  // save puts the directories after the old data).
  if (layout.moved || (parent != nullptr && parent->data_floor != 0))
    context.data_floor = out.relocation.data_floor;

  // Joliet path table records, before the children's; the ISO 9660 ones
  // were collected with the layout.
  const std::string root_id(1, '\0');
  if (joliet) {
    PathLevels& levels = out.joliet_path_levels;
    if (levels.size() <= context.level) levels.resize(context.level + 1);
    std::vector<uint8_t> record = PathRecord(
        is_root ? root_id : joliet_id, static_cast<uint16_t>(is_root ? 1 : parent->joliet_index));
    iso::PutLe32(record.data() + iso::kPtExtent, layout.joliet_start);
    levels[context.level].push_back(std::move(record));
    context.joliet_index = static_cast<uint32_t>(levels[context.level].size() - 1);
  }

  // "." is this directory, ".." its parent (the root's own "." for the root);
  // in the ISO 9660 tree a moved directory's parent is the relocation folder.
  const Relocation& relocation = out.relocation;
  DirBuffer iso_dir, joliet_dir;
  RockAreas rock;
  rock.first_sector = layout.iso_start + layout.iso_sectors;
  auto put_dots = [&](DirBuffer& dir, bool joliet_tree) {
    const DirLayout& own = layout;
    const DravoISONodeObject* up = is_root ? this : parent_;
    const DirLayout& above = is_root                        ? layout
                             : layout.moved && !joliet_tree ? relocation.layout
                                                            : out.layout[up];
    const DravoISONodeObject* above_entry = up;
    if (layout.moved && !joliet_tree)
      while (above_entry->parent() != nullptr) above_entry = above_entry->parent();
    uint8_t dot[256], dotdot[256];
    PutRecord(dot, joliet_tree ? own.joliet_start : own.iso_start,
              (joliet_tree ? own.joliet_sectors : own.iso_sectors) * kSector, record_time_,
              iso::kFlagDirectory, 0, root_id);
    PutRecord(dotdot, joliet_tree ? above.joliet_start : above.iso_start,
              (joliet_tree ? above.joliet_sectors : above.iso_sectors) * kSector,
              above_entry->record_time(), iso::kFlagDirectory, 0, std::string(1, '\1'));
    if (prebuilt && !joliet_tree) {
      append_with_fields(dir, dot);
      append_with_fields(dir, dotdot);
      return;
    }
    if (out.rock_ridge && !joliet_tree) AddRockDots(out, dot, dotdot, *this, rock);
    dir.Append(dot);
    dir.Append(dotdot);
  };
  put_dots(iso_dir, false);
  if (joliet) put_dots(joliet_dir, true);

  // Made by the layout, for every child (Joliet's only with a Joliet tree).
  const std::vector<std::string>& iso_ids = layout.iso_ids;
  const std::vector<std::string>& joliet_ids = layout.joliet_ids;
  if (iso_ids.size() != children_.size() || (joliet && joliet_ids.size() != children_.size()))
    return kFailed;
  static const std::string kNoId;
  out.PushParent(&context);
  int rc = kOk;
  std::vector<uint8_t> rec, jrec;
  size_t next_link = 0;
  uint32_t file_serial = layout.serial;
  const bool folder_here = is_root && relocation.active();
  for (size_t i = 0; i <= children_.size() && rc == kOk; ++i) {
    if (folder_here && i == relocation.position) {
      uint8_t folder[256];
      PutFolderRecord(out, *this, folder, rock);
      iso_dir.Append(folder);
    }
    if (i == children_.size()) break;
    DravoISONodeObject& child = *children_[i];
    const uint32_t records = child.RecordCount();
    rec.resize(size_t{256} * records);
    if (joliet) jrec.resize(rec.size());
    rc = child.WriteToImage(out, rec.data(), joliet ? jrec.data() : nullptr, iso_ids[i],
                            joliet ? joliet_ids[i] : kNoId);
    if (rc != kOk) break;
    // A moved directory leaves a placeholder: a record of no data, not
    // flagged a directory, that Rock Ridge leads on from (CL).
    if (MovedLayout(out, child)) PutRecord(rec.data(), 0, 0, child.record_time(), 0, 0, iso_ids[i]);
    iso::RockWriteInput rock_input;
    if (out.rock_ridge) {
      size_t target = 0;
      if (!prebuilt) {
        rock_input = ChildInput(out, child, file_serial += !child.IsDirectory());
        target = rock_input.attributes.link_target.size();
      } else if (next_link < layout.long_links.size() && layout.long_links[next_link].first == i) {
        target = layout.long_links[next_link++].second;
      }
      if (target > iso::kLibisofsLinkTarget)
        out.warnings.push_back(EntryPath(child) + ": a symbolic link whose target is " +
                               std::to_string(target) +
                               " bytes long; xorriso and other libisofs-based programs refuse "
                               "images with targets of 1024 bytes or more");
    }
    for (size_t k = 0, at = 0, jat = 0; k < records; ++k) {
      if (prebuilt) {
        append_with_fields(iso_dir, rec.data() + at);
        at += rec[at];
      } else {
        uint8_t one[256];
        std::memcpy(one, rec.data() + at, rec[at]);
        at += rec[at];
        if (out.rock_ridge) AddRockFields(one, rock_input, rock);
        iso_dir.Append(one);
      }
      if (joliet && InJolietTree(child)) {
        joliet_dir.Append(jrec.data() + jat);
        jat += jrec[jat];
      }
    }
  }
  out.PopParent();
  if (rc != kOk) return rc;
  if (folder_here) {
    DirBuffer folder;
    RockAreas folder_rock;
    folder_rock.first_sector = relocation.layout.iso_start + relocation.layout.iso_sectors;
    PutFolderRecords(out, *this, folder, folder_rock);
    if (folder.sectors() != relocation.layout.iso_sectors ||
        folder_rock.sectors() != relocation.layout.rock_sectors)
      return kFailed;
    folder_rock.bytes.resize(size_t{relocation.layout.rock_sectors} * kSector, 0);
    folder.bytes.insert(folder.bytes.end(), folder_rock.bytes.begin(), folder_rock.bytes.end());
    if (out.WriteAt(folder.bytes.data(), uint64_t{relocation.layout.iso_start} * kSector,
                    folder.bytes.size()) != 0)
      return kFailed;
    out.AddProgress(relocation.layout.iso_sectors + relocation.layout.rock_sectors);
  }
  out.NotifyEntry(this);
  // Every record the layout encoded fields for was made, and no other.
  if (prebuilt && (!fields_fit || next_fields != fields.size())) return kFailed;
  // The layout pass sized the extents with the same records.
  if (iso_dir.sectors() != layout.iso_sectors || rock.sectors() != layout.rock_sectors ||
      (joliet && joliet_dir.sectors() != layout.joliet_sectors))
    return kFailed;
  if (layout.rock_sectors != 0) {
    rock.bytes.resize(size_t{layout.rock_sectors} * kSector, 0);
    if (out.WriteAt(rock.bytes.data(), uint64_t{rock.first_sector} * kSector, rock.bytes.size()) !=
        0)
      return kFailed;
    out.AddProgress(layout.rock_sectors);
  }
  if (out.WriteAt(iso_dir.bytes.data(), uint64_t{layout.iso_start} * kSector,
                  iso_dir.bytes.size()) != 0)
    return kFailed;
  out.AddProgress(layout.iso_sectors);
  if (joliet) {
    if (out.WriteAt(joliet_dir.bytes.data(), uint64_t{layout.joliet_start} * kSector,
                    joliet_dir.bytes.size()) != 0)
      return kFailed;
    out.AddProgress(layout.joliet_sectors);
  }
  PutRecord(iso_record, layout.iso_start, layout.iso_sectors * kSector, record_time_,
            iso::kFlagDirectory, 0, is_root ? root_id : iso_id);
  if (joliet && joliet_record)
    PutRecord(joliet_record, layout.joliet_start, layout.joliet_sectors * kSector, record_time_,
              iso::kFlagDirectory, 0, is_root ? root_id : joliet_id);
  return kOk;
}

int DravoISONodeFile::WriteToImage(DravoOuputControl& out, uint8_t* iso_record,
                                   uint8_t* joliet_record, const std::string& iso_id,
                                   const std::string& joliet_id) {
  if (name_.empty()) return EmptyName(*this);
  ImageContext* c = context();
  DravoISOMemMgr& map = out.Map();
  // Where the file's sections lie in the output, in order.
  PlacedSections placed;
  uint8_t ext_attr = 0;
  std::vector<ExtentId> allocated;
  auto fail = [&](int code) {
    out.NotifyError(this, code);
    for (ExtentId e : allocated) map.Release(e);
    return code;
  };
  std::vector<uint8_t> buf;
  const ParentDirControl* parent = out.CurrentParent();
  uint32_t floor = parent ? parent->data_floor : 0;
  if (out.continued.count(this) != 0) floor = std::max(floor, out.directories_end);
  FileSection single;
  const std::span<const FileSection> sections = ImageSections(single);
  const bool below_floor = !FromLocalFile() && std::any_of(sections.begin(), sections.end(),
                                                           [floor](const FileSection& s) {
                                                             return s.length > 0 && s.start < floor;
                                                           });
  if (FromLocalFile()) {
    out.NotifyEntry(this);
    // Declared before the reader: closed only after its thread has ended.
    // O_NONBLOCK: whatever now stands at the path (a FIFO) must not block
    // the save; only a regular file is read.
    FileHandle in(::open(local_path().c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    const int fd = in.fd();
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      SetFailureDetail(local_path(), errno);
      return fail(kCantLoadFile);
    }
    if (!S_ISREG(st.st_mode)) {
      SetFailureText(local_path() + ": not a regular file");
      return fail(kCantLoadFile);
    }
    const uint64_t length = static_cast<uint64_t>(st.st_size);
    // The directories were laid out for the size the file had when added.
    if (SectionCountFor(length) != RecordCount()) {
      SetFailureText(local_path() + ": its size changed across a 4 GiB section since it was added");
      return fail(kCantLoadFile);
    }
    uint32_t extent_start = 0;
    if (length > 0) {
      ExtentId id = kNoExtent;
      if (AllocateFrom(map, SectorsFor(length), floor, &id, &extent_start) != 0)
        return fail(kNoSpace);
      allocated.push_back(id);
      const uint64_t at = uint64_t{extent_start} * kSector;
      if (out.TakesKernelCopy(at, length)) {
        for (uint64_t done = 0; done < length;) {
          const uint64_t want = std::min<uint64_t>(kKernelCopyBytes, length - done);
          const int rc = out.CopyIn(fd, done, at + done, want);
          if (rc == kReadFailed) SetFailureText(local_path() + ": read failed, or the file shrank");
          if (rc != 0) return fail(rc);
          out.AddProgress(SectorsFor(want));
          done += want;
        }
      } else {
        ReadAhead reader(
            length, kChunkBytes, [fd](uint64_t offset, size_t bytes, std::vector<uint8_t>& chunk) {
              chunk.resize(bytes);
              ssize_t got = ::pread(fd, chunk.data(), bytes, static_cast<off_t>(offset));
              return got == static_cast<ssize_t>(bytes) ? 0 : static_cast<int>(kReadFailed);
            });
        for (uint64_t done = 0; done < length;) {
          const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunkBytes, length - done));
          const uint8_t* data = nullptr;
          int rc = reader.Next(&data);
          if (rc == 0 && out.WriteAt(data, at + done, want) != 0) rc = kFailed;
          if (rc == kReadFailed) SetFailureText(local_path() + ": read failed, or the file shrank");
          if (rc != 0) return fail(rc);
          reader.Done();
          out.AddProgress(SectorsFor(want));
          done += want;
        }
      }
    }
    // One run of sectors, recorded in sections of at most kMaxSectionBytes,
    // each but the last a whole number of sectors (ECMA-119 6.5.1).
    uint64_t left = length;
    uint32_t start = extent_start;
    do {
      const uint32_t part = static_cast<uint32_t>(std::min<uint64_t>(left, iso::kMaxSectionBytes));
      placed.push_back({start, part});
      start += iso::kMaxSectionBytes / kSector;
      left -= part;
    } while (left > 0);
  } else if (out.copy_all || below_floor || HasDataOutsideSectors()) {
    out.NotifyEntry(this);
    ext_attr = ext_attr_length_;
    const std::span<const uint8_t> held = embedded_data();
    const FileSection whole{kZeroSection, static_cast<uint32_t>(held.size())};
    for (const FileSection& section : held.empty() ? sections : std::span(&whole, 1)) {
      uint32_t extent_start = 0;
      const uint32_t sectors = SectorsFor(section.length);
      if (sectors > 0) {
        ExtentId id = kNoExtent;
        if (AllocateFrom(map, sectors, floor, &id, &extent_start) != 0) return fail(kNoSpace);
        allocated.push_back(id);
        if (section.start != kZeroSection) out.copied_extents.emplace(section.start, extent_start);
      }
      for (uint32_t done = 0; done < sectors;) {
        uint32_t n = std::min<uint32_t>(kKernelCopySectors, sectors - done);
        const uint64_t at = uint64_t{extent_start + done} * kSector;
        if (section.start == kZeroSection) {
          // Data the image keeps in the file's entry, or zeros for an
          // unrecorded section, padded to whole sectors.
          buf.assign(size_t{n} * kSector, 0);
          if (!held.empty()) std::copy(held.begin(), held.end(), buf.begin());
          if (out.WriteAt(buf.data(), at, buf.size()) != 0) return fail(kFailed);
        } else if (out.ImageSectorsTakeKernelCopy(section.start + done, n, at)) {
          if (int rc = out.CopyImageSectors(section.start + done, n, at); rc != 0) return fail(rc);
        } else {
          n = std::min<uint32_t>(kBufferedSectors, n);
          if (int rc = c->ReadSectorsToBuffer(section.start + done, n, buf); rc != 0)
            return fail(rc);
          if (out.WriteAt(buf.data(), at, buf.size()) != 0) return fail(kFailed);
        }
        out.AddProgress(n);
        done += n;
      }
      placed.push_back({extent_start, section.length});
    }
  } else {
    ext_attr = ext_attr_length_;
    for (const FileSection& section : sections) {
      placed.push_back(section);
      out.AddProgress(SectorsFor(section.length));
    }
  }
  if (out.keep_data_places) {
    // The data itself: past the extended attribute record.
    auto& runs = out.data_places[this];
    runs.clear();
    for (size_t k = 0; k < placed.size(); ++k)
      runs.emplace_back(placed[k].start + (k == 0 ? ext_attr : 0), placed[k].length);
  }
  // All records but the last carry the multi-extent flag; an extended
  // attribute record stands before the first section only.
  size_t iso_at = 0, joliet_at = 0;
  for (size_t k = 0; k < placed.size(); ++k) {
    const uint32_t start = placed[k].length == 0 ? 0 : placed[k].start;
    const uint8_t flags = k + 1 < placed.size() ? iso::kFlagMultiExtent : 0;
    const uint8_t attr = k == 0 ? ext_attr : 0;
    iso_at +=
        PutRecord(iso_record + iso_at, start, placed[k].length, record_time_, flags, attr, iso_id);
    if (joliet_record)
      joliet_at += PutRecord(joliet_record + joliet_at, start, placed[k].length, record_time_,
                             flags, attr, joliet_id);
  }
  return kOk;
}

}  // namespace dravo
