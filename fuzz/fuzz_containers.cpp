// Opens arbitrary bytes as every container kind and reads sectors through
// each one that accepts them; also runs the Joliet text conversions.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "containers/bin_file.h"
#include "containers/cif_file.h"
#include "containers/iso_file.h"

namespace {

void Exercise(dravo::DravoFile& file, const std::string& path, const uint8_t* data, size_t size) {
  if (!file.Open(path, "rb")) return;
  std::vector<uint8_t> buf(8 * dravo::kSectorSize);
  const uint64_t sectors = file.file_size() / dravo::kSectorSize;
  // Whole runs from sector 16, then odd-sized reads at odd places chosen by
  // the input's first bytes.
  file.Seek(16 * dravo::kSectorSize, dravo::kSeekBegin);
  for (uint64_t s = 16; s < sectors && s < 64; s += 8) file.Read(buf.data(), buf.size());
  for (size_t i = 0; i + 4 <= size && i < 32; i += 4) {
    int64_t pos = (static_cast<int64_t>(data[i]) << 12) | (data[i + 1] << 4);
    size_t len = (static_cast<size_t>(data[i + 2]) << 5 | data[i + 3]) % buf.size();
    file.Seek(pos, data[i] % 3);
    file.Read(buf.data(), len);
    file.Tell();
  }
  file.Seek(-1, dravo::kSeekEnd);
  file.Read(buf.data(), 1);
  file.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = ::memfd_create("image", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) {
    ::close(fd);
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  {
    dravo::DravoISOFile iso;
    Exercise(iso, path, data, size);
    dravo::DravoBINFile bin;
    Exercise(bin, path, data, size);
    dravo::DravoCIFFile cif;
    Exercise(cif, path, data, size);
  }
  ::close(fd);

  std::string_view text(reinterpret_cast<const char*>(data), size < 4096 ? size : 4096);
  std::string ucs2 = dravo::AnsiToUcs2Be(text);
  std::string back = dravo::Ucs2BeToAnsi(ucs2);
  if (back.size() > dravo::kMaxTextLength) __builtin_trap();
  dravo::Ucs2BeToAnsi(text);
  return 0;
}
