// Extraction of entries into a local folder. Every path is opened relative
// to its parent folder's descriptor and never through a symbolic link, so
// nothing lands outside the destination whatever the names in the image or
// what is already on disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/errors.h"
#include "base/failure_detail.h"
#include "base/file_io.h"
#include "containers/dravo_file.h"
#include "iso/iso9660.h"
#include "iso/rock_ridge.h"
#include "tree/directory.h"
#include "tree/file_entry.h"
#include "tree/image_context.h"
#include "tree/read_ahead.h"

namespace dravo {

namespace {

std::string SystemText(int error) {
  char buffer[256];
  // The GNU strerror_r returns its text, which may not be the buffer.
  return strerror_r(error, buffer, sizeof buffer);
}

// Records a refused entry in the caller's list and as the thread's failure
// detail; returns `code`.
int Refuse(const DravoISONodeObject& entry, ExtractFailures* failures, const std::string& reason,
           int code = kFailed) {
  const std::string path = EntryPath(entry);
  SetFailureText(path + ": " + reason);
  if (failures) failures->push_back({path, reason});
  return code;
}

// True once the running job's cancel flag is set.
bool Stopped(const std::atomic<uint8_t>* stop) {
  return stop != nullptr && stop->load(std::memory_order_relaxed) != 0;
}

// Why an entry was not extracted over a file already in its place.
const char* const kExists = "exists";

std::string UnsafeNameReason(const std::string& name) {
  return name.empty() ? "empty name" : "unsafe name";
}

// What a failed read of an entry's sectors means to the user.
std::string ReadFailureReason(int code) {
  return code == kReadFailed ? "its data lies outside the image" : ErrorDescription(code);
}

uint32_t FileType(const iso::PosixAttributes* a) {
  return a != nullptr && a->Has(iso::kFieldPx) ? (a->mode & S_IFMT) : 0;
}

// The access and modification times to give an extracted entry: the Rock
// Ridge ones where the image has them, else the record time for both.
void EntryTimes(const DravoISONodeObject& entry, struct timespec times[2]) {
  const int64_t record = entry.ModificationTime();
  times[0] = times[1] = {record, 0};
  const iso::PosixAttributes* a = entry.posix();
  if (a == nullptr) return;
  if (a->HasTime(iso::kTimeModify)) times[0] = times[1] = {a->times[iso::kTimeModify], 0};
  if (a->HasTime(iso::kTimeAccess)) times[0] = {a->times[iso::kTimeAccess], 0};
}

// Owner and mode of an extracted file or folder open as `fd`, as GNU tar
// restores them: the owner only for root with --same-owner (before the
// mode: chown clears set-id bits), set-id and sticky bits only with
// --same-permissions.
// The process's file mode creation mask, read once without changing it
// (umask(2) can only be read by setting it).
mode_t CreationMask() {
  static const mode_t mask = [] {
    mode_t m = 022;
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
      char line[128];
      unsigned value = 0;
      while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "Umask: %o", &value) == 1) m = static_cast<mode_t>(value);
      std::fclose(f);
    }
    return m;
  }();
  return mask;
}

// `created` is the mode the file or folder was made with (before the mask):
// the mode is only changed when it differs from what the image asks.
void RestoreOwnerAndMode(int fd, const iso::PosixAttributes* a,
                         const ImageContext::PosixRestore& restore, mode_t created) {
  if (a == nullptr || !a->Has(iso::kFieldPx)) return;
  const bool owner = restore.same_owner && ::geteuid() == 0;
  if (owner) (void)::fchown(fd, a->uid, a->gid);
  const mode_t wanted = a->mode & (restore.same_permissions ? 07777u : 0777u);
  if (owner || wanted != (created & ~CreationMask())) (void)::fchmod(fd, wanted);
}

// RRIP 4.1.2 PN: the device number; writers that knew only a 16-bit dev_t
// put major and minor into the low word.
dev_t DeviceNumber(const iso::PosixAttributes& a) {
  if (a.dev_high == 0 && (a.dev_low & ~0xFFu) != 0 && a.dev_low <= 0xFFFF)
    return makedev(a.dev_low >> 8, a.dev_low & 0xFF);
  return makedev(a.dev_high, a.dev_low);
}

}  // namespace

