/*
 * Tests ReplacingOutput, which, for a regular target, writes a temporary file beside it and puts
 * that file in the target's place on Commit. For non-regular targets it writes straight through.
 * The tests cover keeping mode and owner, leaving the target alone when there is no commit,
 * following symbolic links, failure details, names as long as the folder allows, refusing locked
 * targets and removing the temporary file on fatal signals. Names() is used after each case to
 * show that no temporary file is left behind. SizeOfOpenFile, IsSameFile and OutputIsAnInput are
 * tested here too.
 */
#include "base/replace_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "base/failure_detail.h"
#include "support/fixtures.h"

namespace dravo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Returns the entry names of one directory. Comparing them with the expected set shows that no
// temporary file is left over.
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

bool WriteText(ReplacingOutput& out, const std::string& text) {
  return WriteAllTo(out.fd(), text.data(), text.size());
}

std::string ReadText(const std::string& path) {
  const test::Bytes b = test::ReadAll(path);
  return std::string(b.begin(), b.end());
}

TEST(ReplacingOutput, CommitReplacesAndKeepsModeAndOwner) {
  TempDir dir;
  const std::string target = dir / "out.iso";
  test::WriteText(target, "old");
  // Only root can chown to arbitrary ids, so the owner is only set and checked when running as
  // root.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(target.c_str(), 1234, 5678), 0);
  }
  ASSERT_EQ(::chmod(target.c_str(), 04751), 0);  // after chown(2), which clears set-user-ID
  {
    ReplacingOutput out;
    ASSERT_TRUE(out.Open(target));
    // A regular file as target is replaced rather than written in place.
    EXPECT_TRUE(out.replacing());
    ASSERT_TRUE(WriteText(out, "new"));
    // Until the commit the target is untouched.
    EXPECT_EQ(ReadText(target), "old");
    ASSERT_TRUE(out.Commit());
  }
  EXPECT_EQ(ReadText(target), "new");
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // 04751 includes the set-user-ID bit, so the special bits are carried over as well as the
  // permission bits.
  EXPECT_EQ(st.st_mode & 07777, 04751u);
  if (root) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"out.iso"});

  // A new file gets what open(2) would give it under the umask.
  const mode_t old_mask = ::umask(027);
  {
    ReplacingOutput out;
    // A target that does not exist yet is created by the commit.
    ASSERT_TRUE(out.Open(dir / "fresh.iso"));
    ASSERT_TRUE(out.Commit());
  }
  ::umask(old_mask);
  ASSERT_EQ(::stat((dir / "fresh.iso").c_str(), &st), 0);
  // The expected 0640 equals 0666 & ~027.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// There are three ways to end without a commit: an explicit Abandon, destruction after writing,
// and destruction of an output for a new name. None of them may change or create anything.
TEST(ReplacingOutput, AbandonAndDestructorLeaveTheTarget) {
  TempDir dir;
  const std::string target = dir / "out.iso";
  test::WriteText(target, "old");
  {
    ReplacingOutput out;
    ASSERT_TRUE(out.Open(target));
    ASSERT_TRUE(WriteText(out, "half"));
    out.Abandon();
  }
  {
    ReplacingOutput out;
    ASSERT_TRUE(out.Open(target));
    ASSERT_TRUE(WriteText(out, "half"));
  }
  {
    ReplacingOutput out;
    ASSERT_TRUE(out.Open(dir / "never.iso"));
  }
  EXPECT_EQ(ReadText(target), "old");
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"out.iso"});
}

