// Extraction of entries into a local folder. Every path is opened relative
// to its parent folder's descriptor and never through a symbolic link, so
// nothing lands outside the destination whatever the names in the image or
// what is already on disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "containers/file_io.h"
#include "engine/control.h"
#include "engine/errors.h"
#include "tree/directory.h"
#include "tree/file_entry.h"
#include "tree/read_ahead.h"

namespace dravo {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Copies a whole local file into `out`.
bool CopyFileData(int in, int out) {
  for (;;) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) return true;
    if (errno == EINTR) continue;
    break;  // not supported between these files: copy by hand
  }
  std::vector<uint8_t> buf(DravoISONodeFile::kChunkBytes);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!WriteAllTo(out, buf.data(), static_cast<size_t>(n))) return false;
  }
}

}  // namespace

int DravoISONodeFile::ExtractAt(int dest_fd, bool overwrite, ExtractProgress progress, void* user) {
  if (progress) progress(user, this, 0);
  if (!HasSafeName()) return kFailed;
  const char* target = name_.c_str();
  // Created only where nothing is; whatever exists (a link included) is
  // looked at, and replaced rather than written through.
  bool left_alone = false;
  auto create = [&]() -> int {
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(dest_fd, target, flags, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
    struct stat st;
    if (::fstatat(dest_fd, target, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) return -1;
    if (!overwrite) {
      left_alone = true;
      return -1;
    }
    if (::unlinkat(dest_fd, target, 0) != 0) return -1;
    return ::openat(dest_fd, target, flags, 0666);
  };
  if (FromLocalFile()) {
    Fd out(create());
    if (left_alone) return kOk;
    if (out.get() < 0) return kFailed;
    if (progress) progress(user, this, data_length_);
    Fd in(::open(local_path().c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0 || !CopyFileData(in.get(), out.get())) return kFailed;
    struct stat src;
    if (::fstat(in.get(), &src) == 0) {
      const struct timespec times[2] = {src.st_atim, src.st_mtim};
      ::futimens(out.get(), times);
    }
    return kOk;
  }
  Fd out(create());
  if (left_alone) return kOk;
  if (out.get() < 0) return kFailed;
  DravoISOControl* control = this->control();
  const uint32_t first_sector = start_sector_;
  ReadAhead reader(
      data_length_, kChunkBytes,
      [control, first_sector](uint64_t offset, size_t bytes, std::vector<uint8_t>& buf) {
        return control->ReadSectorsToBuffer(first_sector + static_cast<uint32_t>(offset / 2048),
                                            static_cast<uint32_t>((bytes + 2047) / 2048), buf);
      });
  uint64_t done = 0;
  bool first = true;
  do {
    const uint64_t left = data_length_ - done;
    const uint32_t bytes = left > kChunkBytes ? kChunkBytes : static_cast<uint32_t>(left);
    const uint8_t* data = nullptr;
    if (int rc = reader.Next(&data); rc != 0) return rc;
    const uint32_t skip = first ? (ext_attr_length_ < bytes ? ext_attr_length_ : bytes) : 0;
    if (!WriteAllTo(out.get(), data + skip, bytes - skip)) return kFailed;
    reader.Done();
    first = false;
    done += bytes;
    if (progress) progress(user, this, done);
    if (control->cancel_requested.load(std::memory_order_relaxed)) return kOk;
  } while (done < data_length_);
  const int64_t t = ModificationTime();
  const struct timespec times[2] = {{t, 0}, {t, 0}};
  ::futimens(out.get(), times);
  return kOk;
}

int DravoISONodeTree::ExtractAt(int dest_fd, bool overwrite, ExtractProgress progress, void* user) {
  if (progress) progress(user, this, 0);
  int dir_fd = dest_fd;
  Fd owned(-1);
  if (parent_ != nullptr) {
    if (!HasSafeName()) return kFailed;
    const char* target = name_.c_str();
    struct stat st;
    if (::fstatat(dest_fd, target, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!S_ISDIR(st.st_mode)) return kFailed;  // a file, or a link: never followed
    } else if (::mkdirat(dest_fd, target, 0777) != 0) {
      return kFailed;
    }
    owned.Reset(::openat(dest_fd, target, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (owned.get() < 0) return kFailed;
    dir_fd = owned.get();
  }
  int rc = kOk;
  for (DravoISONodeObject* child : children_) {
    if (control_->cancel_requested.load(std::memory_order_relaxed)) break;
    rc = child->ExtractAt(dir_fd, overwrite, progress, user);
    if (rc != kOk) break;
  }
  return rc;
}

}  // namespace dravo
