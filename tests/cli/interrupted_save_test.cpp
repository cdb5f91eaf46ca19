// In-place saves that change the length of the volume descriptor set,
// killed at each of their writes: the image must then read as the old one
// or the new one, never a mix, and its ISO 9660 hierarchy, read on its own,
// must be whole too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "support/fixtures.h"

namespace dravo {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Quote;

using test::Cli;

std::string Digest(const Bytes& b) {
  return std::to_string(std::hash<std::string>()(std::string(b.begin(), b.end())));
}

// What a reader sees of an image: the listing, the Joliet flag, the boot
// image and every file's bytes (exit statuses included, so a broken image
// shows).
std::string View(const std::string& image, const test::TempDir& dir) {
  const std::string cli = Quote(Cli());
  int status = 0;
  std::string view = test::Capture(cli + " ls -R " + Quote(image) + " 2>&1", &status);
  view += "ls exit " + std::to_string(status) + "\n";
  std::string info = test::Capture(cli + " info --json " + Quote(image) + " 2>&1", &status);
  view += info.find("\"joliet\": true") != std::string::npos ? "joliet\n" : "no joliet\n";
  view += "info exit " + std::to_string(status) + "\n";
  const std::string boot = dir / "boot.out";
  fs::remove(boot);
  status = test::Run(cli + " boot-export " + Quote(image) + " " + Quote(boot) + " 2>/dev/null");
  view += "boot " + std::to_string(status) + " " +
          (status == 0 ? Digest(test::ReadAll(boot)) : std::string("-")) + "\n";
  const std::string out = dir / "x";
  fs::remove_all(out);
  status = test::Run(cli + " extract " + Quote(image) + " -o " + Quote(out) + " 2>/dev/null");
  view += "extract exit " + std::to_string(status) + "\n";
  if (fs::exists(out))
    for (const auto& e : fs::recursive_directory_iterator(out))
      if (e.is_regular_file())
        view += fs::relative(e.path(), out).string() + " " + Digest(test::ReadAll(e.path())) + "\n";
  return view;
}

// LeakSanitizer cannot run under ptrace; sanitizer builds skip the leak
// check of the traced runs.
const std::string kUnderTrace = "ASAN_OPTIONS=detect_leaks=0 ";

// strace is installed and may trace here (a container may forbid ptrace).
bool CanTrace() {
  return test::HaveTool("strace") &&
         test::Run(kUnderTrace + "strace -f -qq -o /dev/null true >/dev/null 2>&1") == 0;
}

// The calls of system call `call` a command makes.
int CountCalls(const std::string& call, const std::string& command, const test::TempDir& dir) {
  const std::string log = dir / "strace.log";
  if (test::Run(kUnderTrace + "strace -f -qq -e trace=" + call + " -o " + Quote(log) + " " +
                command + " >/dev/null 2>&1") != 0)
    return -1;
  std::istringstream lines(test::Capture("cat " + Quote(log)));
  int count = 0;
  for (std::string line; std::getline(lines, line);)
    if (line.find(call + "(") != std::string::npos) ++count;
  return count;
}

TEST(InterruptedSave, DescriptorSetChangingLengthReadsOldOrNewAfterEveryWrite) {
  if (!CanTrace()) GTEST_SKIP() << "strace is not installed or may not trace";
  test::TempDir dir;
  const std::string src = dir / "src";
  fs::create_directories(src + "/folder");
  test::WriteText(src + "/folder/a.txt", std::string(5000, 'a'));
  test::WriteText(src + "/b.txt", "bee");
  test::WriteText(dir / "added.txt", std::string(3000, 'n'));
  Bytes floppy(1474560);
  for (size_t i = 0; i < floppy.size(); ++i) floppy[i] = static_cast<uint8_t>(i * 13);
  test::WriteAll(dir / "boot.img", floppy);
  const std::string boot_src = dir / "boot-src";
  fs::copy(src, boot_src, fs::copy_options::recursive);
  test::WriteAll(boot_src + "/boot.img", floppy);
  auto make = [&](const std::string& name, const std::string& options) {
    const std::string image = dir / name;
    const std::string from = options.find("-b ") != std::string::npos ? boot_src : src;
    EXPECT_EQ(
        test::Run("genisoimage -quiet " + options + " -o " + Quote(image) + " " + Quote(from)), 0);
    return image;
  };
  const std::string added = Quote(dir / "added.txt");
  struct Case {
    std::string image;
    std::string edit;
  } cases[] = {
      {make("joliet.iso", "-J -R"), "--joliet off --add " + added},
      {make("plain.iso", "-R"), "--joliet on --add " + added},
      {make("booted.iso", "-J -R -b boot.img -c boot.cat"), "--boot-clear --add " + added},
      {make("unbooted.iso", "-J -R"), "--boot-load " + Quote(dir / "boot.img") + " --add " + added},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image + " " + c.edit);
    const std::string work = dir / "work.iso";
    const std::string command = Quote(Cli()) + " edit " + Quote(work) + " " + c.edit + " --save";
    const std::string old_view = View(c.image, dir);
    fs::copy_file(c.image, work, fs::copy_options::overwrite_existing);
    const int writes = CountCalls("write", command, dir);
    const int pwrites = CountCalls("pwrite64", command, dir);
    const int copies = CountCalls("copy_file_range", command, dir);
    ASSERT_GT(writes + pwrites, 3);
    const std::string new_view = View(work, dir);
    ASSERT_NE(old_view, new_view);
    // The ISO 9660 hierarchy as a reader without Joliet sees it: the one
    // of the same set as ours.
    auto primary = [&](const std::string& image) {
      return test::Capture("isoinfo -f -i " + Quote(image) + " 2>&1");
    };
    fs::copy_file(c.image, dir / "old.iso", fs::copy_options::overwrite_existing);
    const std::string old_primary = primary(dir / "old.iso"), new_primary = primary(work);
    // Killed anywhere, the image reads whole as the old one or the new one.
    // The process is killed at the n-th write (plain, positioned or a copy
    // in the kernel) it makes.
    for (const auto& [call, count] : {std::pair{"write", writes}, std::pair{"pwrite64", pwrites},
                                      std::pair{"copy_file_range", copies}})
      for (int n = 1; n <= count; ++n) {
        SCOPED_TRACE(std::string("killed at ") + call + " " + std::to_string(n));
        fs::copy_file(c.image, work, fs::copy_options::overwrite_existing);
        test::Run(kUnderTrace + "strace -f -qq -o /dev/null -e trace=" + std::string(call) +
                  " -e inject=" + call + ":signal=SIGKILL:when=" + std::to_string(n) + " " +
                  command + " >/dev/null 2>&1");
        const std::string view = View(work, dir);
        const std::string listed = primary(work);
        if (view != old_view) {
          ASSERT_EQ(view, new_view);
        }
        EXPECT_EQ(listed, view == old_view ? old_primary : new_primary);
      }
  }
}

