/*
 * Reads a UDF file system through a sector reader and turns it into the directory and file objects
 * of an image's tree. ReadUdfTree gathers the volume, the root entry, a flat item list and a list
 * of skipped "PATH: why" lines; CountUdfFiles runs the same walk but keeps only a count.
 * LoadUdfTree hands the gathered tree to UdfTreeLoader. The loader loads the root first, maps each
 * loaded folder's path to its object so later items can find their parent, and gathers every entry
 * it cannot load into load cuts grouped by folder and reason.
 */
#include "tree/udf_loader.h"

#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/errors.h"
#include "base/times.h"
#include "iso/iso9660.h"
#include "tree/directory.h"
#include "tree/file_entry.h"
#include "tree/image_context.h"

namespace dravo {

uint64_t UdfTree::Files() const {
  uint64_t files = 0;
  for (const udf::TreeItem& item : items)
    if (!item.entry.IsDirectory()) ++files;
  return files;
}

udf::Result ReadUdfTree(const udf::SectorReader& read, uint64_t sectors, UdfTree* tree) {
  if (udf::Result r = udf::ReadVolume(read, sectors, &tree->volume); !r.ok()) return r;
  // The volume must be read first: the root's location comes from it, and a root failure is
  // reported with a "root directory: " prefix.
  if (udf::Result r = udf::ReadFileEntry(tree->volume, read, tree->volume.root, &tree->root);
      !r.ok())
    return udf::Result::Fail("root directory: " + r.reason);
  return udf::ListTree(tree->volume, read, &tree->items, &tree->skipped);
}

udf::Result CountUdfFiles(const udf::SectorReader& read, uint64_t sectors, uint64_t limit,
                          uint64_t* files) {
  *files = 0;
  udf::Volume volume;
  if (udf::Result r = udf::ReadVolume(read, sectors, &volume); !r.ok()) return r;
  std::vector<std::string> skipped;
  return udf::WalkTree(
      volume, read,
      [files, limit](const std::string&, const udf::FileEntry& entry) {
        if (!entry.IsDirectory()) ++*files;
        return *files <= limit;
      },
      &skipped);
}

namespace {

// Distinct (directory, reason) pairs kept in the report, as for ISO 9660
// trees; the rest are summed into one last line.
constexpr size_t kMaxCutLines = 200;

const char* const kReasonOutside = "its extent lies outside the image";
const char* const kReasonOverlap = "its extent overlaps another entry's";
const char* const kReasonFull = "its directory cannot hold more entries";
const char* const kReasonKind = "not a file, folder or symbolic link (UDF file type)";
const char* const kReasonLink = "a symbolic link whose target cannot be read";
const char* const kReasonParent = "its folder was left out";

// Examples: "/a/b" gives "/a", "/a" gives "/" (slash at 0), and a path with no slash, or "", also
// gives "/".
std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// ECMA-167 4/14.16 path components as a POSIX path: "/" for the root, ".."
// and "." as they are, names between slashes. nullopt for a component of
// an unknown type or a name that is no CS0 text.
std::optional<std::string> PathFromComponents(const std::vector<uint8_t>& data) {
  std::string path;
  size_t at = 0;
  while (at < data.size()) {
    // Each component is a 4-byte header (type in byte 0, identifier length in byte 1) followed by
    // the identifier; both checks are written as subtractions from size so they cannot overflow.
    // Empty data yields "", not nullopt.
    if (data.size() - at < 4) return std::nullopt;
    const uint8_t type = data[at];
    const size_t length = data[at + 1];
    if (data.size() - at - 4 < length) return std::nullopt;
    std::string name_text;
    std::string_view part;
    switch (type) {
      case 1:  // the root of the file system the link lies in
      case 2:  // the root directory
        // A root component discards everything before it, so later components build from "/".
        path.clear();
        path.push_back('/');
        at += 4 + length;
        continue;
      case 3:
        part = "..";
        break;
      case 4:
        part = ".";
        break;
      case 5: {
        std::optional<std::string> name = udf::Cs0ToUtf8(data.data() + at + 4, length);
        if (!name) return std::nullopt;
        name_text = std::move(*name);
        part = name_text;
        break;
      }
      default:
        return std::nullopt;
    }
    // A slash goes between parts only when the path does not already end in one. Trace: types 2,
    // 3, then 5 "x" give "/", "/..", "/../x"; types 3 then 5 "b" give "../b".
    if (!path.empty() && path.back() != '/') path += '/';
    path.append(part);
    at += 4 + length;
  }
  return path;
}

}  // namespace

class UdfTreeLoader {
 public:
  UdfTreeLoader(ImageContext* context, const udf::SectorReader& read, const UdfTree& tree)
      : context_(context), read_(read), tree_(tree) {}

