#include "base/temp_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace dravo {

namespace {

std::string TempRoot() {
  const char* env = std::getenv("TMPDIR");
  std::string root = (env != nullptr && *env != '\0') ? env : "/tmp";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

// 100-ns intervals since 1601-01-01 UTC, the clock the folder names count in.
uint64_t NowFileTime() {
  using namespace std::chrono;
  auto ticks = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
  return static_cast<uint64_t>(ticks) + 116444736000000000ULL;
}

}  // namespace

std::string MakeTempFolder() {
  const std::string root = TempRoot();
  uint64_t stamp = NowFileTime();
  for (int attempt = 0; attempt < 10; ++attempt, ++stamp) {
    char name[32];
    std::snprintf(name, sizeof name, "DravoISO_%08X%08X", static_cast<unsigned>(stamp >> 32),
                  static_cast<unsigned>(stamp & 0xFFFFFFFFu));
    std::string path = root + "/" + name;
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) break;
  }
  return std::string();
}

namespace {

// Empties the directory open as dir_fd (which it closes). Entries are reached
// relative to their parent's descriptor, so a link swapped in on the way is
// removed, not followed.
void EmptyDirectory(int dir_fd) {
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    ::close(dir_fd);
    return;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  for (const std::string& name : names) {
    struct stat st;
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // A read-only folder must be made writable before its entries go.
      if ((st.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmodat(dir_fd, name.c_str(), st.st_mode | S_IRWXU, 0);
      int child = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) EmptyDirectory(child);
      ::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR);
    } else {
      ::unlinkat(dir_fd, name.c_str(), 0);
    }
  }
  ::closedir(dir);
}

}  // namespace

int DeleteFolderTree(const std::string& path) {
  if (path.empty()) return 1;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 1;
  if ((st.st_mode & S_IRWXU) != S_IRWXU) ::chmod(path.c_str(), st.st_mode | S_IRWXU);
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) EmptyDirectory(fd);
  return ::rmdir(path.c_str()) == 0 ? 0 : 1;
}
}  // namespace dravo
