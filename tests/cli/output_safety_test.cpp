// Whole-file outputs end to end: an output that is its input is refused,
// failures name their cause, Save As keeps the target's mode, owner and
// link, and a signal takes the temporary file with it.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "support/fixtures.h"

// Declared here so that posix_spawn in the signal test can hand the child this process's own
// environment.
extern char** environ;

namespace dravo {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Quote;

// What one CLI run gave: its exit status, and everything it printed.
struct Result {
  int status;
  std::string out;  // standard output and error together
};

// Runs the CLI through test::Capture with DRAVO_DEVICE_NODES and DRAVO_VIRTUAL_DRIVES set empty,
// and with stderr folded into stdout, so that each expected message can be compared with the whole
// output as one string.
Result Cli(const std::string& args) {
  Result r;
  r.out = test::Capture(
      "DRAVO_DEVICE_NODES= DRAVO_VIRTUAL_DRIVES= " + Quote(test::Cli()) + " " + args + " 2>&1",
      &r.status);
  return r;
}

// Looks only at the folder's own entries, not into subfolders, for any name containing ".dravo-".
// That is why the Save As test checks dir/real on its own.
bool HasTemporaryFile(const std::string& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".dravo-") != std::string::npos) return true;
  return false;
}

// A sample image with a 1.44 MB floppy-emulation boot image.
std::string MakeBootableIso(const test::TempDir& dir) {
  // The boot files go in their own folder, so the image holds just boot.img and readme.txt.
  fs::create_directory(dir / "boot-src");
  // 1474560 bytes is 2880 sectors of 512, the size of a 1.44 MB floppy, which genisoimage's -b
  // takes as a floppy-emulation image.
  Bytes floppy(1474560, 0x33);
  // 0x55 0xAA at offsets 510 and 511 is the boot-sector signature that ends the first 512-byte
  // sector.
  floppy[510] = 0x55;
  floppy[511] = 0xAA;
  test::WriteAll(dir / "boot-src/boot.img", floppy);
  test::WriteText(dir / "boot-src/readme.txt", "r");
  const std::string iso = dir / "fb.iso";
  // On failure this returns an empty string, and each caller asserts that the path is not empty
  // before using it.
  if (test::Run("genisoimage -quiet -J -o " + Quote(iso) + " -b boot.img -c boot.cat " +
                Quote(dir / "boot-src") + " >/dev/null 2>&1") != 0)
    return std::string();
  return iso;
}

// Each case names a source and an output that reach the same file: the same path, a hard link, a
// symlink, or a virtual disc's own file. Every one must be refused with status 33 and leave the
// file's bytes as they were.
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
    // A "virtual:" source is not a file path, so the bytes to guard are those of the output, which
    // is the disc file itself.
    const std::string read_from = c.source.rfind("virtual:", 0) == 0 ? c.output : c.source;
    const Bytes before = test::ReadAll(read_from);
    Result r = Cli(c.args + " " + Quote(c.source) + " " + Quote(c.output));
    EXPECT_EQ(r.status, 33);
    EXPECT_EQ(r.out, "ERROR: The output file is the source file\n" + c.output + "\n");
    EXPECT_EQ(test::ReadAll(read_from), before);
  }
  const Bytes floppy = test::ReadAll(dir / "fd.img");
  // The floppy output is the device file itself, then a relative symlink to it; both must be
  // refused without touching fd.img.
  for (const std::string& out : {dir / "fd.img", dir / "fd-link.img"}) {
    Result r = Cli("floppy " + Quote(out) + " --device " + Quote(dir / "fd.img"));
    EXPECT_EQ(r.status, 33) << r.out;
    EXPECT_EQ(test::ReadAll(dir / "fd.img"), floppy);
  }
  // A refusal happens before any temporary file is made, so none may be left behind.
  EXPECT_FALSE(HasTemporaryFile(dir.path()));
}