  // The root must be taken and registered under "" before any item, because an item "/a" has
  // parent path "" and "/a/b" has "/a". Skipped lines are cut before the items load, and all cuts
  // reach the context only at the end. A failing root returns before anything else is touched.
  int Run(DravoISONodeTree* root) {
    if (int rc = TakeDirectory(root, tree_.root); rc != kOk) return rc;
    dirs_.emplace("", root);
    for (const std::string& line : tree_.skipped) Skipped(line);
    for (const udf::TreeItem& item : tree_.items) Load(item);
    for (auto& cut : cuts_) context_->load_cuts.push_back(std::move(cut));
    return kOk;
  }

 private:
  // A line of the walk's "PATH: why" list as a cut of PATH's folder.
  void Skipped(const std::string& line) {
    // "/a/b: bad" becomes a cut of "/a" with reason "bad"; a line without ": " is taken whole as
    // the path, with reason "unreadable".
    const size_t colon = line.find(": ");
    const std::string path = colon == std::string::npos ? line : line.substr(0, colon);
    const std::string reason = colon == std::string::npos ? "unreadable" : line.substr(colon + 2);
    Cut(ParentOf(path), reason);
  }

  void Cut(const std::string& directory, const std::string& reason) {
    std::pair<std::string, std::string> key(directory, reason);
    // When the list holds exactly kMaxCutLines lines, a key not yet seen is counted under the
    // catch-all line instead. A repeated key only raises its line's entry count; a new one starts
    // at 1.
    if (cuts_.size() == kMaxCutLines && cut_index_.count(key) == 0)
      key = {"(other directories)", "entries left out for the reasons above"};
    if (auto it = cut_index_.find(key); it != cut_index_.end()) {
      ++cuts_[it->second].entries;
      return;
    }
    cut_index_.emplace(key, cuts_.size());
    cuts_.push_back({key.first, 1, key.second});
  }

  // The record-like fields of every entry: time, POSIX attributes.
  static void TakeFields(DravoISONodeObject& entry, const udf::FileEntry& e, uint32_t type,
                         std::string name) {
    // Record-only fields are zeroed because no ISO 9660 record backs this entry.
    FileTimeToRecordTime(e.modification.UnixSeconds(), entry.record_time_);
    entry.gmt_offset_ = 0;
    entry.ext_attr_length_ = 0;
    entry.record_length_ = 0;
    entry.source_flags_ = 0;
    iso::PosixAttributes a;
    a.fields = iso::kFieldPx | iso::kFieldTf;
    // The caller's file-type bits are joined with the low 12 bits of the UDF mode, e.g. 0100000
    // with 0644 gives 0100644. Each time sets its bit in time_flags; creation time is set only
    // when the entry has one.
    a.mode = type | (e.mode & 07777);
    a.nlink = e.links;
    a.uid = e.uid;
    a.gid = e.gid;
    const auto put = [&a](iso::RockTime which, const udf::Timestamp& t) {
      a.times[which] = t.UnixSeconds();
      a.time_flags = static_cast<uint8_t>(a.time_flags | 1u << which);
    };
    put(iso::kTimeModify, e.modification);
    put(iso::kTimeAccess, e.access);
    put(iso::kTimeAttributes, e.attribute);
    if (e.creation) put(iso::kTimeCreation, *e.creation);
    entry.SetRockRidge(std::move(name), a);
  }

