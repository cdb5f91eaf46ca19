// Whole-file outputs end to end: an output that is its input is refused,
// failures name their cause, Save As keeps the target's mode, owner and
// link, and a signal takes the temporary file with it.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/fixtures.h"

extern char** environ;

namespace dravo {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Quote;

struct Result {
  int status;
  std::string out;  // standard output and error together
};

Result Cli(const std::string& args) {
  Result r;
  r.out = test::Capture(
      "DRAVO_DEVICE_NODES= DRAVO_VIRTUAL_DRIVES= " + Quote(test::Cli()) + " " + args + " 2>&1",
      &r.status);
  return r;
}

bool HasTemporaryFile(const std::string& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".dravo-") != std::string::npos) return true;
  return false;
}

// A sample image with a 1.44 MB floppy-emulation boot image.
std::string MakeBootableIso(const test::TempDir& dir) {
  fs::create_directory(dir / "boot-src");
  Bytes floppy(1474560, 0x33);
  floppy[510] = 0x55;
  floppy[511] = 0xAA;
  test::WriteAll(dir / "boot-src/boot.img", floppy);
  test::WriteText(dir / "boot-src/readme.txt", "r");
  const std::string iso = dir / "fb.iso";
  if (test::Run("genisoimage -quiet -J -o " + Quote(iso) + " -b boot.img -c boot.cat " +
                Quote(dir / "boot-src") + " >/dev/null 2>&1") != 0)
    return std::string();
  return iso;
}

TEST(CliOutputSafety, OutputThatIsTheInputIsRefused) {
  test::TempDir dir;
  const std::string iso = test::MakeSampleIso(dir, "s.iso");
  test::WriteAll(dir / "s.bin", test::MakeRawImage(test::ReadAll(iso), test::RawMode::kMode1));
  const std::string bootable = MakeBootableIso(dir);
  ASSERT_FALSE(bootable.empty());
  test::WriteAll(dir / "fd.img", Bytes(1474560, 0x42));
  ASSERT_EQ(Cli("vdisc create " + Quote(dir / "x.disc") + " --from " + Quote(iso)).status, 0);
  ASSERT_EQ(::link(iso.c_str(), (dir / "hard.iso").c_str()), 0);
  fs::create_symlink("s.iso", dir / "soft.iso");
  fs::create_symlink("fd.img", dir / "fd-link.img");
  struct Case {
    std::string args, source, output;
  } cases[] = {
      {"convert any2iso", iso, iso},
      {"convert any2bin", dir / "s.bin", dir / "s.bin"},
      {"convert bin2iso", dir / "s.bin", dir / "s.bin"},
      {"convert iso2bin", iso, iso},
      {"convert any2iso", iso, dir / "hard.iso"},
      {"convert iso2bin", iso, dir / "soft.iso"},
      {"boot-export", bootable, bootable},
      {"read-cd", "virtual:" + dir / "x.disc", dir / "x.disc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args + " " + c.output);
    const std::string read_from = c.source.rfind("virtual:", 0) == 0 ? c.output : c.source;
    const Bytes before = test::ReadAll(read_from);
    Result r = Cli(c.args + " " + Quote(c.source) + " " + Quote(c.output));
    EXPECT_EQ(r.status, 33);
    EXPECT_EQ(r.out, "ERROR: The output file is the source file\n" + c.output + "\n");
    EXPECT_EQ(test::ReadAll(read_from), before);
  }
  const Bytes floppy = test::ReadAll(dir / "fd.img");
  for (const std::string& out : {dir / "fd.img", dir / "fd-link.img"}) {
    Result r = Cli("floppy " + Quote(out) + " --device " + Quote(dir / "fd.img"));
    EXPECT_EQ(r.status, 33) << r.out;
    EXPECT_EQ(test::ReadAll(dir / "fd.img"), floppy);
  }
  EXPECT_FALSE(HasTemporaryFile(dir.path()));
}

TEST(CliOutputSafety, FailuresNameThePathAndTheCause) {
  test::TempDir dir;
  const std::string iso = test::MakeSampleIso(dir, "s.iso");
  const std::string bootable = MakeBootableIso(dir);
  ASSERT_FALSE(bootable.empty());
  const std::string missing = dir / "no/such/out.iso";
  struct Case {
    std::string args;
    int status;
    std::string out;
  } cases[] = {
      {"convert any2iso " + Quote(iso) + " " + Quote(missing), 2,
       "ERROR: Can't find the file or file isn't CD image file!\n" + missing +
           ": No such file or directory\n"},
      {"convert iso2bin " + Quote(iso) + " /proc/version/x.bin", 2,
       "ERROR: Can't find the file or file isn't CD image file!\n/proc/version/x.bin: Not a "
       "directory\n"},
      {"convert iso2bin " + Quote(iso) + " /dev/full", 24,
       "ERROR: No enough disk space!\n/dev/full: No space left on device\n"},
      {"boot-export " + Quote(bootable) + " " + Quote(missing), 21,
       "ERROR: Can't create the boot image file\n" + missing + ": No such file or directory\n"},
      {"boot-export " + Quote(bootable) + " /proc/version/b.img", 21,
       "ERROR: Can't create the boot image file\n/proc/version/b.img: Not a directory\n"},
      {"edit " + Quote(iso) + " --label NEW --save-as " + Quote(missing), 31,
       "ERROR: Can't write CD image file!\n" + missing + ": No such file or directory\n"},
      {"edit " + Quote(iso) + " --save-as /proc/version/s.iso", 31,
       "ERROR: Can't write CD image file!\n/proc/version/s.iso: Not a directory\n"},
      {"floppy " + Quote(missing) + " --device " + Quote(dir / "s.iso"), 27, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Result r = Cli(c.args);
    EXPECT_EQ(r.status, c.status);
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out);
    }
  }
}