TEST(ReplacingOutput, SymbolicLinkKeptAndItsFileReplaced) {
  TempDir dir;
  fs::create_directory(dir / "real");
  fs::create_directory(dir / "links");
  test::WriteText(dir / "real/disc.iso", "old");
  ::chmod((dir / "real/disc.iso").c_str(), 0604);
  // The relative link target resolves against links/, so it leads to real/disc.iso.
  fs::create_symlink("../real/disc.iso", dir / "links/disc.iso");
  fs::create_symlink(dir / "links/disc.iso", dir / "chain.iso");  // a link to a link
  // A dangling link names the file to create.
  fs::create_symlink("made.iso", dir / "links/dangling.iso");
  const std::string targets[] = {dir / "links/disc.iso", dir / "chain.iso",
                                 dir / "links/dangling.iso"};
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    ReplacingOutput out;
    ASSERT_TRUE(out.Open(target));
    ASSERT_TRUE(WriteText(out, target));
    ASSERT_TRUE(out.Commit());
    // The link itself must stay a link after the commit, and only the file it leads to is
    // replaced.
    EXPECT_TRUE(fs::is_symlink(target));
    EXPECT_EQ(ReadText(target), target);
  }
  // Both links/disc.iso and chain.iso lead to real/disc.iso, so the later write, through
  // chain.iso, is what remains.
  EXPECT_EQ(ReadText(dir / "real/disc.iso"), dir / "chain.iso");
  EXPECT_EQ(fs::status(dir / "real/disc.iso").permissions(), static_cast<fs::perms>(0604));
  EXPECT_EQ(ReadText(dir / "links/made.iso"), dir / "links/dangling.iso");
  // The temporary file went beside the real file and was renamed over it, leaving only disc.iso in
  // real/.
  EXPECT_EQ(Names(dir / "real"), std::set<std::string>{"disc.iso"});
  EXPECT_EQ(Names(dir / "links"), (std::set<std::string>{"disc.iso", "dangling.iso", "made.iso"}));
}

TEST(ReplacingOutput, NonRegularTargetsAreWrittenDirectly) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", dir / "null-link");
  // A character device, a FIFO and a link to a device are each opened with replacing() false.
  for (const std::string& target : {std::string("/dev/null"), dir / "pipe", dir / "null-link"}) {
    SCOPED_TRACE(target);
    // Listing /dev before and after proves that nothing was created beside the device.
    const auto before = Names("/dev");
    ReplacingOutput out;
    ASSERT_TRUE(out.Open(target));
    EXPECT_FALSE(out.replacing());
    EXPECT_EQ(Names("/dev"), before);  // no temporary file beside a device
    ASSERT_TRUE(out.Commit());
  }
  EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_TRUE(fs::is_symlink(dir / "null-link"));
  // The FIFO is still a FIFO, and the directory gained no files.
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"pipe", "null-link"}));
}

TEST(ReplacingOutput, FailuresNameThePathAndCause) {
  TempDir dir;
  test::WriteText(dir / "file", "x");
  // A link that names itself can never be resolved, so opening it gives ELOOP.
  fs::create_symlink("loop", dir / "loop");
  struct Case {
    std::string target;
    int error;
  } cases[] = {
      {dir / "missing/out.iso", ENOENT},
      {dir / "file/out.iso", ENOTDIR},
      {dir / "loop", ELOOP},
      {dir.path(), EISDIR},
      {"", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // The detail is cleared before each case, so any text found in it comes from this Open.
    ClearFailureDetail();
    ReplacingOutput out;
    EXPECT_FALSE(out.Open(c.target));
    EXPECT_EQ(errno, c.error);
    // The detail is "<target>: <strerror text>", or the bare strerror text when the target is
    // empty.
    EXPECT_EQ(FailureDetail(), (c.target.empty() ? "" : c.target + ": ") + std::strerror(c.error));
  }
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"file", "loop"}));
}

