#include "containers/dravo_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/failure_detail.h"
#include "containers/bin_file.h"
#include "containers/cif_file.h"
#include "containers/iso_file.h"

namespace dravo {

DravoFile::~DravoFile() {
  DravoFile::Close();
}

namespace {

// Only regular files and block devices have a size known before reading:
// a FIFO, a socket or a character device (/dev/zero, a terminal) would be
// read until it ends, which may be never.
bool HasKnownSize(const struct stat& st) {
  return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
}

bool RefuseNode(const std::string& path) {
  SetFailureText(path + ": not a regular file or block device");
  return false;
}

}  // namespace

bool DravoFile::Open(const std::string& path, const std::string& mode) {
  if (IsOpen()) Close();
  // Looked at before opening: opening a FIFO for reading blocks until a
  // writer comes (POSIX open()).
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !HasKnownSize(st)) return RefuseNode(path);
  const int reuse = reuse_fd_;
  reuse_fd_ = -1;
  const bool read_only = strcasecmp(mode.c_str(), "rb") == 0;
  if (reuse >= 0 && (read_only || (::fcntl(reuse, F_GETFL) & O_ACCMODE) == O_RDWR))
    handle_ = FileHandle(::fcntl(reuse, F_DUPFD_CLOEXEC, 0));
  if (!handle_) handle_ = OpenFileByMode(path, mode);
  if (!handle_) {
    SetFailureDetail(path, errno);
    return false;
  }
  // Checked again on what was opened: the name may have changed meanwhile.
  if (::fstat(handle_.fd(), &st) != 0 || !HasKnownSize(st)) {
    handle_.Close();
    return RefuseNode(path);
  }
  SeekFile(handle_, 0, kSeekEnd);
  file_size_ = TellFile(handle_);
  SeekFile(handle_, 0, kSeekBegin);
  return true;
}

size_t DravoFile::Read(void* buffer, size_t length) {
  return NoteShort(ReadFileBytes(buffer, 1, length, handle_), length);
}

size_t DravoFile::Write(const void* buffer, size_t length) {
  return NoteShort(WriteFileBytes(buffer, 1, length, handle_), length);
}

size_t DravoFile::ReadFrom(uint64_t pos, void* buffer, size_t length) {
  if (Seek(static_cast<int64_t>(pos), kSeekBegin) != 0) return 0;
  return Read(buffer, length);
}

int DravoFile::Seek(int64_t offset, int origin) {
  if (origin < kSeekBegin || origin > kSeekEnd) return 1;
  SeekFile(handle_, offset, origin);
  return 0;
}

uint64_t DravoFile::Tell() {
  return TellFile(handle_);
}

void DravoFile::Close() {
  handle_.Close();
  file_size_ = 0;
}

bool DravoFile::IsOpen() const {
  return static_cast<bool>(handle_);
}

bool DravoFile::Create(const std::string& path) {
  if (IsOpen()) Close();
  handle_ = OpenFileByMode(path, "wb");
  return static_cast<bool>(handle_);
}

bool DravoFile::ContiguousAt(uint64_t pos, uint64_t, uint64_t* file_offset) const {
  // A wrapper that forwards its writes elsewhere holds no descriptor of its own.
  if (!handle_ || !IsOpen()) return false;
  *file_offset = pos;
  return true;
}

RangeCopy DravoFile::CopyIn(int source_fd, uint64_t source_offset, uint64_t pos, uint64_t length) {
  uint64_t file_offset = 0;
  RangeCopy copy;
  if (!ContiguousAt(pos, length, &file_offset)) {
    copy.end = CopyEnd::kWriteFailed;
    copy.error = EINVAL;
  } else {
    copy = CopyRange(source_fd, source_offset, handle_.fd(), file_offset, length);
  }
  if (copy.end == CopyEnd::kWriteFailed) last_error_ = copy.error;
  return copy;
}

bool DravoFile::Flush() {
  return handle_ && ::fdatasync(handle_.fd()) == 0;
}

size_t DravoFile::NoteShort(size_t moved, size_t asked) {
  if (moved < asked) last_error_ = errno;
  return moved;
}

bool DravoFile::SeekTarget(int64_t offset, int origin, uint64_t current, uint64_t end,
                           uint64_t* target) {
  int64_t base;
  switch (origin) {
    case kSeekBegin:
      base = 0;
      break;
    case kSeekCurrent:
      base = static_cast<int64_t>(current);
      break;
    case kSeekEnd:
      base = static_cast<int64_t>(end);
      break;
    default:
      return false;
  }
  if (offset < 0 && base + offset < 0) return false;
  *target = static_cast<uint64_t>(base + offset);
  return true;
}

uint64_t DravoFile::PhysicalSize() const {
  // A block device's size is the device's (its st_size is 0).
  uint64_t size = 0;
  if (!handle_ || !SizeOfOpenFile(handle_.fd(), &size)) return 0;
  return size;
}

std::unique_ptr<DravoFile> NewImageContainer(const std::string& path) {
  std::string ext;
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    ext = path.substr(dot + 1);
  if (strcasecmp(ext.c_str(), "iso") == 0) return std::make_unique<DravoISOFile>();
  if (strcasecmp(ext.c_str(), "bin") == 0) return std::make_unique<DravoBINFile>();
  return std::make_unique<DravoCIFFile>();
}

}  // namespace dravo
