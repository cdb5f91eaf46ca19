/*
 * Wraps POSIX descriptors for whole-file and positioned I/O. FileHandle owns one descriptor, and
 * OpenFileByMode turns fopen-style modes into open flags. The read and write helpers go through
 * Transfer, which splits big requests, retries interrupts and uses errno to tell end of file from
 * failure. CopyRange copies with copy_file_range and lets a buffer finish the job, while
 * CopyDataRuns steps around holes before calling it. The kernel copy and the lock call are atomic
 * function pointers that tests may replace.
 */
#include "base/file_io.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace dravo {

// Closes the descriptor this handle held, then takes the other's and leaves the other at -1 so the
// two never share one. The self check keeps a self-move from closing the descriptor it would keep.
FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool FileHandle::Close() {
  // Returns false when nothing is open. fd_ becomes -1 even when close fails, so a failed close is
  // never retried on a number the system may have reused.
  if (fd_ < 0) return false;
  int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0;
}

FileHandle OpenFileByMode(const std::string& path, const std::string& mode) {
  int flags;
  // Modes compare case-insensitively. "wb" also allows reading, and "rb+" and "a+" both open an
  // existing file read-write without creating or appending. Any other mode gives an invalid
  // handle.
  if (strcasecmp(mode.c_str(), "wb") == 0) {
    flags = O_RDWR | O_CREAT | O_TRUNC;
  } else if (strcasecmp(mode.c_str(), "rb") == 0) {
    flags = O_RDONLY;
  } else if (strcasecmp(mode.c_str(), "rb+") == 0 || strcasecmp(mode.c_str(), "a+") == 0) {
    flags = O_RDWR;
  } else {
    return FileHandle();
  }
  if (path.empty()) return FileHandle();
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return FileHandle(fd);
}

int SeekFile(FileHandle& handle, int64_t offset, int origin) {
  int whence;
  switch (origin) {
    case kSeekBegin:
      whence = SEEK_SET;
      break;
    case kSeekCurrent:
      whence = SEEK_CUR;
      break;
    case kSeekEnd:
      whence = SEEK_END;
      break;
    default:
      // Returns 0 on success and 1 on any failure, including an unknown origin or a closed handle.
      return 1;
  }
  if (!handle) return 1;
  return ::lseek(handle.fd(), static_cast<off_t>(offset), whence) < 0 ? 1 : 0;
}

uint64_t TellFile(FileHandle& handle) {
  // A closed handle and a failed lseek both report 0, the same as the start of the file.
  if (!handle) return 0;
  off_t pos = ::lseek(handle.fd(), 0, SEEK_CUR);
  return pos < 0 ? 0 : static_cast<uint64_t>(pos);
}

namespace {

// Large transfers are split: Linux moves at most about 2 GiB per call.
constexpr size_t kMaxChunk = size_t{1} << 30;

// Calls op until n bytes have moved, at most kMaxChunk per call, so 3 GiB becomes three 1 GiB
// requests. It returns the bytes done; after a short count, errno is 0 at end of file and holds
// the failing call's code otherwise.
template <typename Op>
size_t Transfer(size_t n, Op op) {
  size_t done = 0;
  while (done < n) {
    size_t want = n - done < kMaxChunk ? n - done : kMaxChunk;
    ssize_t got = op(done, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (got == 0) {
      errno = 0;  // end of file, not an error
      break;
    }
    done += static_cast<size_t>(got);
  }
  return done;
}

bool Multiply(size_t size, size_t count, size_t* out) {
  return !__builtin_mul_overflow(size, count, out);
}

}  // namespace

// Returns a byte count, not a count of items. It returns 0 when size times count overflows.
size_t ReadFileBytes(void* buffer, size_t size, size_t count, FileHandle& handle) {
  size_t n;
  if (!handle || !Multiply(size, count, &n)) return 0;
  auto* p = static_cast<char*>(buffer);
  return Transfer(n, [&](size_t done, size_t want) { return ::read(handle.fd(), p + done, want); });
}

size_t WriteFileBytes(const void* buffer, size_t size, size_t count, FileHandle& handle) {
  size_t n;
  if (!handle || !Multiply(size, count, &n)) return 0;
  auto* p = static_cast<const char*>(buffer);
  return Transfer(n,
                  [&](size_t done, size_t want) { return ::write(handle.fd(), p + done, want); });
}

bool WriteAllTo(int fd, const void* data, size_t n) {
  auto* p = static_cast<const char*>(data);
  return Transfer(n, [&](size_t done, size_t want) { return ::write(fd, p + done, want); }) == n;
}

// Starts writeback of the bytes written since started_ once at least stretch_ of them have piled
// up. A descriptor that refuses sync_file_range is dropped, so later calls do nothing.
void WriteBehind::WrittenTo(uint64_t end) {
  if (fd_ < 0 || end < started_ + stretch_) return;
  if (::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(end - started_),
                        SYNC_FILE_RANGE_WRITE) != 0)
    fd_ = -1;  // a pipe or a device: nothing to start
  started_ = end;
}