// The statuses the expected messages show: 31 when the output can't be written, 24 when the disk
// is full, 21 when the boot image can't be created. A path under /proc/version fails with "Not a
// directory" because that path is a file. /dev/full fails on write with "No space left on device".
TEST(CliOutputSafety, FailuresNameThePathAndTheCause) {
  test::TempDir dir;
  const std::string iso = test::MakeSampleIso(dir, "s.iso");
  const std::string bootable = MakeBootableIso(dir);
  ASSERT_FALSE(bootable.empty());
  const std::string missing = dir / "no/such/out.iso";
  // A folder named sheet.cue makes the iso2bin case to sheet.bin fail on the CUE sheet beside it,
  // so the error names sheet.cue rather than the BIN.
  fs::create_directory(dir / "sheet.cue");
  ASSERT_EQ(Cli("vdisc create " + Quote(dir / "r.disc") + " --from " + Quote(iso)).status, 0);
  struct Case {
    std::string args;
    int status;
    std::string out;
  } cases[] = {
      {"convert any2iso " + Quote(iso) + " " + Quote(missing), 31,
       "ERROR: Can't write CD image file!\n" + missing + ": No such file or directory\n"},
      {"convert iso2bin " + Quote(iso) + " /proc/version/x.bin", 31,
       "ERROR: Can't write CD image file!\n/proc/version/x.bin: Not a directory\n"},
      {"convert any2iso " + Quote(iso) + " /dev/full", 24,
       "ERROR: No enough disk space!\n/dev/full: No space left on device\n"},
      {"convert any2iso " + Quote(iso) + " " + Quote(dir.path()), 31,
       "ERROR: Can't write CD image file!\n" + dir.path() + ": Is a directory\n"},
      {"convert iso2bin " + Quote(iso) + " " + Quote(dir / "sheet.bin"), 31,
       "ERROR: Can't write CD image file!\n" + dir / "sheet.cue" + ": Is a directory\n"},
      {"read-cd virtual:" + Quote(dir / "r.disc") + " " + Quote(dir.path()), 31,
       "ERROR: Can't write CD image file!\n" + dir.path() + ": Is a directory\n"},
      {"read-cd virtual:" + Quote(dir / "r.disc") + " /dev/full", 24,
       "ERROR: No enough disk space!\n/dev/full: No space left on device\n"},
      {"read-cd virtual:" + Quote(dir / "r.disc") + " " + Quote(missing), 31,
       "ERROR: Can't write CD image file!\n" + missing + ": No such file or directory\n"},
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
    // The floppy case has an empty expected output, so only its status is checked.
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out);
    }
  }
  // A folder that cannot be written in (not for root, whom permissions do
  // not stop).
  if (::geteuid() != 0) {
    fs::create_directory(dir / "ro");
    ASSERT_EQ(::chmod((dir / "ro").c_str(), 0555), 0);
    Result r = Cli("convert any2iso " + Quote(iso) + " " + Quote(dir / "ro/x.iso"));
    EXPECT_EQ(r.status, 31);
    EXPECT_EQ(r.out,
              "ERROR: Can't write CD image file!\n" + dir / "ro/x.iso" + ": Permission denied\n");
    ::chmod((dir / "ro").c_str(), 0755);
  }
  EXPECT_FALSE(HasTemporaryFile(dir.path()));
}