int DravoISONodeFile::ExtractSpecial(int dest_fd, ExistingFiles existing,
                                     ExtractFailures* failures) {
  const iso::PosixAttributes* a = posix();
  const uint32_t type = FileType(a);
  const ImageContext::PosixRestore& restore = context()->posix_restore;
  const char* target = name_.c_str();
  const bool device = type == S_IFCHR || type == S_IFBLK;
  if (type == S_IFSOCK) return Refuse(*this, failures, "a socket is not extracted");
  if (device && !(restore.devices && ::geteuid() == 0))
    return Refuse(*this, failures, "device file skipped (extracted only by root when asked)");
  // Whatever is in the way is never followed; it is replaced only when
  // asked, and never when it is a folder.
  struct stat st;
  if (::fstatat(dest_fd, target, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return Refuse(*this, failures, SystemText(EISDIR));
    if (existing == ExistingFiles::kRefuse) return Refuse(*this, failures, kExists);
    if (existing == ExistingFiles::kSkip) return kOk;
    if (::unlinkat(dest_fd, target, 0) != 0) return Refuse(*this, failures, SystemText(errno));
  }
  int rc = 0;
  if (type == S_IFLNK)
    rc = ::symlinkat(a->link_target.c_str(), dest_fd, target);
  else if (type == S_IFIFO)
    rc = ::mkfifoat(dest_fd, target, 0600);
  else
    rc = ::mknodat(dest_fd, target, type | 0600, DeviceNumber(*a));
  if (rc != 0) return Refuse(*this, failures, SystemText(errno));
  struct timespec times[2];
  EntryTimes(*this, times);
  if (type != S_IFLNK) {
    // Opened without following and without blocking on a FIFO.
    FileHandle node(::openat(dest_fd, target, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (node) {
      const std::string proc = "/proc/self/fd/" + std::to_string(node.fd());
      if (restore.same_owner && ::geteuid() == 0) (void)::chown(proc.c_str(), a->uid, a->gid);
      (void)::chmod(proc.c_str(), a->mode & (restore.same_permissions ? 07777u : 0777u));
    }
  } else if (restore.same_owner && ::geteuid() == 0) {
    (void)::fchownat(dest_fd, target, a->uid, a->gid, AT_SYMLINK_NOFOLLOW);
  }
  (void)::utimensat(dest_fd, target, times, AT_SYMLINK_NOFOLLOW);
  return kOk;
}

int DravoISONodeObject::Extract(const std::string& dest, ExistingFiles existing,
                                ExtractProgress progress, void* user, ExtractFailures* failures,
                                const std::atomic<uint8_t>* stop) {
  FileHandle folder(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) {
    SetFailureDetail(dest, errno);
    return kFailed;
  }
  return ExtractAt(folder.fd(), existing, progress, user, failures, stop);
}

int DravoISONodeFile::ExtractAt(int dest_fd, ExistingFiles existing, ExtractProgress progress,
                                void* user, ExtractFailures* failures,
                                const std::atomic<uint8_t>* stop) {
  if (progress) progress(user, this, 0);
  if (!HasSafeName()) return Refuse(*this, failures, UnsafeNameReason(name_));
  // Any other type Rock Ridge claims for a file record is plain data.
  if (const uint32_t type = FileType(posix());
      (type == S_IFLNK || type == S_IFIFO || type == S_IFCHR || type == S_IFBLK ||
       type == S_IFSOCK) &&
      !FromLocalFile())
    return ExtractSpecial(dest_fd, existing, failures);
  const char* target = name_.c_str();
  // Created only where nothing is; whatever exists (a link included) is
  // looked at, and replaced rather than written through.
  bool in_the_way = false;
  auto create = [&]() -> int {
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(dest_fd, target, flags, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
    struct stat st;
    if (::fstatat(dest_fd, target, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return -1;
    }
    if (existing != ExistingFiles::kReplace) {
      in_the_way = true;
      return -1;
    }
    if (::unlinkat(dest_fd, target, 0) != 0) return -1;
    return ::openat(dest_fd, target, flags, 0666);
  };
  FileHandle out(create());
  if (in_the_way) return existing == ExistingFiles::kSkip ? kOk : Refuse(*this, failures, kExists);
  if (!out) return Refuse(*this, failures, SystemText(errno));
  // A file that could not be written whole is not left behind half done.
  auto fail = [&](const std::string& reason, int code) {
    out.Close();
    ::unlinkat(dest_fd, target, 0);
    return Refuse(*this, failures, reason, code);
  };
  if (FromLocalFile()) {
    if (progress) progress(user, this, data_length());
    FileHandle in(::open(local_path().c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return fail(local_path() + ": " + SystemText(errno), kFailed);
    if (!CopyFileContents(in.fd(), out.fd())) return fail(SystemText(errno), kFailed);
    struct stat src;
    if (::fstat(in.fd(), &src) == 0) {
      const struct timespec times[2] = {src.st_atim, src.st_mtim};
      ::futimens(out.fd(), times);
    }
    return kOk;
  }
  ImageContext* context = this->context();
  int write_error = 0;
  if (int rc = CopyFromImageInKernel(out.fd(), progress, user, stop, &write_error);
      rc != kNotInKernel) {
    if (rc == kReadFailed) return fail(ReadFailureReason(rc), rc);
    if (rc != kOk) return fail(SystemText(write_error), kFailed);
    if (Stopped(stop)) return kOk;
    FinishFile(out.fd());
    return kOk;
  }
  if (const std::span<const uint8_t> held = embedded_data(); !held.empty()) {
    if (!WriteAllTo(out.fd(), held.data(), held.size())) return fail(SystemText(errno), kFailed);
    if (progress) progress(user, this, held.size());
    FinishFile(out.fd());
    return kOk;
  }
  // Each section in turn (one for most files); the extended attribute
  // record before the first is not part of the data.
  uint64_t done = 0;
  bool first = true;
  FileSection single;
  for (const FileSection& section : ImageSections(single)) {
    if (section.length == 0) continue;
    if (section.start == kZeroSection) {
      // Unrecorded: zeros, left as a hole of the new file.
      if (::lseek(out.fd(), static_cast<off_t>(section.length), SEEK_CUR) < 0 ||
          ::ftruncate(out.fd(), static_cast<off_t>(done + section.length)) != 0)
        return fail(SystemText(errno), kFailed);
      done += section.length;
      first = false;
      if (progress) progress(user, this, done);
      continue;
    }
    const uint32_t first_sector = section.start;
    ReadAhead reader(
        section.length, kChunkBytes,
        [context, first_sector](uint64_t offset, size_t bytes, std::vector<uint8_t>& buf) {
          return context->ReadSectorsToBuffer(first_sector + static_cast<uint32_t>(offset / 2048),
                                              static_cast<uint32_t>(iso::SectorsFor(bytes)), buf);
        });
    uint64_t section_done = 0;
    do {
      const uint64_t left = section.length - section_done;
      const uint32_t bytes = left > kChunkBytes ? kChunkBytes : static_cast<uint32_t>(left);
      const uint8_t* data = nullptr;
      if (int rc = reader.Next(&data); rc != 0) return fail(ReadFailureReason(rc), rc);
      const uint32_t skip = first ? (ext_attr_length_ < bytes ? ext_attr_length_ : bytes) : 0;
      if (!WriteAllTo(out.fd(), data + skip, bytes - skip)) return fail(SystemText(errno), kFailed);
      reader.Done();
      first = false;
      section_done += bytes;
      done += bytes;
      if (progress) progress(user, this, done);
      if (Stopped(stop)) return kOk;
    } while (section_done < section.length);
  }
  if (progress && done == 0) progress(user, this, 0);
  FinishFile(out.fd());
  return kOk;
}

void DravoISONodeFile::FinishFile(int fd) {
  RestoreOwnerAndMode(fd, posix(), context()->posix_restore, 0666);
  struct timespec times[2];
  EntryTimes(*this, times);
  ::futimens(fd, times);
}

int DravoISONodeFile::CopyFromImageInKernel(int out_fd, ExtractProgress progress, void* user,
                                            const std::atomic<uint8_t>* stop, int* write_error) {
  ImageContext* context = this->context();
  DravoFile* image = data_length() > 0 ? context->ImageFile() : nullptr;
  if (image == nullptr || HasDataOutsideSectors()) return kNotInKernel;
  FileSection single;
  const std::span<const FileSection> sections = ImageSections(single);
  std::vector<uint64_t> file_offsets(sections.size(), 0);
  for (size_t i = 0; i < sections.size(); ++i)
    if (!image->ContiguousAt(uint64_t{sections[i].start} * 2048, sections[i].length,
                             &file_offsets[i]))
      return kNotInKernel;
  // The same chunks, bounds and progress as the buffered copy; only the
  // bytes stay in the kernel. The extended attribute record before the
  // first section is not part of the data.
  uint64_t skip = ext_attr_length_;
  uint64_t done = 0, written = 0;
  bool ends_in_hole = false;  // the last bytes were a hole, not written
  for (size_t i = 0; i < sections.size(); ++i) {
    const uint64_t start = uint64_t{sections[i].start} * 2048;
    const uint64_t length = sections[i].length;
    if (length == 0) continue;
    const uint64_t from_section = skip < length ? skip : length;
    skip = 0;
    uint64_t section_done = 0;
    do {
      const uint64_t left = length - section_done;
      const uint64_t bytes = left > kChunkBytes ? kChunkBytes : left;
      // Whole sectors of the chunk must lie in the image, as for a read.
      if (start + section_done + iso::SectorBytesFor(bytes) > image->file_size())
        return kReadFailed;
      const uint64_t from = section_done == 0 ? from_section : 0;
      // A new file: the holes of a sparse image stay holes.
      const RangeCopy copy = CopyDataRuns(image->fd(), file_offsets[i] + section_done + from,
                                          out_fd, written, bytes - from);
      if (copy.end == CopyEnd::kWriteFailed) {
        *write_error = copy.error;
        return kFailed;
      }
      if (copy.end != CopyEnd::kDone) return kReadFailed;
      if (bytes > from) ends_in_hole = copy.ends_in_hole;
      written += bytes - from;
      section_done += bytes;
      done += bytes;
      if (progress) progress(user, this, done);
      if (Stopped(stop)) return kOk;
    } while (section_done < length);
  }
  // Its length, also when it ends in a hole that was not written.
  if (ends_in_hole && ::ftruncate(out_fd, static_cast<off_t>(written)) != 0) {
    *write_error = errno;
    return kFailed;
  }
  return kOk;
}

int DravoISONodeTree::ExtractAt(int dest_fd, ExistingFiles existing, ExtractProgress progress,
                                void* user, ExtractFailures* failures,
                                const std::atomic<uint8_t>* stop) {
  if (progress) progress(user, this, 0);
  int dir_fd = dest_fd;
  FileHandle owned;
  if (parent_ != nullptr) {
    if (!HasSafeName()) return Refuse(*this, failures, UnsafeNameReason(name_));
    const char* target = name_.c_str();
    struct stat st;
    if (::fstatat(dest_fd, target, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      // A file, or a link: never followed.
      if (!S_ISDIR(st.st_mode)) return Refuse(*this, failures, SystemText(ENOTDIR));
    } else if (::mkdirat(dest_fd, target, 0777) != 0) {
      return Refuse(*this, failures, SystemText(errno));
    }
    owned = FileHandle(::openat(dest_fd, target, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!owned) return Refuse(*this, failures, SystemText(errno));
    dir_fd = owned.fd();
  }
  // A refused child is reported and skipped; its siblings still come out.
  // Two children of one name (a hostile image's Rock Ridge names) would
  // write one over the other: the second is refused unless asked.
  int rc = kOk;
  std::unordered_set<std::string_view> names;
  for (DravoISONodeObject* child : children_) {
    if (Stopped(stop)) break;
    if (!names.insert(child->name()).second && existing != ExistingFiles::kReplace) {
      Refuse(*child, failures, "another entry of the same name is extracted there");
      rc = kFailed;
      continue;
    }
    if (child->ExtractAt(dir_fd, existing, progress, user, failures, stop) != kOk) rc = kFailed;
  }
  // Mode and times last: the children were written into the folder.
  if (parent_ != nullptr && posix() != nullptr && !Stopped(stop)) {
    RestoreOwnerAndMode(dir_fd, posix(), context_->posix_restore, 0777);
    struct timespec times[2];
    EntryTimes(*this, times);
    ::futimens(dir_fd, times);
  }
  return rc;
}

}  // namespace dravo