// Both loops use the descriptors' own file positions, so when copy_file_range fails partway, the
// buffered loop resumes where the kernel stopped.
bool CopyFileContents(int in_fd, int out_fd) {
  for (;;) {
    ssize_t n = ::copy_file_range(in_fd, nullptr, out_fd, nullptr, size_t{1} << 30, 0);
    if (n > 0) continue;
    if (n == 0) return true;
    if (errno == EINTR) continue;
    break;  // not supported between these files: copy by hand
  }
  std::vector<char> buf(size_t{1} << 17);
  for (;;) {
    ssize_t n = ::read(in_fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!WriteAllTo(out_fd, buf.data(), static_cast<size_t>(n))) return false;
  }
}

namespace {

ssize_t SystemCopy(int in_fd, off_t* in_off, int out_fd, off_t* out_off, size_t n, unsigned f) {
  return ::copy_file_range(in_fd, in_off, out_fd, out_off, n, f);
}

std::atomic<KernelCopyFn> kernel_copy{&SystemCopy};

// The buffered half of CopyRange: whatever is left of `copy`'s n bytes.
void CopyThroughBuffer(int in_fd, uint64_t in_offset, int out_fd, uint64_t out_offset, uint64_t n,
                       RangeCopy& copy) {
  // The buffer is at most 1 MiB and no larger than what is left, so 300 KiB left gives a 300 KiB
  // buffer.
  constexpr size_t kBufferBytes = size_t{1} << 20;
  std::vector<char> buf(n - copy.copied < kBufferBytes ? n - copy.copied : kBufferBytes);
  while (copy.copied < n) {
    const size_t want = n - copy.copied < buf.size() ? n - copy.copied : buf.size();
    const off_t at = static_cast<off_t>(in_offset + copy.copied);
    const size_t got = Transfer(want, [&](size_t done, size_t ask) {
      return ::pread(in_fd, buf.data() + done, ask, at + done);
    });
    // A read error is recorded, but the bytes read before it are still written below, so copied
    // counts them.
    if (got < want && errno != 0) {
      copy.end = CopyEnd::kReadFailed;
      copy.error = errno;
    }
    const off_t to = static_cast<off_t>(out_offset + copy.copied);
    const size_t put = Transfer(got, [&](size_t done, size_t ask) {
      return ::pwrite(out_fd, buf.data() + done, ask, to + done);
    });
    copy.copied += put;
    if (put < got) {
      copy.end = CopyEnd::kWriteFailed;
      copy.error = errno == 0 ? EIO : errno;
      return;
    }
    if (got < want) {
      // A short read with errno 0 is the source's end. It becomes kSourceEnded unless a read error
      // was already recorded.
      if (copy.end == CopyEnd::kDone) copy.end = CopyEnd::kSourceEnded;
      return;
    }
  }
}

}  // namespace

void SetKernelCopyForTesting(KernelCopyFn fn) {
  kernel_copy.store(fn ? fn : &SystemCopy);
}