TEST(CliOutputSafety, SaveAsKeepsModeOwnerAndLink) {
  test::TempDir dir;
  const std::string iso = test::MakeSampleIso(dir, "s.iso");
  fs::create_directory(dir / "real");
  const std::string real = dir / "real/out.iso";
  test::WriteText(real, "old");
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(real.c_str(), 1234, 5678), 0);
  }
  fs::create_symlink(real, dir / "link.iso");
  // A Save As of an unchanged image copies it; a changed one is written anew.
  for (const std::string edit : {"", "--label NEW "}) {
    SCOPED_TRACE(edit);
    Result r = Cli("edit " + Quote(iso) + " " + edit + "--save-as " + Quote(dir / "link.iso"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::is_symlink(dir / "link.iso"));
    struct stat st;
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
      EXPECT_EQ(st.st_uid, 1234u);
      EXPECT_EQ(st.st_gid, 5678u);
    }
    const std::string volume = test::Capture("isoinfo -d -i " + Quote(real));
    EXPECT_NE(volume.find(edit.empty() ? "Volume id: SAMPLE" : "Volume id: NEW"), std::string::npos)
        << volume;
  }
  EXPECT_FALSE(HasTemporaryFile(dir.path()));
  EXPECT_FALSE(HasTemporaryFile(dir / "real"));
}

// Ctrl-C, SIGTERM and SIGHUP during a Save As end the program without
// leaving its temporary file; the old target stays.
TEST(CliOutputSafety, SignalDuringSaveAsRemovesTheTemporaryFile) {
  test::TempDir dir;
  // A large file makes the save last long enough to be caught. Written
  // out: the holes of a sparse one would be skipped in no time.
  test::Run("head -c 600M /dev/zero > " + Quote(dir / "big.dat"));
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    test::WriteText(dir / "out.iso", "old");
    const std::string cli = test::Cli(), big = dir / "big.dat", out = dir / "out.iso";
    const char* argv[] = {cli.c_str(), "edit",      "--new",     "--add",
                          big.c_str(), "--save-as", out.c_str(), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, cli.c_str(), nullptr, &attr, const_cast<char**>(argv), environ), 0);
    posix_spawnattr_destroy(&attr);
    bool seen = false;
    for (int i = 0; i < 2000 && !seen; ++i) {
      seen = HasTemporaryFile(dir.path());
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (seen) {
      // The file is registered right after it is made; give that a moment.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ::kill(pid, sig);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (!seen || !WIFSIGNALED(status)) {
      GTEST_SKIP() << "the save ended before the signal could be sent";
    }
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_FALSE(HasTemporaryFile(dir.path()));
    EXPECT_EQ(test::ReadAll(out), Bytes({'o', 'l', 'd'}));
  }
}

}  // namespace
}  // namespace dravo
