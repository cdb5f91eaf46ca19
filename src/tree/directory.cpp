/*
 * Keeps a directory of the image tree: it owns its children and keeps running byte counts of its
 * ISO 9660 and Joliet directory extents. RecomputeSize turns those counts into data_length and
 * into changes of the image's sector total. InsertChild, RenameChild and RemoveChild change the
 * counts record by record and keep the 8.3 name groups in step. The local-disk path runs from
 * ListLocalFolder, which lists and filters a folder, through AddPath and AddListed, which make
 * each entry, to Adopt, which inserts the entry or deletes it. CopyFrom and CopyChild rebuild a
 * subtree from another tree.
 */
#include "tree/directory.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "base/errors.h"
#include "iso/iso9660.h"
#include "iso/rock_ridge.h"
#include "tree/file_entry.h"
#include "tree/image_context.h"

namespace dravo {

// Counts Joliet code units: whole 8-byte words with no high bit are pure ASCII and count one unit
// per byte. The first word holding a non-ASCII byte stops the fast loop at that word's start, so
// the byte loop counts it. There, continuation bytes are skipped, a three-byte sequence counts 1
// and a four-byte one counts 2. For example, "aé" (61 C3 A9) gives 2 and one four-byte character
// gives 2.
size_t JolietLength(std::string_view name) {
  // ASCII runs, eight bytes at a time: one unit a byte.
  size_t i = 0;
  for (uint64_t word; i + 8 <= name.size(); i += 8) {
    std::memcpy(&word, name.data() + i, 8);
    if (word & 0x8080808080808080u) break;
  }
  size_t units = i;
  for (; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += c >= 0xF0 ? 2 : 1;        // four-byte sequences need a surrogate pair
  }
  return units;
}

// iso::PlaceDirectoryRecord gives the offset where a record of `size` bytes starts when it is
// appended at `count`, moved past a sector boundary it would cross. Adding `size` gives the new
// running count.
uint32_t DravoISONodeTree::PlaceRecord(uint32_t count, uint32_t size) {
  return static_cast<uint32_t>(
      iso::PlaceDirectoryRecord(count, size, iso::SectorEnd::kMayBeReached) + size);
}

DravoISONodeTree::DravoISONodeTree(ImageContext* context, DravoISONodeTree* parent,
                                   const char* name)
    : DravoISONodeObject(parent, kKindDirectory), context_(context) {
  if (name) name_ = name;
  // The size of an empty directory, not yet counted in the image's total:
  // whatever fills the directory (loading, adding from disk, copying,
  // InitEmpty) counts its extent once.
  data_length_ = 2048;
}

// Children are deleted without Release, so nothing they counted is given back to the image's
// totals here.
DravoISONodeTree::~DravoISONodeTree() {
  for (DravoISONodeObject* child : children_) delete child;
}

// Deletes the children without Release, then resets both counts to the "." and ".." records.
// RecomputeSize runs after the reset so the shrink of the extent reaches the image's sector total.
void DravoISONodeTree::ClearChildren() {
  for (DravoISONodeObject* child : children_) delete child;
  children_.clear();
  children_.shrink_to_fit();
  name_groups_.clear();
  iso_dir_bytes_ = joliet_dir_bytes_ = kEmptyDirBytes;
  iso_names_pending_ = false;
  RecomputeSize();
  children_bytes_ = 0;
}

// The size check is needed as well as strcasecmp. A stored name with a NUL byte would otherwise
// compare equal up to that NUL. Case is ignored, so "new folder" counts as the same name as "New
// Folder".
bool DravoISONodeTree::HasChild(const char* name) const {
  if (name == nullptr) return false;
  for (const DravoISONodeObject* child : children_)
    if (strcasecmp(child->name().c_str(), name) == 0 && child->name().size() == std::strlen(name))
      return true;
  return false;
}

// Joliet images size the directory by the Joliet count, and others by the ISO count. For example,
// growing from 2048 to 2100 bytes rounds to 4096, so AddSectors gets +1. If AddSectors fails,
// data_length_ keeps its old value.
int DravoISONodeTree::RecomputeSize() {
  uint64_t s = context_->joliet == 1 ? joliet_dir_bytes_ : iso_dir_bytes_;
  s = iso::SectorBytesFor(s);
  if (s == data_length_) return kOk;
  // One change of the total: a directory that shrinks always may, also
  // in an image larger than what a save may write.
  const int64_t change = static_cast<int64_t>(iso::SectorsFor(s)) -
                         static_cast<int64_t>(iso::SectorsFor(data_length_));
  // AddSectors may refuse growth. In that case the error goes back to the caller before
  // data_length_ changes.
  if (int rc = context_->AddSectors(change); rc != 0) return rc;
  data_length_ = static_cast<uint32_t>(s);
  return kOk;
}

int DravoISONodeTree::InsertChild(DravoISONodeObject* entry) {
  // Pending loaded children are named first, because a generated name depends on every child
  // before it.
  EnsureIsoNames();
  if (int rc = InsertLoaded(entry); rc != 0) return rc;
  // InsertLoaded set the flag, but every earlier child is already named and this one is named
  // right below, so nothing is pending.
  iso_names_pending_ = false;
  MakeIsoName(entry->name(), entry->iso_name_, entry->suffix_bitmap_);
  return kOk;
}

// Children read from the image get their 8.3 names on first need, in order
// (EnsureIsoNames), with the same result as naming each on insertion: a
// name depends only on the children before it.
int DravoISONodeTree::InsertLoaded(DravoISONodeObject* entry) {
  // A file of several sections takes a record per section.
  for (uint32_t i = entry->RecordCount(); i > 0; --i) {
    // Each section of a multi-section file takes its own record in both trees, so both counts grow
    // once per record.
    iso_dir_bytes_ = PlaceRecord(iso_dir_bytes_, IsoRecordSize(entry->name().size()));
    joliet_dir_bytes_ =
        PlaceRecord(joliet_dir_bytes_, JolietRecordSize(JolietLength(entry->name())));
  }
  // The size is settled before the child is stored, so a refused growth leaves children_ without
  // the entry.
  if (int rc = RecomputeSize(); rc != 0) return rc;
  children_.push_back(entry);
  children_bytes_ += entry->data_length();
  iso_names_pending_ = true;
  return kOk;
}

// A null entry or name is a no-op that still returns kOk.
int DravoISONodeTree::RenameChild(DravoISONodeObject* entry, const char* new_name) {
  if (entry == nullptr || new_name == nullptr) return kOk;
  EnsureIsoNames();
  const std::string n = RenamedName(new_name);
  // The old 8.3 name, bitmap and counts are kept so that a failed resize can put everything back.
  char kept_name[13];
  std::memcpy(kept_name, entry->iso_name_, 13);
  SuffixBitmap kept_bitmap = entry->suffix_bitmap_;
  const uint32_t kept_iso = iso_dir_bytes_, kept_joliet = joliet_dir_bytes_;
  const uint32_t records = entry->RecordCount();
  // At this point entry->name() is still the old name: DravoISONodeTree::Rename sets the new one
  // only after this returns. The std::min keeps each count from wrapping below zero.
  iso_dir_bytes_ -= std::min(iso_dir_bytes_, records * IsoRecordSize(std::strlen(kept_name)));
  joliet_dir_bytes_ -=
      std::min(joliet_dir_bytes_, records * JolietRecordSize(JolietLength(entry->name())));
  // The new 8.3 name is made while the old one still holds its place in its group.
  MakeIsoName(n, entry->iso_name_, entry->suffix_bitmap_);
  for (uint32_t i = records; i > 0; --i) {
    iso_dir_bytes_ = PlaceRecord(iso_dir_bytes_, IsoRecordSize(std::strlen(entry->iso_name_)));
    joliet_dir_bytes_ = PlaceRecord(joliet_dir_bytes_, JolietRecordSize(JolietLength(n)));
  }
  // If the grown directory does not fit, the new name's digit and group are given up and the saved
  // name, bitmap and counts are restored. RecomputeSize then brings the size back in line.
  if (int rc = RecomputeSize(); rc != 0) {
    ReleaseDigit(entry->iso_name_, entry->suffix_bitmap_);
    LeaveGroup(entry->iso_name_, entry->suffix_bitmap_);
    std::memcpy(entry->iso_name_, kept_name, 13);
    entry->suffix_bitmap_ = kept_bitmap;
    iso_dir_bytes_ = kept_iso;
    joliet_dir_bytes_ = kept_joliet;
    RecomputeSize();
    return rc;
  }
  // On success the old name's digit and group are released only now.
  ReleaseDigit(kept_name, kept_bitmap);
  LeaveGroup(kept_name, kept_bitmap);
  SetChanged(true);
  return kOk;
}

int DravoISONodeTree::RemoveChild(DravoISONodeObject* entry) {
  // An entry that is not a child returns kFailed before any state changes.
  auto it = std::find(children_.begin(), children_.end(), entry);
  if (it == children_.end()) return kFailed;
  EnsureIsoNames();
  ReleaseDigit(entry->iso_name_, entry->suffix_bitmap_);
  LeaveGroup(entry->iso_name_, entry->suffix_bitmap_);
  const uint32_t records = entry->RecordCount();
  iso_dir_bytes_ -=
      std::min(iso_dir_bytes_, records * IsoRecordSize(std::strlen(entry->iso_name_)));
  joliet_dir_bytes_ -=
      std::min(joliet_dir_bytes_, records * JolietRecordSize(JolietLength(entry->name())));
  RecomputeSize();
  children_bytes_ -= std::min<uint64_t>(children_bytes_, entry->data_length());
  // The entry leaves children_ before it is released, so it has no other owner left in the tree
  // when the thread takes it.
  children_.erase(it);
  if (entry->IsDirectory()) {
    // Releasing a large subtree takes a while: do it off the caller's thread.
    ImageContext* context = context_;
    // BeginBackgroundWork and EndBackgroundWork bracket the detached thread. The thread captures
    // the context, not this directory.
    context->BeginBackgroundWork();
    std::thread([entry, context] {
      entry->Release();
      delete entry;
      context->EndBackgroundWork();
    }).detach();
  } else {
    entry->Release();
    delete entry;
  }
  SetChanged(true);
  return kOk;
}

// The root (no parent) is never released.
int DravoISONodeTree::Release() {
  if (parent_ == nullptr) return kFailed;
  for (DravoISONodeObject* child : children_) {
    // Each child gives back what it counted before it is deleted.
    child->Release();
    delete child;
  }
  children_.clear();
  name_groups_.clear();
  iso_dir_bytes_ = joliet_dir_bytes_ = kEmptyDirBytes;
  iso_names_pending_ = false;
  children_bytes_ = 0;
  // The size is recomputed before the base Release, so the base gives back the size of the emptied
  // directory.
  RecomputeSize();
  SetChanged(true);
  DravoISONodeObject::Release();
  return kOk;
}

int DravoISONodeTree::Rename(const char* new_name) {
  // ".", ".." or a "/" would escape the folder on extraction; an empty
  // name is left for the writer to refuse (kEmptyName).
  if (parent_ && new_name && *new_name && !IsSafeEntryName(new_name)) return RefuseName(new_name);
  if (parent_)
    if (int rc = parent_->RenameChild(this, new_name); rc != 0) return rc;
  return DravoISONodeObject::Rename(new_name);
}

int DravoISONodeTree::InitEmpty() {
  data_length_ = 2048;
  file_flags_ |= iso::kFlagDirectory;
  // Counts the 2048 bytes that the constructor left uncounted. This happens once, matching the
  // constructor's rule.
  if (int rc = context_->AddBytes(2048, true); rc != 0) return rc;
  SetRecordTimeNow();
  ext_attr_length_ = 0;
  record_length_ = 0;
  start_sector_ = sector_count_ = 0;
  context_->SetModified(true);
  return kOk;
}

// The counter lives in the directory, so later calls continue after the last number tried. For
// example, if "New Folder" exists, the first call tries "New Folder" and then "New Folder 1", and
// the next call starts at 2.
int DravoISONodeTree::NewFolder(DravoISONodeObject** out) {
  std::string candidate;
  bool found = false;
  while (new_folder_counter_ < 524288) {
    candidate = new_folder_counter_ == 0 ? std::string("New Folder")
                                         : "New Folder " + std::to_string(new_folder_counter_);
    ++new_folder_counter_;
    if (!HasChild(candidate.c_str())) {
      found = true;
      break;
    }
  }
  // All 524288 candidates are already taken.
  if (!found) return kFailed;
  auto* folder = new DravoISONodeTree(context_, this, candidate.c_str());
  return Adopt(folder, folder->InitEmpty(), out);
}

// Takes ownership of `entry` in every case: it is either inserted or deleted.
int DravoISONodeTree::Adopt(DravoISONodeObject* entry, int rc, DravoISONodeObject** out) {
  if (rc == 0) rc = InsertChild(entry);
  if (rc != 0) {
    delete entry;
    return rc;
  }
  if (out) *out = entry;
  return kOk;
}

namespace {

// A null `warnings` drops the text. Otherwise it reads "PATH: WHY; left out".
void Warn(std::vector<std::string>* warnings, const std::string& path, const std::string& why) {
  if (warnings) warnings->push_back(path + ": " + why + "; left out");
}

const char* KindText(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO (named pipe), not a file or folder";
  if (S_ISSOCK(mode)) return "a socket, not a file or folder";
  if (S_ISCHR(mode)) return "a character device, not a file or folder";
  if (S_ISBLK(mode)) return "a block device, not a file or folder";
  return "not a file or folder";
}

}  // namespace

// Trailing slashes are stripped before the last component is taken, so "/a/docs/" gives "docs". A
// lone "/" gives an empty name, which IsSafeEntryName refuses.
std::string LocalEntryName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.find_last_of('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  return CutUtf8(name, DravoISONodeObject::kMaxPosixNameLength);
}

int ListLocalFolder(const std::string& path, std::vector<std::string>* entries,
                    std::vector<std::string>* warnings, bool keep_links) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) {
    SetFailureDetail(path, errno);
    return kCantLoadFile;
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on error. Clearing errno first is the only way to
  // tell the two apart.
  errno = 0;
  while (dirent* e = ::readdir(dir)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  const int read_error = errno;
  // Kept open: each child is looked up relative to it, one name instead of
  // the whole path.
  std::unique_ptr<DIR, int (*)(DIR*)> open_dir(dir, ::closedir);
  if (read_error != 0) {
    SetFailureDetail(path, read_error);
    return kCantLoadFile;
  }
  // The names are sorted byte-wise, so entries are added in the same order whatever order readdir
  // gave.
  std::sort(names.begin(), names.end());
  std::string prefix = path;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  for (const std::string& n : names) {
    const std::string child = prefix + n;
    struct stat st;
    // AT_SYMLINK_NOFOLLOW sees the link itself, so the link cases below can be told apart. Any
    // error other than ENOENT aborts the whole listing.
    if (::fstatat(::dirfd(dir), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) {  // gone since the folder was read
        Warn(warnings, child, "no longer there");
        continue;
      }
      SetFailureDetail(child, errno);
      return kCantLoadFile;
    }
    if (S_ISLNK(st.st_mode) && keep_links) {
      entries->push_back(child);
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      // stat follows the link. A link to a regular file falls through with `st` now describing the
      // target, and is listed.
      if (::stat(child.c_str(), &st) != 0) {
        const int e = errno;
        if (e != ENOENT && e != ELOOP) {
          SetFailureDetail(child, e);
          return kCantLoadFile;
        }
        Warn(warnings, child,
             e == ELOOP ? "a symbolic link loop" : "a symbolic link to nothing (dangling)");
        continue;
      }
      // Not followed: it could lead back up the tree or out of it.
      if (S_ISDIR(st.st_mode)) {
        Warn(warnings, child, "a symbolic link to a folder, not followed");
        continue;
      }
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      Warn(warnings, child, KindText(st.st_mode));
      continue;
    }
    entries->push_back(child);
  }
  return kOk;
}

int DravoISONodeTree::AddPath(const std::string& path, DravoISONodeObject** out,
                              std::vector<std::string>* warnings) {
  std::string local = path;
  while (local.size() > 1 && local.back() == '/') local.pop_back();
  struct stat st;
  if (::stat(local.c_str(), &st) != 0) {
    SetFailureDetail(local, errno);
    return kCantLoadFile;
  }
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    Warn(warnings, local, KindText(st.st_mode));
    // A non-file, non-folder entry is left out with a warning but is no error, and `out` is not
    // set.
    return kOk;
  }
  const std::string name = LocalEntryName(local);
  if (!IsSafeEntryName(name)) return RefuseName(name);
  if (S_ISDIR(st.st_mode)) {
    auto* folder = new DravoISONodeTree(context_, this, name.c_str());
    return Adopt(folder, folder->AddFolder(local, warnings), out);
  }
  auto* file = new DravoISONodeFile(context_, this, name.c_str());
  return Adopt(file, file->AddFromDisk(local), out);
}