// The writes (plain, positioned, or copies in the kernel) a command makes,
// in order, with the file offset each starts at (-1 where it is not known:
// standard output).
struct Write {
  std::string call;
  int index = 0;  // among the calls of its kind, from 1
  int64_t offset = -1;
};

std::vector<Write> TraceWrites(const std::string& command, const test::TempDir& dir) {
  const std::string log = dir / "writes.log";
  test::Run(kUnderTrace + "strace -f -qq -s 0 -e trace=write,pwrite64,copy_file_range,lseek -o " +
            Quote(log) + " " + command + " >/dev/null 2>&1");
  std::vector<Write> writes;
  std::map<std::string, int> counts;
  std::map<std::string, int64_t> position;  // per descriptor
  std::istringstream lines(test::Capture("cat " + Quote(log)));
  const std::regex call_line(R"(^\d+\s+(\w+)\((.*)\)\s+=\s+(-?\d+))");
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, call_line)) continue;
    const std::string call = m[1], args = m[2];
    const std::string fd = args.substr(0, args.find(','));
    const int64_t result = std::atoll(m[3].str().c_str());
    if (call == "lseek") {
      position[fd] = result;
    } else if (call == "write" || call == "pwrite64" || call == "copy_file_range") {
      Write w{call, ++counts[call], -1};
      if (call == "pwrite64")
        w.offset = std::atoll(args.c_str() + args.rfind(',') + 1);
      else if (call == "copy_file_range")  // in, [in offset], out, [out offset], ...
        w.offset = std::atoll(args.c_str() + args.find('[', args.find(']')) + 1);
      else if (position.count(fd))
        w.offset = position[fd];
      if (call == "write" && position.count(fd) && result > 0) position[fd] += result;
      writes.push_back(w);
    }
  }
  return writes;
}

