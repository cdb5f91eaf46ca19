// Thin, owning wrappers over POSIX file descriptors used by every container.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/types.h>

namespace dravo {

// An open file. Owns its descriptor; empty (false) when nothing is open.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { Close(); }

  explicit operator bool() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Closes the descriptor; true when it was open and closed cleanly.
  bool Close();

 private:
  int fd_ = -1;
};

enum SeekOrigin : int { kSeekBegin = 0, kSeekCurrent = 1, kSeekEnd = 2 };

// Opens by a C-style mode, compared without regard to case:
//   "wb"          read/write, created or truncated
//   "rb"          read only, must exist
//   "rb+", "a+"   read/write, must exist (nothing is appended for "a+")
// Any other mode, or a failed open, gives an empty handle.
FileHandle OpenFileByMode(const std::string& path, const std::string& mode);

// Moves the file pointer; 0 on success, 1 for an unknown origin or a failed move.
int SeekFile(FileHandle& handle, int64_t offset, int origin);
uint64_t TellFile(FileHandle& handle);
// Move size*count bytes at the current position. They return the bytes moved,
// which is less than asked at end of file or on an error (errno tells which).
size_t ReadFileBytes(void* buffer, size_t size, size_t count, FileHandle& handle);
size_t WriteFileBytes(const void* buffer, size_t size, size_t count, FileHandle& handle);

// Writes all n bytes to a raw descriptor; false on a short or failed write.
bool WriteAllTo(int fd, const void* data, size_t n);

// For a file written front to back that is flushed at its end: starts the
// write-back of each stretch once `stretch` bytes of it are written, so the
// disk works while the writer goes on and the flush finds little left.
// Only a hint to the kernel; a descriptor that takes none is left alone.
class WriteBehind {
 public:
  explicit WriteBehind(int fd, uint64_t stretch = uint64_t{8} << 20) : fd_(fd), stretch_(stretch) {}
  // The file is written up to `end` (its byte offset).
  void WrittenTo(uint64_t end);

 private:
  int fd_;
  uint64_t stretch_;
  uint64_t started_ = 0;
};

// Copies what is left of `in` (from its position) to `out` (at its
// position): in the kernel where it can, else through a buffer.
bool CopyFileContents(int in_fd, int out_fd);

// How a positioned copy ended.
enum class CopyEnd {
  kDone,         // all bytes copied
  kSourceEnded,  // the source ended first (errno 0)
  kReadFailed,   // reading the source failed; error holds errno
  kWriteFailed,  // writing the destination failed; error holds errno
};
struct RangeCopy {
  uint64_t copied = 0;
  CopyEnd end = CopyEnd::kDone;
  int error = 0;
  // CopyDataRuns: the range ended in a hole, left unwritten.
  bool ends_in_hole = false;
};

// Copies n bytes from `in_fd` at `in_offset` to `out_fd` at `out_offset`,
// moving neither file pointer. copy_file_range(2) moves them in the kernel;
// where it refuses the pair (EXDEV, EINVAL, ENOSYS, EOPNOTSUPP: another
// file system on an old kernel, a special file) the rest goes through a
// buffer with pread/pwrite. On any other error, or an early end, the rest is
// retried through the buffer too, which tells a failed read from a failed
// write and the real end of the source from a virtual file's.
RangeCopy CopyRange(int in_fd, uint64_t in_offset, int out_fd, uint64_t out_offset, uint64_t n);

// The first run of data of `fd` in [from, end), as lseek(2) SEEK_DATA and
// SEEK_HOLE tell: true with its bounds, false when the rest of the range
// is a hole. Where the file system cannot tell, or the file ends before
// `end`, the rest of the range counts as data (a copy of it then finds the
// early end).
bool NextDataRun(int fd, uint64_t from, uint64_t end, uint64_t* start, uint64_t* stop);

// CopyRange into a destination that reads as zeros wherever nothing is
// written (a new file, cut to its length afterwards): only the runs of
// data of the source are copied, so a sparse source stays sparse.
RangeCopy CopyDataRuns(int in_fd, uint64_t in_offset, int out_fd, uint64_t out_offset, uint64_t n);

// The in-kernel copy CopyRange calls, with the signature of
// copy_file_range(2). Tests put theirs in to force short copies, errors and
// the buffered path; null puts the system's back.
using KernelCopyFn = ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned);
void SetKernelCopyForTesting(KernelCopyFn fn);

// The size of an open regular file or block device: a device's st_size is
// 0, its size comes from the device (BLKGETSIZE64). False, with errno, for
// anything else (a FIFO, a character device) or a failed query.
bool SizeOfOpenFile(int fd, uint64_t* size);

// Advisory locks on a whole file: open file description locks
// (F_OFD_SETLK), which closing another descriptor of the same file keeps
// and which exclude each other within one process as between two. A shared
// lock needs a descriptor open for reading, an exclusive one a descriptor
// open for writing. 0, or the errno of the refusal: EAGAIN (or EACCES)
// while another holds a conflicting lock, ENOLCK where the file system
// offers no locks (some network file systems).
enum class FileLockMode { kUnlock, kShared, kExclusive };
int LockWholeFile(int fd, FileLockMode mode);
// True for a LockWholeFile error that means another holder.
inline bool LockHeldElsewhere(int error) {
  return error == EAGAIN || error == EACCES;
}
// The lock call LockWholeFile makes (fcntl with F_OFD_SETLK), returning 0
// or an errno. Tests put theirs in to act as a file system without locks;
// null puts the system's back.
using FileLockFn = int (*)(int fd, FileLockMode mode);
void SetFileLockForTesting(FileLockFn fn);

// Positioned transfers that leave the file pointer alone; same result rule.
size_t ReadAt(FileHandle& handle, void* buffer, size_t n, uint64_t offset);
size_t WriteAt(FileHandle& handle, const void* buffer, size_t n, uint64_t offset);

}  // namespace dravo