int DravoISONodeTree::AddListed(const std::string& path, std::vector<std::string>* warnings) {
  struct stat st;
  // Without Rock Ridge, or when the entry is not a symbolic link, it is handled as AddPath handles
  // it.
  if (!context_->write_rock_ridge || ::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
    return AddPath(path, nullptr, warnings);
  const std::string name = LocalEntryName(path);
  if (!IsSafeEntryName(name)) return RefuseName(name);
  // The buffer is one byte larger than the limit because readlink truncates silently. A result
  // that fills the whole buffer is how an overlong target shows.
  std::string target(iso::kMaxLinkTarget + 1, '\0');
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<size_t>(n) > iso::kMaxLinkTarget) {
    if (n < 0) {
      SetFailureDetail(path, errno);
      return kCantLoadFile;
    }
    Warn(warnings, path, "a symbolic link with an empty or overlong target");
    return kOk;
  }
  target.resize(static_cast<size_t>(n));
  auto* link = new DravoISONodeFile(context_, this, name.c_str());
  return Adopt(link, link->AddLinkFromStat(st, std::move(target)), nullptr);
}

int DravoISONodeTree::AddFromDisk(const std::string& path) {
  return AddFolder(path, nullptr);
}

// The folder is listed before anything is counted, so a listing error leaves nothing to give back.
// ListLocalFolder keeps links exactly when AddListed will store them as links.
int DravoISONodeTree::AddFolder(const std::string& path, std::vector<std::string>* warnings) {
  std::vector<std::string> entries;
  if (int rc = ListLocalFolder(path, &entries, warnings, context_->write_rock_ridge); rc != 0)
    return rc;
  if (int rc = DravoISONodeObject::AddFromDisk(path); rc != 0) return rc;
  // Base AddFromDisk sets the directory flag from its own stat.
  if (!iso::HasFlag(file_flags_, iso::RecordFlag::kDirectory)) return kFailed;
  for (const std::string& child : entries)
    if (int rc = AddListed(child, warnings); rc != 0) {
      // Give back what this folder counted so far; the caller deletes it.
      Release();
      return rc;
    }
  if (parent_) parent_->SetChanged(true);
  SetChanged(true);
  return kOk;
}