// Any name the folder accepts can be replaced: the temporary name beside
// it is cut to fit, at a character boundary.
TEST(ReplacingOutput, LongestNamesTheFolderTakes) {
  TempDir dir;
  const long name_max = ::pathconf(dir.path().c_str(), _PC_NAME_MAX);
  ASSERT_GT(name_max, 20);
  const size_t longest = static_cast<size_t>(name_max);
  // Each é is two bytes. With a NAME_MAX of 255 the loop stops at 250 bytes (125 characters), so
  // the name is 254 bytes, and a cut in the middle of a character would split a two-byte sequence.
  std::string accented;
  while (accented.size() + 2 <= longest - 4) accented += "\xC3\xA9";  // é
  const std::string names[] = {
      std::string(250, 'n') + ".iso",
      std::string(longest - 4, 'm') + ".iso",
      accented + ".iso",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    ASSERT_LE(name.size(), longest);
    const std::string target = dir / name;
    // The second pass replaces the file that the first pass created, so a long target name meets
    // an existing file.
    for (const char* content : {"first", "second"}) {
      ReplacingOutput out;
      ASSERT_TRUE(out.Open(target)) << std::strerror(errno);
      // The temporary file's name component, after removing the directory and the slash, must
      // still fit within NAME_MAX.
      EXPECT_LE(out.writing_path().size() - dir.path().size() - 1, longest);
      ASSERT_TRUE(WriteText(out, content));
      ASSERT_TRUE(out.Commit());
      EXPECT_EQ(ReadText(target), content);
    }
    // The file is removed so that the check that the folder is empty at the end covers every case.
    fs::remove(target);
  }
  EXPECT_TRUE(Names(dir.path()).empty());
}

// A target another program holds a lock on (as a save in place does) is
// not replaced: its writes would go on into the replaced file. The lock is
// held until the rename, and where the file system has no locks the output
// goes on without one.
TEST(ReplacingOutput, LockedTargetIsRefused) {
  TempDir dir;
  const std::string target = dir / "held.iso";
  test::WriteText(target, "old");
  for (const FileLockMode mode : {FileLockMode::kShared, FileLockMode::kExclusive}) {
    SCOPED_TRACE(static_cast<int>(mode));
    // A separate descriptor holds the lock, standing for the other program, in both shared and
    // exclusive mode.
    FileHandle holder(::open(target.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(holder);
    ASSERT_EQ(LockWholeFile(holder.fd(), mode), 0);
    ClearFailureDetail();
    ReplacingOutput out;
    EXPECT_FALSE(out.Open(target));
    // A locked target makes Open fail with error code 32 and the detail "locked by another
    // program", and it leaves no temporary file.
    EXPECT_EQ(out.ErrorCode(), 32);
    EXPECT_EQ(FailureDetail(), target + ": locked by another program");
    EXPECT_EQ(ReadText(target), "old");
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"held.iso"}));
  }
  {
    // While the output is open, nobody can take the file for a save in place.
    ReplacingOutput out;
    ASSERT_TRUE(out.Open(target));
    FileHandle other(::open(target.c_str(), O_RDWR | O_CLOEXEC));
    // The output holds its own lock on the target while it is open, so a new exclusive lock gets
    // EAGAIN.
    EXPECT_EQ(LockWholeFile(other.fd(), FileLockMode::kExclusive), EAGAIN);
    ASSERT_TRUE(WriteText(out, "new"));
    ASSERT_TRUE(out.Commit());
    // After Commit the output's lock is gone, and the same descriptor can now take the lock.
    EXPECT_EQ(LockWholeFile(other.fd(), FileLockMode::kExclusive), 0);
  }
  EXPECT_EQ(ReadText(target), "new");
  // The lock hook reports ENOLCK on every call, as a file system without locks would. The output
  // must still open, write and commit.
  SetFileLockForTesting([](int, FileLockMode) { return ENOLCK; });
  {
    ReplacingOutput out;
    const bool opened = out.Open(target);
    const bool written = opened && WriteText(out, "no locks") && out.Commit();
    // The hook is reset before the expectation, so a failure here cannot leave it installed for
    // later code.
    SetFileLockForTesting(nullptr);
    EXPECT_TRUE(written);
  }
  SetFileLockForTesting(nullptr);
  EXPECT_EQ(ReadText(target), "no locks");
}