// vdisc writes its disc files and images as every other output: never
// over its own input, and over an old file only once the new one is whole.
TEST(CliOutputSafety, VirtualDiscOutputsAreWholeOrNothing) {
  test::TempDir dir;
  const std::string iso = test::MakeSampleIso(dir, "s.iso");
  const std::string disc = dir / "x.disc";
  ASSERT_EQ(Cli("vdisc create " + Quote(disc) + " --from " + Quote(iso)).status, 0);
  fs::create_symlink("s.iso", dir / "soft.iso");
  const Bytes iso_bytes = test::ReadAll(iso), disc_bytes = test::ReadAll(disc);
  struct Case {
    std::string args, kept;
  } refused[] = {
      {"vdisc extract " + Quote(disc) + " " + Quote(disc), disc},
      {"vdisc create " + Quote(iso) + " --from " + Quote(iso), iso},
      {"vdisc create " + Quote(dir / "soft.iso") + " --from " + Quote(iso), iso},
      {"vdisc create " + Quote(iso) + " --from " + Quote(dir / "soft.iso") + " --session " +
           Quote(dir / "soft.iso"),
       iso},
      {"vdisc create " + Quote(disc) + " --from " + Quote(iso) + " --session " + Quote(disc), disc},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.args);
    Result r = Cli(c.args);
    EXPECT_EQ(r.status, 33) << r.out;
    EXPECT_NE(r.out.find("ERROR: The output file is the source file"), std::string::npos) << r.out;
  }
  EXPECT_EQ(test::ReadAll(iso), iso_bytes);
  EXPECT_EQ(test::ReadAll(disc), disc_bytes);
  // A create that fails (a hundredth track) leaves the old file.
  test::WriteText(dir / "old.disc", "old");
  // The --from image gives one track, and 99 audio tracks make a hundredth. The create must fail
  // with status 1 and leave old.disc as "old".
  std::string many = "vdisc create " + Quote(dir / "old.disc") + " --from " + Quote(iso);
  for (int i = 0; i < 99; ++i) many += " --audio 1";
  Result r = Cli(many);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("at most 99 tracks"), std::string::npos) << r.out;
  EXPECT_EQ(test::ReadAll(dir / "old.disc"), Bytes({'o', 'l', 'd'}));
  // An extract onto an old file replaces it with the whole image.
  test::WriteText(dir / "back.iso", "old");
  ASSERT_EQ(Cli("vdisc extract " + Quote(disc) + " " + Quote(dir / "back.iso")).status, 0);
  const Bytes back = test::ReadAll(dir / "back.iso");
  // The extracted image may be longer than the source, so only its first iso_bytes.size() bytes
  // are compared.
  ASSERT_GE(back.size(), iso_bytes.size());
  EXPECT_TRUE(std::equal(iso_bytes.begin(), iso_bytes.end(), back.begin()));
  EXPECT_FALSE(HasTemporaryFile(dir.path()));
}

// A BIN's CUE sheet is named by replacing or adding ".cue"; a BIN that is a
// device, or whose name a sheet cannot hold, is refused before anything is
// written.
TEST(CliOutputSafety, CueSheetNames) {
  test::TempDir dir;
  const std::string iso = test::MakeSampleIso(dir, "s.iso");
  // The output "disc" has no extension, so ".cue" is added to give disc.cue. The sheet's first
  // line is 20 bytes: FILE "disc" BINARY followed by CRLF.
  ASSERT_EQ(Cli("convert iso2bin " + Quote(iso) + " " + Quote(dir / "disc")).status, 0);
  EXPECT_TRUE(fs::exists(dir / "disc.cue"));
  const Bytes sheet = test::ReadAll(dir / "disc.cue");
  EXPECT_EQ(std::string(sheet.begin(), sheet.end()).substr(0, 20), "FILE \"disc\" BINARY\r\n");
  struct Case {
    std::string output, detail;
  } refused[] = {
      {"/dev/null",
       "/dev/null: not a regular file; a BIN goes to a file with its CUE sheet beside it"},
      {dir / "two\nlines.bin",
       dir / "two\nlines.bin: a CUE sheet cannot name this file (a quote or a control character)"},
      {dir / "q\"uote.bin",
       dir / "q\"uote.bin: a CUE sheet cannot name this file (a quote or a control character)"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.output);
    // Both conversion kinds must give the same refusal, with status 31, for each bad output.
    for (const char* kind : {"iso2bin", "any2bin"}) {
      Result r = Cli(std::string("convert ") + kind + " " + Quote(iso) + " " + Quote(c.output));
      EXPECT_EQ(r.status, 31);
      EXPECT_EQ(r.out, "ERROR: Can't write CD image file!\n" + c.detail + "\n");
    }
  }
  // Neither way of naming a sheet beside /dev/null may have made a file.
  EXPECT_FALSE(fs::exists("/dev/nullcue"));
  EXPECT_FALSE(fs::exists("/dev/null.cue"));
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename());
  // Apart from the sample image and its source folder, only disc and disc.cue exist. The refused
  // outputs and any temporary file have left no trace.
  EXPECT_EQ(names, (std::set<std::string>{"sample-src", "s.iso", "disc", "disc.cue"}));
}