  int TakeDirectory(DravoISONodeTree* dir, const udf::FileEntry& e) {
    dir->file_flags_ = iso::kFlagDirectory;
    dir->start_sector_ = dir->sector_count_ = 0;
    dir->has_extent_ = false;
    // The directory's bytes are counted in the context before its fields are set; Load undoes this
    // with AddBytes(..., false) if insertion fails.
    if (int rc = context_->AddBytes(dir->data_length(), true); rc != kOk) return rc;
    TakeFields(*dir, e, 0040000, std::string());
    return kOk;
  }

  // The image sections that hold the file's bytes: its extents cut to its
  // size, neighbours merged. Null, or why the file is left out.
  const char* Sections(const udf::FileEntry& e, std::vector<FileSection>* out) const {
    // Only e.size bytes are mapped, so extents past the size are ignored. Trace: size 5000, with
    // extents of 4096 bytes at sector 100 and 4096 at sector 102, gives 4096 then 904; the first
    // ends on a whole sector and 100+2 is 102, so the result is one section {100, 5000}.
    uint64_t left = e.size;
    for (const udf::Allocation& a : e.extents) {
      if (left == 0) break;
      const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(a.length, left));
      left -= length;
      // ECMA-167 4/14.14.1.1: an extent allocated or not, but not
      // recorded, reads as zeros.
      std::optional<uint32_t> sector = kZeroSection;
      if (a.kind == udf::ExtentKind::kRecorded) {
        sector = tree_.volume.Sector(a.partition, a.block);
        // A recorded extent fails the whole file if its block cannot be mapped or if its sectors
        // run past the sector map's capacity.
        if (!sector ||
            uint64_t{*sector} + iso::SectorsFor(length) > context_->sector_map.capacity())
          return kReasonOutside;
      }
      FileSection* last = out->empty() ? nullptr : &out->back();
      const bool zeros = *sector == kZeroSection;
      // Sections merge only if the previous one ends on a sector boundary, both are zeros or both
      // are recorded, recorded ones are contiguous, and the sum fits kMaxSectionBytes. Zero
      // sections merge whatever their position.
      if (last != nullptr && last->length % 2048 == 0 && (last->start == kZeroSection) == zeros &&
          (zeros || uint64_t{last->start} + last->length / 2048 == *sector) &&
          uint64_t{last->length} + length <= iso::kMaxSectionBytes) {
        last->length += length;
        continue;
      }
      out->push_back({*sector, length});
    }
    return nullptr;
  }

  // Builds the file entry; null, or why it is left out.
  const char* MakeFile(DravoISONodeFile* file, const udf::FileEntry& e, std::string* link_target) {
    if (e.file_type == udf::kFileTypeSymlink) {
      std::vector<uint8_t> data;
      std::optional<std::string> target;
      // A link target is read only when it is at most 4096 bytes. A failed read or a component
      // list that cannot be parsed both leave target empty, and the link is left out.
      if (e.size <= 4096 && udf::ReadFileBytes(tree_.volume, read_, e, 0, e.size, &data).ok())
        target = PathFromComponents(data);
      if (!target) return kReasonLink;
      *link_target = std::move(*target);
      file->set_data_length(0);
      file->start_sector_ = file->sector_count_ = 0;
      file->has_extent_ = false;
      return nullptr;
    }
    // A file type of 0 is accepted as plain bytes, like the bytes type.
    if (e.file_type != udf::kFileTypeBytes && e.file_type != 0) return kReasonKind;
    if (e.embedded) {
      if (context_->AddBytes(e.data.size(), true) != kOk)
        return "more sectors than an image can hold";
      file->set_data_length(e.data.size());
      file->start_sector_ = file->sector_count_ = 0;
      file->has_extent_ = false;
      // Empty embedded data leaves the source untouched.
      if (!e.data.empty()) file->Source().embedded = e.data;
      return nullptr;
    }
    std::vector<FileSection> sections;
    if (const char* why = Sections(e, &sections)) return why;
    // A file of size 0 has no sections and gets no extent.
    if (sections.empty()) {
      file->set_data_length(0);
      file->start_sector_ = file->sector_count_ = 0;
      file->has_extent_ = false;
      return nullptr;
    }
    const int rc = file->TakeImageSections(std::move(sections));
    if (rc == kFailed) return kReasonOverlap;
    if (rc != kOk) return "more sectors than an image can hold";
    // One run of sectors is kept as an ISO 9660 record's extent is.
    if (file->sections().size() == 1 && file->start_sector_ != kZeroSection) file->set_sections({});
    return nullptr;
  }