// What each reader makes of an image: isoinfo with Rock Ridge and with
// Joliet, bsdtar, xorriso (those three take Rock Ridge where there is one)
// and ours (every entry with its Rock Ridge fields, and which hierarchies
// it found).
std::vector<std::string> Readings(const std::string& image) {
  const std::string q = Quote(image);
  std::string ours = test::Capture(Quote(Cli()) + " ls -R --json " + q + " 2>&1");
  const std::string info = test::Capture(Quote(Cli()) + " info --json " + q + " 2>&1");
  for (const char* flag : {"\"joliet\": true", "\"rock_ridge\": true"})
    ours += info.find(flag) != std::string::npos ? std::string(flag) + "\n" : "-\n";
  return {
      test::Capture("isoinfo -R -l -i " + q + " 2>&1"),
      test::Capture("isoinfo -J -l -i " + q + " 2>&1"),
      test::Capture("bsdtar -tvf " + q + " 2>&1"),
      test::Capture("xorriso -indev " + q + " -find / -exec lsdl 2>/dev/null"),
      ours,
  };
}

// Rock Ridge + Joliet images (genisoimage's, xorriso's, a hybrid one with
// MBR and GPT) saved in place, killed at writes: the descriptor area's
// (system area included) each, the others sampled. Every reader then sees
// the old tree or the new one, all of them the same one, with its Rock
// Ridge; a hybrid image's partition tables read as before (edits that fit
// in the room its volume has keep the file's length and its tables).
TEST(InterruptedSave, RockRidgeJolietImagesReadAsOneTreeByEveryReaderAfterAKill) {
  if (!CanTrace()) GTEST_SKIP() << "strace is not installed or may not trace";
  for (const char* tool : {"isoinfo", "bsdtar", "xorriso", "genisoimage", "mkfs.vfat", "sgdisk"})
    if (!test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  if (!fs::exists("/usr/lib/ISOLINUX/isohdpfx.bin")) GTEST_SKIP() << "isolinux is not installed";
  test::TempDir dir;
  const std::string src = dir / "src";
  fs::create_directories(src + "/folder/deeper");
  test::WriteText(src + "/folder/a.txt", std::string(5000, 'a'));
  test::WriteText(src + "/folder/deeper/run.sh", "#!/bin/sh\n");
  fs::permissions(src + "/folder/deeper/run.sh", fs::perms(0755));
  test::WriteText(src + "/b.txt", "bee");
  fs::create_symlink("folder/a.txt", src + "/link");
  Bytes floppy(1474560);
  for (size_t i = 0; i < floppy.size(); ++i) floppy[i] = static_cast<uint8_t>(i * 13);
  const std::string boot_src = dir / "boot-src";
  fs::copy(src, boot_src, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  test::WriteAll(boot_src + "/boot.img", floppy);
  const std::string hybrid_src = dir / "hybrid-src";
  fs::copy(src, hybrid_src, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  fs::create_directories(hybrid_src + "/isolinux");
  fs::copy_file("/usr/lib/ISOLINUX/isolinux.bin", hybrid_src + "/isolinux/isolinux.bin");
  ASSERT_EQ(test::Run("mkfs.vfat -C " + Quote(hybrid_src + "/efi.img") + " 1440 >/dev/null"), 0);
  test::WriteText(dir / "added.txt", std::string(3000, 'n'));

  // genisoimage stamps each descriptor as it writes it: made again until
  // the primary's and the Joliet descriptor's times agree, so that the
  // image is read with its Rock Ridge.
  auto genisoimage = [&](const std::string& name, const std::string& options,
                         const std::string& from) {
    const std::string image = dir / name;
    for (int attempt = 0; attempt < 20; ++attempt) {
      EXPECT_EQ(test::Run("genisoimage -quiet " + options + " -o " + Quote(image) + " " +
                          Quote(from) + " 2>/dev/null"),
                0);
      const Bytes head = test::ReadAll(image);
      if (options.find("-J") == std::string::npos ||
          std::equal(&head[16 * 2048 + 813], &head[16 * 2048 + 847],
                     &head[(options.find("-b ") != std::string::npos ? 18 : 17) * 2048 + 813]))
        break;
    }
    return image;
  };
  auto xorriso = [&](const std::string& name, const std::string& options, const std::string& from) {
    const std::string image = dir / name;
    EXPECT_EQ(test::Run("SOURCE_DATE_EPOCH=1700000000 xorriso -as mkisofs -quiet " + options +
                        " -o " + Quote(image) + " " + Quote(from) + " 2>/dev/null"),
              0);
    return image;
  };
  const std::string genisoimage_rj = genisoimage("gen-rj.iso", "-R -J", src);
  const std::string genisoimage_r = genisoimage("gen-r.iso", "-R", src);
  const std::string genisoimage_boot =
      genisoimage("gen-boot.iso", "-R -J -b boot.img -c boot.cat", boot_src);
  const std::string xorriso_rj = xorriso("xorriso-rj.iso", "-R -J", src);
  const std::string hybrid =
      xorriso("hybrid.iso",
              "-R -J -b isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot -boot-load-size 4 "
              "-boot-info-table -isohybrid-mbr /usr/lib/ISOLINUX/isohdpfx.bin -eltorito-alt-boot "
              "-e efi.img -no-emul-boot -isohybrid-gpt-basdat",
              hybrid_src);
  const std::string added = Quote(dir / "added.txt");
  // More than the room inside the hybrid image's volume: the file grows.
  test::WriteText(dir / "large.txt", std::string(1 << 20, 'l'));
  const std::string genisoimage_j = genisoimage("gen-j.iso", "-J", src);
  struct Case {
    std::string image;
    std::string edit;
    bool rock_ridge = true;  // the image has it
  } cases[] = {
      {genisoimage_j, "--rock on", false},
      {genisoimage_rj, "--add " + added},
      {genisoimage_rj, "--rename /b.txt=c.txt"},
      {genisoimage_rj, "--joliet off"},
      {genisoimage_rj, "--rock off"},
      {genisoimage_r, "--joliet on --add " + added},
      {genisoimage_boot, "--boot-clear"},
      {xorriso_rj, "--add " + added},
      {xorriso_rj, "--rock on --rename /folder=renamed"},
      {hybrid, "--add " + added},
      {hybrid, "--rename /b.txt=c.txt"},
      {hybrid, "--add " + Quote(dir / "large.txt")},
  };
  const std::vector<std::string> reader_names = {"isoinfo -R", "isoinfo -J", "bsdtar", "xorriso",
                                                 "dravoiso-cli"};
  auto partitions = [&](const std::string& image) {
    return test::Capture("sgdisk -v " + Quote(image) + " 2>&1; sgdisk -p " + Quote(image) +
                         " 2>&1") +
           std::to_string(fs::file_size(image));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image + " " + c.edit);
    const std::string work = dir / "work.iso";
    const std::string command = Quote(Cli()) + " edit " + Quote(work) + " " + c.edit + " --save";
    const std::vector<std::string> old_readings = Readings(c.image);
    // A hybrid image's edits that fit keep its tables; one that does not
    // ends with them valid for the grown file.
    const bool grows = c.edit.find("large.txt") != std::string::npos;
    const bool tables_kept = c.image == hybrid && !grows;
    const std::string old_partitions = c.image == hybrid ? partitions(c.image) : "";
    ASSERT_EQ(old_readings[4].find("\"rock_ridge\": true") != std::string::npos, c.rock_ridge)
        << old_readings[4];
    fs::copy_file(c.image, work, fs::copy_options::overwrite_existing);
    const std::vector<Write> writes = TraceWrites(command, dir);
    ASSERT_GT(writes.size(), 3u);
    const std::vector<std::string> new_readings = Readings(work);
    ASSERT_NE(old_readings, new_readings);
    if (tables_kept) {
      EXPECT_EQ(partitions(work), old_partitions);
    } else if (grows) {
      EXPECT_GT(fs::file_size(work), fs::file_size(c.image));
      EXPECT_EQ(test::Capture("sgdisk -v " + Quote(work) + " 2>/dev/null | grep '^Problem'"),
                test::Capture("sgdisk -v " + Quote(c.image) + " 2>/dev/null | grep '^Problem'"));
    }
    // Every write; of a long save each write to the system area or the
    // descriptors, the ones around them, the first, the last and every
    // fifth of the others.
    std::set<size_t> kill_at{0, writes.size() - 1};
    for (size_t k = 0; k < writes.size(); ++k) {
      const bool head = writes[k].offset >= 0 && writes[k].offset < 24 * 2048;
      if (head) kill_at.insert({k == 0 ? 0 : k - 1, k, std::min(k + 1, writes.size() - 1)});
      if (writes.size() <= 80 || k % 5 == 0) kill_at.insert(k);
    }
    for (size_t k : kill_at) {
      const Write& w = writes[k];
      SCOPED_TRACE("killed at " + w.call + " " + std::to_string(w.index) + " at offset " +
                   std::to_string(w.offset));
      fs::copy_file(c.image, work, fs::copy_options::overwrite_existing);
      test::Run(kUnderTrace + "strace -f -qq -o /dev/null -e trace=" + w.call +
                " -e inject=" + w.call + ":signal=SIGKILL:when=" + std::to_string(w.index) + " " +
                command + " >/dev/null 2>&1");
      const std::vector<std::string> readings = Readings(work);
      std::string seen;
      for (size_t r = 0; r < readings.size(); ++r) {
        const char* tree = readings[r] == old_readings[r]   ? "old"
                           : readings[r] == new_readings[r] ? "new"
                                                            : "neither";
        seen += reader_names[r] + ": " + tree + "\n";
        EXPECT_NE(std::string(tree), "neither") << reader_names[r] << "\n" << readings[r];
      }
      const bool all_old = readings == old_readings, all_new = readings == new_readings;
      EXPECT_TRUE(all_old || all_new) << seen;
      if (tables_kept) {
        EXPECT_EQ(partitions(work), old_partitions);
      }
    }
  }
}

// Saves that run out of room (a file size limit stands in for a full disk:
// writes past it fail with EFBIG): 24 with the file named, and the target as
// it was: an in-place save's file cut back to its old length and reading as
// before (free sectors inside it may hold what the save had written), the
// source of a Save As untouched and no temporary file left.
TEST(InterruptedSave, FullDiskLeavesTheTargetAsItWas) {
  test::TempDir dir;
  const std::string iso = test::MakeSampleIso(dir);
  test::WriteAll(dir / "raw.bin", test::MakeRawImage(test::ReadAll(iso), test::RawMode::kMode1));
  Bytes big(1 << 20);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 31 + i / 509);
  test::WriteAll(dir / "big.dat", big);
  struct Case {
    std::string image;
    std::string save;
    std::string written;
  } cases[] = {
      {iso, "--save", iso},
      {dir / "raw.bin", "--save", dir / "raw.bin"},
      {iso, "--save-as " + Quote(dir / "out.iso"), dir / "out.iso"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image + " " + c.save);
    const Bytes before = test::ReadAll(c.image);
    const std::string view = View(c.image, dir);
    const uint64_t limit_kib = before.size() / 1024 + 64;
    int status = 0;
    const std::string err = test::Capture(
        "trap '' XFSZ; ulimit -f " + std::to_string(limit_kib) + "; " + Quote(Cli()) + " edit " +
            Quote(c.image) + " --add " + Quote(dir / "big.dat") + " " + c.save + " 2>&1",
        &status);
    EXPECT_EQ(status, 24) << err;
    EXPECT_NE(err.find(c.written + ": File too large"), std::string::npos) << err;
    if (c.written == c.image)
      EXPECT_EQ(fs::file_size(c.image), before.size());
    else
      EXPECT_EQ(test::ReadAll(c.image), before);
    EXPECT_EQ(View(c.image, dir), view);
    EXPECT_FALSE(fs::exists(dir / "out.iso"));
    for (const auto& e : fs::directory_iterator(dir.path()))
      EXPECT_EQ(e.path().filename().string().find(".dravo-"), std::string::npos) << e.path();
  }
}

}  // namespace
}  // namespace dravo