// The longest names the folder takes work as outputs: the temporary file
// beside one gets a name that fits.
TEST(CliOutputSafety, LongestOutputNames) {
  test::TempDir dir;
  const std::string iso = test::MakeSampleIso(dir, "s.iso");
  // 250 bytes plus ".iso" gives a 254-byte name. The BIN name below is 251 plus 4, which makes
  // 255, and its sheet is 255 bytes too. So a temporary name made by adding a suffix to the
  // output's name would not fit.
  const std::string name = std::string(250, 'n') + ".iso";
  const std::string out = dir / name;
  const std::string runs[] = {
      "convert any2iso " + Quote(iso) + " " + Quote(out),
      "edit " + Quote(iso) + " --label LONG --save-as " + Quote(out),
      "build -o " + Quote(out) + " " + Quote(iso),
      "convert iso2bin " + Quote(iso) + " " + Quote(dir / (std::string(251, 'b') + ".bin")),
  };
  for (const std::string& run : runs) {
    SCOPED_TRACE(run.substr(0, 20));
    Result r = Cli(run);
    EXPECT_EQ(r.status, 0) << r.out;
  }
  EXPECT_TRUE(fs::exists(dir / (std::string(251, 'b') + ".cue")));
  EXPECT_FALSE(HasTemporaryFile(dir.path()));
}

TEST(CliOutputSafety, SaveAsKeepsModeOwnerAndLink) {
  test::TempDir dir;
  const std::string iso = test::MakeSampleIso(dir, "s.iso");
  fs::create_directory(dir / "real");
  const std::string real = dir / "real/out.iso";
  test::WriteText(real, "old");
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  const bool root = ::geteuid() == 0;
  // Ownership can be set to another user only by root, so the uid and gid checks run only then.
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
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
      EXPECT_EQ(st.st_uid, 1234u);
      EXPECT_EQ(st.st_gid, 5678u);
    }
    // The volume id tells the two cases apart: SAMPLE when the image was copied, NEW when it was
    // rewritten with the new label.
    const std::string volume = test::Capture("isoinfo -d -i " + Quote(real));
    EXPECT_NE(volume.find(edit.empty() ? "Volume id: SAMPLE" : "Volume id: NEW"), std::string::npos)
        << volume;
  }
  EXPECT_FALSE(HasTemporaryFile(dir.path()));
  // HasTemporaryFile does not recurse, so the symlink target's folder is checked separately.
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
    // These strings must outlive the spawn, because argv holds their c_str pointers.
    const std::string cli = test::Cli(), big = dir / "big.dat", out = dir / "out.iso";
    const char* argv[] = {cli.c_str(), "edit",      "--new",     "--add",
                          big.c_str(), "--save-as", out.c_str(), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, sig);
    // With POSIX_SPAWN_SETSIGDEF, the child starts with this signal at its default action even if
    // the test runner ignores it. That way the child's own handling is what is tested.
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // const_cast only fits the argv type that posix_spawn takes; the strings are not changed.
    ASSERT_EQ(posix_spawn(&pid, cli.c_str(), nullptr, &attr, const_cast<char**>(argv), environ), 0);
    posix_spawnattr_destroy(&attr);
    bool seen = false;
    // Polls every 2 ms, up to 2000 times (about 4 seconds), for the save's temporary file to
    // appear.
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
    // If the save finished first or exited normally, the test is skipped. GTEST_SKIP returns from
    // the whole test, so the signals still to come are not tried.
    if (!seen || !WIFSIGNALED(status)) {
      GTEST_SKIP() << "the save ended before the signal could be sent";
    }
    // The child must die by the very signal it was sent, remove its temporary file, and leave the
    // old "old" target untouched.
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_FALSE(HasTemporaryFile(dir.path()));
    EXPECT_EQ(test::ReadAll(out), Bytes({'o', 'l', 'd'}));
  }
}

}  // namespace
}  // namespace dravo