  void Load(const udf::TreeItem& item) {
    // An item "/a/b" gives parent path "/a" and name "b". If the parent was left out, its path
    // never entered dirs_, so each of its descendants is cut here in turn with kReasonParent.
    const std::string parent_path = item.path.substr(0, item.path.rfind('/'));
    const auto found = dirs_.find(parent_path);
    if (found == dirs_.end()) return Cut(ParentOf(item.path), kReasonParent);
    DravoISONodeTree* parent = found->second;
    const std::string name = item.path.substr(parent_path.size() + 1);
    const udf::FileEntry& e = item.entry;
    if (e.IsDirectory()) {
      auto dir = std::make_unique<DravoISONodeTree>(context_, parent, nullptr);
      if (TakeDirectory(dir.get(), e) != kOk)
        return Cut(parent_path.empty() ? "/" : parent_path, "more sectors than an image can hold");
      dir->set_name(name);
      if (parent->InsertLoaded(dir.get()) != kOk) {
        context_->AddBytes(dir->data_length(), false);
        return Cut(EntryPath(*parent), kReasonFull);
      }
      // Ownership leaves the unique_ptr only after a successful insert; the folder is then
      // registered so its children can find it.
      dirs_.emplace(item.path, dir.release());
      return;
    }
    auto file = std::make_unique<DravoISONodeFile>(context_, parent, nullptr);
    file->file_flags_ = 0;
    const bool link = e.file_type == udf::kFileTypeSymlink;
    std::string target;
    if (const char* why = MakeFile(file.get(), e, &target)) return Cut(EntryPath(*parent), why);
    // A link gets type bits 0120000 and a regular file 0100000; the link's target and SL field are
    // set after the common fields.
    TakeFields(*file, e, link ? 0120000 : 0100000, name);
    if (link) {
      file->Extras().posix.link_target = std::move(target);
      file->Extras().posix.fields |= iso::kFieldSl;
    }
    if (parent->InsertLoaded(file.get()) != kOk) {
      // Release is called before the unique_ptr destroys the file it failed to insert.
      file->Release();
      return Cut(EntryPath(*parent), kReasonFull);
    }
    file.release();
  }

  ImageContext* context_;
  const udf::SectorReader& read_;
  const UdfTree& tree_;
  // Folders loaded so far by path ("" the root), for their children.
  std::unordered_map<std::string, DravoISONodeTree*> dirs_;
  // Cut lines in order of first appearance; cut_index_ maps each (directory, reason) key to its
  // index here.
  std::vector<ImageContext::LoadCut> cuts_;
  std::map<std::pair<std::string, std::string>, size_t> cut_index_;
};

int LoadUdfTree(ImageContext* context, DravoISONodeTree* root, const udf::SectorReader& read,
                const UdfTree& tree) {
  // The loader is a temporary, so its path map and cut list last only for this call.
  return UdfTreeLoader(context, read, tree).Run(root);
}

}  // namespace dravo
