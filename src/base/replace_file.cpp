#include "base/replace_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/errors.h"
#include "base/failure_detail.h"

namespace dravo {

namespace {

// The registry of live temporary files. A slot is free (0), being filled
// (1) or live (2); the signal handler only reads live slots, and the
// atomics are lock-free, so it may run at any point of a registration.
constexpr int kSlots = 32;
struct Slot {
  std::atomic<int> state{0};
  char path[PATH_MAX];
};
Slot g_slots[kSlots];
static_assert(std::atomic<int>::is_always_lock_free);

void OnFatalSignal(int sig) {
  const int saved = errno;
  RemoveTemporaryFiles();
  // End the process as the signal would have without us.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  errno = saved;
  ::raise(sig);
}

// Installs the cleanup for each signal still at its default action: a
// program that handles or ignores one itself (nohup, a cancel flag) keeps
// its own behaviour.
void InstallSignalCleanup() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction sa {};
    sa.sa_handler = OnFatalSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The path with symbolic links in its last component followed, also to a
// file that does not exist yet; empty with errno ELOOP for a loop.
std::string FollowLinks(const std::string& path) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {  // MAXSYMLINKS of Linux
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::string link(PATH_MAX, '\0');
    const ssize_t n = ::readlink(p.c_str(), link.data(), link.size());
    if (n <= 0) return p;
    link.resize(static_cast<size_t>(n));
    p = link[0] == '/' ? link : FolderOf(p) + "/" + link;
  }
  errno = ELOOP;
  return std::string();
}

// Makes a rename or a new name durable (POSIX leaves a folder's entries to
// an fsync of the folder). Some file systems refuse it; nothing is lost then
// that the rename did not already promise.
void SyncFolder(const std::string& file) {
  const int fd = ::open(FolderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The temporary file's path beside `path`: its name with ".dravo-XXXXXX"
// after it, the name cut (at a UTF-8 character boundary) where the two
// would pass the longest name the folder takes, so any name the folder
// accepts can be written.
std::string TemporaryPathBeside(const std::string& path) {
  static constexpr char kSuffix[] = ".dravo-XXXXXX";
  constexpr size_t kSuffixLength = sizeof kSuffix - 1;
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const long folder_max = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  const size_t name_max = folder_max > 0 ? static_cast<size_t>(folder_max) : NAME_MAX;
  const size_t keep = name_max > kSuffixLength ? name_max - kSuffixLength : 0;
  if (name.size() > keep) {
    size_t cut = keep;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return folder + name + kSuffix;
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

int RegisterTemporaryFile(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (!g_slots[i].state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
    g_slots[i].state.store(2);
    InstallSignalCleanup();
    return i;
  }
  return -1;
}

void UnregisterTemporaryFile(int slot) {
  if (slot >= 0 && slot < kSlots) g_slots[slot].state.store(0);
}

void RemoveTemporaryFiles() {
  for (Slot& s : g_slots)
    if (s.state.load() == 2) ::unlink(s.path);
}

bool IsSameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (a.empty() || b.empty() || ::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
    return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool OutputIsAnInput(const std::string& output, std::initializer_list<std::string> inputs) {
  for (const std::string& input : inputs) {
    if (!IsSameFile(output, input)) continue;
    SetFailureDetail(output, 0);
    return true;
  }
  return false;
}

bool ReplacingOutput::Open(const std::string& target, TargetLock lock) {
  Abandon();
  target_ = target;
  error_ = 0;
  locked_out_ = false;
  auto fail = [&](int error) {
    SetFailureDetail(target_, error);
    error_ = error;
    errno = error;
    return false;
  };
  if (target.empty()) return fail(ENOENT);
  resolved_ = FollowLinks(target);
  if (resolved_.empty()) return fail(errno);
  struct stat st;
  const bool exists = ::stat(resolved_.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    // A device, a FIFO or a folder: written in place or refused by open.
    file_ = OpenFileByMode(resolved_, "wb");
    if (!file_) return fail(errno);
    writing_ = resolved_;
    replacing_ = false;
    return true;
  }
  if (exists && lock == TargetLock::kTake) {
    // Exclusive where the file can be opened for writing; a file that can
    // only be read gets a shared lock, which still keeps out a writer in
    // place. One that cannot be opened at all is not locked.
    bool writable = true;
    FileHandle held(::open(resolved_.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!held) {
      writable = false;
      held = FileHandle(::open(resolved_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    }
    if (held) {
      const int error =
          LockWholeFile(held.fd(), writable ? FileLockMode::kExclusive : FileLockMode::kShared);
      if (LockHeldElsewhere(error)) {
        fail(EAGAIN);
        locked_out_ = true;
        SetFailureText(target_ + ": locked by another program");
        return false;
      }
      // Without locks on the file system (ENOLCK) nobody can hold one.
      if (error != 0 && error != ENOLCK) return fail(error);
      if (error == 0) target_lock_ = std::move(held);
    }
  }
  std::string temp = TemporaryPathBeside(resolved_);
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    target_lock_.Close();
    return fail(error);
  }
  file_ = FileHandle(fd);
  writing_ = temp;
  replacing_ = true;
  registry_slot_ = RegisterTemporaryFile(temp);
  // mkstemp makes 0600, which keeps the half-written file private; the
  // commit gives it the replaced file's owner and mode, or what open(2)
  // would give a new file.
  keep_attributes_ = exists;
  target_uid_ = st.st_uid;
  target_gid_ = st.st_gid;
  target_mode_ = exists ? st.st_mode & 07777 : 0666 & ~CurrentUmask();
  return true;
}

bool ReplacingOutput::Commit() {
  if (!file_) {
    SetFailureDetail(target_, EBADF);
    error_ = EBADF;
    errno = EBADF;
    return false;
  }
  if (!replacing_) {
    if (file_.Close()) return true;
    const int error = errno;
    SetFailureDetail(target_, error);
    error_ = error;
    errno = error;
    return false;
  }
  // After the writes, which clear set-user-ID bits (write(2)); the owner
  // before the mode, as chown(2) clears them too. Only root may give a
  // file away; others keep their own.
  if (keep_attributes_ && (target_uid_ != ::geteuid() || target_gid_ != ::getegid()))
    (void)::fchown(file_.fd(), target_uid_, target_gid_);
  ::fchmod(file_.fd(), target_mode_);
  int error = 0;
  if (::fsync(file_.fd()) != 0 || !file_.Close()) {
    error = errno;
  } else {
    SyncFolder(resolved_);
    if (::rename(writing_.c_str(), resolved_.c_str()) != 0)
      error = errno;
    else
      SyncFolder(resolved_);
  }
  if (error != 0) {
    Abandon();
    SetFailureDetail(target_, error);
    error_ = error;
    errno = error;
    return false;
  }
  UnregisterTemporaryFile(registry_slot_);
  registry_slot_ = -1;
  writing_ = resolved_;
  replacing_ = false;
  // The replaced file is gone from the folder: its lock goes with it.
  target_lock_.Close();
  return true;
}

void ReplacingOutput::Abandon() {
  file_.Close();
  if (replacing_) {
    ::unlink(writing_.c_str());
    UnregisterTemporaryFile(registry_slot_);
    registry_slot_ = -1;
    replacing_ = false;
  }
  target_lock_.Close();
  writing_.clear();
}

int ReplacingOutput::ErrorCode() const {
  if (locked_out_) return kImageInUse;
  return error_ == ENOSPC || error_ == EDQUOT ? kNoDiskSpace : kWriteFailed;
}

}  // namespace dravo