// A block device's size is the device's; a FIFO has none.
TEST(SizeOfOpenFile, RegularFilesAndDevices) {
  TempDir dir;
  test::WriteAll(dir / "f", test::Bytes(5000, 1));
  uint64_t size = 0;
  FileHandle f(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(SizeOfOpenFile(f.fd(), &size));
  EXPECT_EQ(size, 5000u);
  ASSERT_EQ(::mkfifo((dir / "p").c_str(), 0600), 0);
  FileHandle p(::open((dir / "p").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  // A FIFO has no size, so SizeOfOpenFile fails. /dev/null fails in the same way.
  EXPECT_FALSE(SizeOfOpenFile(p.fd(), &size));
  FileHandle null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_FALSE(SizeOfOpenFile(null.fd(), &size));
  // A loop device over a file, where one can be set up (root, loop
  // support): its st_size is 0, its size the file's.
  test::WriteAll(dir / "img", test::Bytes(3 << 20, 2));
  int status = 0;
  std::string loop =
      test::Capture("losetup -f --show " + test::Quote(dir / "img") + " 2>/dev/null", &status);
  if (status != 0 || loop.empty()) GTEST_SKIP() << "no loop device here";
  // The loop device name printed by losetup ends in a newline, which is dropped before the name is
  // opened.
  loop.pop_back();
  FileHandle dev(::open(loop.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  const bool opened = dev && ::fstat(dev.fd(), &st) == 0;
  const bool sized = opened && SizeOfOpenFile(dev.fd(), &size);
  // The device is closed and detached before any ASSERT, since an early return would leave the
  // loop device attached.
  dev.Close();
  test::Run("losetup -d " + loop);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(S_ISBLK(st.st_mode));
  // A block device's st_size is 0, so the 3 MiB must come from the device itself.
  EXPECT_EQ(st.st_size, 0);
  EXPECT_TRUE(sized);
  EXPECT_EQ(size, uint64_t{3} << 20);
}

TEST(SameFile, HardAndSymbolicLinksCount) {
  TempDir dir;
  test::WriteText(dir / "a.iso", "a");
  test::WriteText(dir / "b.iso", "a");
  ASSERT_EQ(::link((dir / "a.iso").c_str(), (dir / "hard.iso").c_str()), 0);
  fs::create_symlink("a.iso", dir / "soft.iso");
  struct Case {
    std::string other;
    bool same;
  } cases[] = {{dir / "a.iso", true},   {dir / "hard.iso", true}, {dir / "soft.iso", true},
               {dir / "./a.iso", true}, {dir / "b.iso", false},   {dir / "none.iso", false},
               {std::string(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.other);
    EXPECT_EQ(IsSameFile(dir / "a.iso", c.other), c.same);
    ClearFailureDetail();
    // The inputs contain an empty path, b.iso and a.iso, so the output matches when it is the same
    // file as a.iso or is b.iso itself.
    EXPECT_EQ(OutputIsAnInput(c.other, {"", dir / "b.iso", dir / "a.iso"}),
              c.same || c.other == dir / "b.iso");
    if (c.same) {
      // On a match, FailureDetail holds the output path as it was given.
      EXPECT_EQ(FailureDetail(), c.other);
    }
  }
}

// A signal that ends the process takes the temporary files with it.
TEST(ReplacingOutput, FatalSignalsRemoveTheTemporaryFile) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    test::WriteText(dir / "out.iso", "old");
    // The child runs the output and dies by the signal, and the parent then checks what is left in
    // the folder.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(sig, SIG_DFL);
      ReplacingOutput out;
      // Exit status 2 marks a setup failure, which differs from death by a signal.
      if (!out.Open(dir / "out.iso") || !WriteText(out, "half")) ::_exit(2);
      ::kill(::getpid(), sig);
      ::_exit(3);  // not reached: the signal ends the process
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must have ended by the signal itself, not by an exit.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    // Only out.iso remains, still "old", so the temporary file holding "half" was removed as the
    // process died.
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"out.iso"});
    EXPECT_EQ(ReadText(dir / "out.iso"), "old");
  }
}

}  // namespace
}  // namespace dravo
