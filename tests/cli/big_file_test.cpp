// Files of 4 GiB and more, end to end through dravoiso-cli: written as
// several sections (ECMA-119 6.5.1) that other readers list and extract,
// and read back from an ISO 9660 level 3 image made by xorriso. The files
// are sparse, and so are the images and extracted files: the writer and
// the extraction leave the holes of a sparse source unwritten; xorriso's
// image goes through dd conv=sparse. Each big file is removed as soon as
// it was compared.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace dravo {
namespace {

namespace fs = std::filesystem;
using test::Capture;
using test::Cli;
using test::Quote;

constexpr uint64_t kGiB = uint64_t{1} << 30;

// A sparse file of `size` bytes with marks at its start, on both sides of
// 4 GiB and at its end, where a cut or a misplaced section would show.
void MakeSparse(const std::string& path, uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  auto mark = [&](uint64_t at, const std::string& text) {
    ASSERT_EQ(::pwrite(fd, text.data(), text.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(text.size()));
  };
  mark(0, "first bytes");
  mark(4 * kGiB - 1, "A");
  mark(4 * kGiB, "B");
  mark(size - 4, "last");
  ::close(fd);
}

// Byte for byte, as cmp, but stepping over what is a hole in both files
// (holes read as zeros), which cmp would read through at length.
bool Same(const std::string& a, const std::string& b) {
  const int fa = ::open(a.c_str(), O_RDONLY), fb = ::open(b.c_str(), O_RDONLY);
  struct stat sa, sb;
  bool same = fa >= 0 && fb >= 0 && ::fstat(fa, &sa) == 0 && ::fstat(fb, &sb) == 0 &&
              sa.st_size == sb.st_size;
  auto next_data = [](int fd, off_t from, off_t size) {
    const off_t at = ::lseek(fd, from, SEEK_DATA);
    return at < 0 ? (errno == ENXIO ? size : from) : at;
  };
  std::vector<char> ba(1 << 20), bb(1 << 20);
  for (off_t pos = 0; same && pos < sa.st_size;) {
    const off_t data = std::min(next_data(fa, pos, sa.st_size), next_data(fb, pos, sa.st_size));
    if (data > pos) {
      pos = data;
      continue;
    }
    const size_t n = static_cast<size_t>(std::min<off_t>(ba.size(), sa.st_size - pos));
    same = ::pread(fa, ba.data(), n, pos) == static_cast<ssize_t>(n) &&
           ::pread(fb, bb.data(), n, pos) == static_cast<ssize_t>(n) &&
           std::memcmp(ba.data(), bb.data(), n) == 0;
    pos += static_cast<off_t>(n);
  }
  if (fa >= 0) ::close(fa);
  if (fb >= 0) ::close(fb);
  return same;
}

// The line of `listing` that names `name`.
std::string LineOf(const std::string& listing, const std::string& name) {
  size_t at = listing.find(name);
  if (at == std::string::npos) return "(no " + name + " in:\n" + listing + ")";
  const size_t start = listing.rfind('\n', at) == std::string::npos ? 0 : listing.rfind('\n', at);
  return listing.substr(start, listing.find('\n', at) - start);
}

uint64_t ListedSize(const std::string& image, const std::string& path) {
  const std::string json = Capture(Quote(Cli()) + " ls " + Quote(image) + " --json", nullptr);
  const size_t at = json.find("\"path\": \"" + path + "\"");
  const size_t size = json.find("\"size\": ", at);
  if (at == std::string::npos || size == std::string::npos) return 0;
  return std::stoull(json.substr(size + 8));
}

// The file and its neighbour come out of `image` as they went in.
void ExpectExtracted(const std::string& image, const std::string& src, const std::string& out) {
  fs::create_directories(out);
  ASSERT_EQ(test::Run(Quote(Cli()) + " extract " + Quote(image) + " -o " + Quote(out)), 0);
  EXPECT_TRUE(Same(src + "/big.bin", out + "/big.bin"));
  EXPECT_TRUE(Same(src + "/small.txt", out + "/small.txt"));
  fs::remove_all(out);
}

// Another reader's copy of the file (xorriso, writing holes for zeros).
void ExpectXorrisoExtracts(const std::string& image, const std::string& src,
                           const std::string& out) {
  ASSERT_EQ(test::Run("xorriso -osirrox on:sparse=1m -indev " + Quote(image) +
                      " -extract /big.bin " + Quote(out) + " >/dev/null 2>&1"),
            0);
  EXPECT_TRUE(Same(src + "/big.bin", out));
  fs::remove(out);
}

void ExpectXorrisoSize(const std::string& image, uint64_t size) {
  const std::string listing =
      Capture("xorriso -indev " + Quote(image) + " -find / -exec lsdl 2>/dev/null", nullptr);
  EXPECT_NE(LineOf(listing, "big.bin").find(" " + std::to_string(size) + " "), std::string::npos)
      << listing;
}

TEST(BigFile, FromDiskIsWrittenInSectionsOthersRead) {
  if (!test::HaveTool("xorriso") || !test::HaveTool("bsdtar") || !test::HaveTool("isoinfo"))
    GTEST_SKIP() << "xorriso, bsdtar and isoinfo are needed";
  test::TempDir dir;
  const std::string src = dir / "src", image = dir / "out.iso";
  fs::create_directories(src);
  const uint64_t size = 5 * kGiB;
  MakeSparse(src + "/big.bin", size);
  test::WriteText(src + "/small.txt", "small");
  ASSERT_EQ(test::Run(Quote(Cli()) + " build -o " + Quote(image) + " " + Quote(src + "/")), 0);

  // Sections of 4 GiB less one sector, then the rest, in both trees.
  for (const char* tree : {"", "-J "}) {
    SCOPED_TRACE(tree);
    const std::string listing =
        Capture(std::string("isoinfo ") + tree + "-l -i " + Quote(image), nullptr);
    EXPECT_NE(listing.find(" 4294965248 "), std::string::npos) << listing;
    EXPECT_NE(listing.find(" 1073743872 "), std::string::npos) << listing;
  }
  ExpectXorrisoSize(image, size);
  const std::string bsdtar = Capture("bsdtar -tvf " + Quote(image), nullptr);
  EXPECT_NE(LineOf(bsdtar, "big.bin").find(" 5368709120 "), std::string::npos) << bsdtar;
  EXPECT_EQ(ListedSize(image, "/big.bin"), size);
  ExpectXorrisoExtracts(image, src, dir / "xorriso.bin");
  ExpectExtracted(image, src, dir / "out");
}

TEST(BigFile, LevelThreeImageOpensExtractsAndSaves) {
  if (!test::HaveTool("xorriso") || !test::HaveTool("bsdtar"))
    GTEST_SKIP() << "xorriso and bsdtar are needed";
  test::TempDir dir;
  const std::string src = dir / "src", image = dir / "level3.iso";
  fs::create_directories(src);
  const uint64_t size = 4 * kGiB + 4096;
  MakeSparse(src + "/big.bin", size);
  test::WriteText(src + "/small.txt", "small");
  // Through dd, which seeks over blocks of zeros: the image is sparse (a
  // broken pipe shows in the listing below).
  ASSERT_EQ(test::Run("xorriso -as mkisofs -quiet -iso-level 3 -J -o - " + Quote(src) +
                      " 2>/dev/null | dd of=" + Quote(image) + " bs=1M conv=sparse status=none"),
            0);

  EXPECT_EQ(ListedSize(image, "/big.bin"), size);
  const std::string info = Capture(Quote(Cli()) + " info " + Quote(image), nullptr);
  EXPECT_NE(info.find("multi_extent_files: 1\n"), std::string::npos) << info;
  ExpectExtracted(image, src, dir / "out");

  const std::string saved = dir / "saved.iso";
  ASSERT_EQ(
      test::Run(Quote(Cli()) + " edit " + Quote(image) + " --mkdir /NEW --save-as " + Quote(saved)),
      0);
  ExpectXorrisoSize(saved, size);
  ExpectXorrisoExtracts(saved, src, dir / "xorriso.bin");
  fs::remove(saved);

  ASSERT_EQ(test::Run(Quote(Cli()) + " edit " + Quote(image) + " --mkdir /NEW --save"), 0);
  ExpectXorrisoSize(image, size);
  EXPECT_EQ(ListedSize(image, "/big.bin"), size);
  ExpectExtracted(image, src, dir / "out");
}

}  // namespace
}  // namespace dravo
