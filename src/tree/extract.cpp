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

// Files this large are read one chunk ahead on a second thread while the
// previous chunk is written: the two copies (image to memory, memory to the
// new file) then run side by side.
constexpr uint64_t kPipelineBytes = 4 * DravoISONodeFile::kChunkBytes;

// Hands out the chunks of a file's extent in order: 64 sectors at a time,
// the last one as many sectors as the rest fills.
class ChunkReader {
 public:
  ChunkReader(DravoISOControl* control, uint32_t start, uint64_t length, bool ahead)
      : control_(control), sector_(start), left_(length) {
    if (ahead) worker_ = std::thread([this] { Run(); });
  }
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;
  ~ChunkReader() {
    if (!worker_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    worker_.join();
  }

  // The next chunk's sectors, or the read's error code.
  int Next(const uint8_t** data) {
    if (!worker_.joinable()) {
      int rc = ReadOne(slots_[0]);
      *data = slots_[0].bytes.data();
      return rc;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return filled_ > taken_; });
    Slot& slot = slots_[taken_ % 2];
    *data = slot.bytes.data();
    return slot.rc;
  }
  // The chunk from Next was used; its buffer may be filled again.
  void Done() {
    if (!worker_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++taken_;
    }
    changed_.notify_all();
  }

 private:
  struct Slot {
    std::vector<uint8_t> bytes;
    int rc = 0;
  };

  int ReadOne(Slot& slot) {
    const uint32_t bytes = left_ > DravoISONodeFile::kChunkBytes ? DravoISONodeFile::kChunkBytes
                                                                 : static_cast<uint32_t>(left_);
    const uint32_t sectors = (bytes + 2047) / 2048;
    slot.rc = control_->ReadSectorsToBuffer(sector_, sectors, slot.bytes);
    sector_ += sectors;
    left_ -= bytes;
    return slot.rc;
  }

  void Run() {
    for (uint64_t n = 0;; ++n) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || n < taken_ + 2; });
        if (stop_) return;
      }
      const int rc = ReadOne(slots_[n % 2]);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++filled_;
      }
      changed_.notify_all();
      if (rc != 0 || left_ == 0) return;
    }
  }

  DravoISOControl* control_;
  uint32_t sector_;
  uint64_t left_;
  Slot slots_[2];
  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t filled_ = 0;
  uint64_t taken_ = 0;
  bool stop_ = false;
};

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
  ChunkReader reader(control, start_sector_, data_length_, data_length_ >= kPipelineBytes);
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