// Uses explicit offsets, so neither file's position moves. The kernel copies as much as it will,
// and whatever remains goes through the buffer.
RangeCopy CopyRange(int in_fd, uint64_t in_offset, int out_fd, uint64_t out_offset, uint64_t n) {
  RangeCopy copy;
  const KernelCopyFn kernel = kernel_copy.load();
  while (copy.copied < n) {
    off_t in_at = static_cast<off_t>(in_offset + copy.copied);
    off_t out_at = static_cast<off_t>(out_offset + copy.copied);
    const uint64_t left = n - copy.copied;
    const ssize_t got =
        kernel(in_fd, &in_at, out_fd, &out_at, left < kMaxChunk ? left : kMaxChunk, 0);
    if (got > 0) {
      copy.copied += static_cast<uint64_t>(got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // The kernel refuses the pair (EXDEV, EINVAL, ENOSYS, EOPNOTSUPP), hit
    // an error, or saw an end (some virtual files report none to it): the
    // buffer finishes the job, finds the real end, or says which side failed.
    break;
  }
  if (copy.copied < n) CopyThroughBuffer(in_fd, in_offset, out_fd, out_offset, n, copy);
  return copy;
}

size_t ReadAt(FileHandle& handle, void* buffer, size_t n, uint64_t offset) {
  if (!handle) return 0;
  auto* p = static_cast<char*>(buffer);
  return Transfer(n, [&](size_t done, size_t want) {
    return ::pread(handle.fd(), p + done, want, static_cast<off_t>(offset + done));
  });
}

size_t WriteAt(FileHandle& handle, const void* buffer, size_t n, uint64_t offset) {
  if (!handle) return 0;
  auto* p = static_cast<const char*>(buffer);
  return Transfer(n, [&](size_t done, size_t want) {
    return ::pwrite(handle.fd(), p + done, want, static_cast<off_t>(offset + done));
  });
}

// Finds the first data run in [from, end). It returns false when that range is all hole, and
// otherwise returns true with the run in [start, stop). A failed or distant SEEK_HOLE leaves stop
// at end.
bool NextDataRun(int fd, uint64_t from, uint64_t end, uint64_t* start, uint64_t* stop) {
  *start = from;
  *stop = end;
  // A file with a block for every byte has no holes to look for. Asking
  // anyway is not free: tmpfs answers SEEK_HOLE by walking the pages from
  // `from` to the next hole, which for a whole image is its end, once per
  // file copied out of it.
  struct stat st;
  const bool known = ::fstat(fd, &st) == 0;
  // Fully allocated files skip the probing. For example, a 1 MiB file with 2048 blocks of 512
  // bytes gives 1048576 >= 1048576, so the whole range is reported as data.
  if (known && S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_blocks) * 512 >= static_cast<uint64_t>(st.st_size))
    return true;
  const off_t data = ::lseek(fd, static_cast<off_t>(from), SEEK_DATA);
  // Other failures, such as no SEEK_DATA support or a file shorter than end, report the whole
  // range as data and leave the copy to find the real end.
  if (data < 0) {
    // ENXIO: no data from `from` on, a hole to the end if the file reaches it.
    return !(errno == ENXIO && known && static_cast<uint64_t>(st.st_size) >= end);
  }
  if (static_cast<uint64_t>(data) >= end) return false;
  const off_t hole = ::lseek(fd, data, SEEK_HOLE);
  *start = static_cast<uint64_t>(data);
  if (hole > data && static_cast<uint64_t>(hole) < end) *stop = static_cast<uint64_t>(hole);
  return true;
}

// Copies only data runs, each placed at the same distance from out_offset, and leaves the output
// unwritten over holes. With n = 10 MiB and data at [0, 4 MiB) and [8, 10 MiB), two copies run and
// copied ends at 10 MiB. A trailing hole sets ends_in_hole instead.
RangeCopy CopyDataRuns(int in_fd, uint64_t in_offset, int out_fd, uint64_t out_offset, uint64_t n) {
  RangeCopy total;
  const uint64_t end = in_offset + n;
  uint64_t start = 0, stop = 0;
  for (uint64_t from = in_offset; from < end; from = stop) {
    if (!NextDataRun(in_fd, from, end, &start, &stop)) {
      total.ends_in_hole = true;
      break;
    }
    const RangeCopy run =
        CopyRange(in_fd, start, out_fd, out_offset + (start - in_offset), stop - start);
    // Skipped holes count as copied, so a failing run reports how far from in_offset it got.
    total.copied = start - in_offset + run.copied;
    if (run.end != CopyEnd::kDone) {
      total.end = run.end;
      total.error = run.error;
      return total;
    }
  }
  total.copied = n;
  return total;
}

// Regular files report st_size and block devices their size in bytes. Anything else fails with
// EINVAL.
bool SizeOfOpenFile(int fd, uint64_t* size) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  if (S_ISREG(st.st_mode)) {
    *size = static_cast<uint64_t>(st.st_size);
    return true;
  }
  if (!S_ISBLK(st.st_mode)) {
    errno = EINVAL;
    return false;
  }
  uint64_t bytes = 0;
  if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) return false;
  *size = bytes;
  return true;
}

namespace {

// The lock belongs to the open file description, not the process, and the zeroed l_start and l_len
// cover the whole file. F_OFD_SETLK never waits: a lock held elsewhere returns its errno at once.
int SystemLock(int fd, FileLockMode mode) {
  struct flock lock {};
  lock.l_type = mode == FileLockMode::kExclusive ? F_WRLCK
                : mode == FileLockMode::kShared  ? F_RDLCK
                                                 : F_UNLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

std::atomic<FileLockFn> file_lock{&SystemLock};

}  // namespace

int LockWholeFile(int fd, FileLockMode mode) {
  return file_lock.load()(fd, mode);
}

void SetFileLockForTesting(FileLockFn fn) {
  file_lock.store(fn ? fn : &SystemLock);
}

}  // namespace dravo