int DravoISONodeTree::CopyFrom(const DravoISONodeObject& other) {
  // Only a directory can be copied into a directory.
  if (!other.IsDirectory()) return kFailed;
  if (int rc = DravoISONodeObject::CopyFrom(other); rc != 0) return rc;
  // The copy is marked local, so SetChanged has no effect on it.
  source_flags_ = kSourceLocal;
  if (!iso::HasFlag(file_flags_, iso::RecordFlag::kDirectory)) return kFailed;
  const auto& source = static_cast<const DravoISONodeTree&>(other);
  // Copy the list first: copying a directory into itself must not see its
  // own new child.
  std::vector<DravoISONodeObject*> items = source.children_;
  // A child that fails to copy is deleted by Adopt and left out. The copy still returns kOk.
  for (const DravoISONodeObject* child : items) CopyChild(child);
  if (parent_) parent_->SetChanged(true);
  SetChanged(true);
  return kOk;
}

int DravoISONodeTree::CopyChild(const DravoISONodeObject* source, DravoISONodeObject** out) {
  if (source == nullptr) return kFailed;
  DravoISONodeObject* entry;
  // The kind of the new entry follows the kind of the source. Adopt deletes it if CopyFrom or
  // insertion fails.
  if (source->IsDirectory())
    entry = new DravoISONodeTree(context_, this, source->name().c_str());
  else
    entry = new DravoISONodeFile(context_, this, source->name().c_str());
  return Adopt(entry, entry->CopyFrom(*source), out);
}

}  // namespace dravo
