// Moving local files to the trash: where the trash is, what is recorded,
// name clashes, another mount, and never anything in the working folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <string>

#include "support/fixtures.h"
#include "tests/ui/ui_test_support.h"
#include "ui/trash.h"

namespace dravo {
namespace {

using test::Quote;
using test::ScopedEnv;
using test::WorkIn;

// Returns only the permission bits, with the file-type bits masked off; it returns 0 when stat
// fails, so a missing folder can never match an expected 0700.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string Text(const std::string& path) {
  const test::Bytes b = test::ReadAll(path);
  return std::string(b.begin(), b.end());
}

// Uses lstat, so a symbolic link counts as existing in its own right, even when what it points to
// is gone.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Each test gets a fresh temporary folder holding an empty "files" source folder, a "work" folder
// to use as the working folder, and a "home" folder.
class TrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::Run("mkdir -p " + Quote(dir / "files") + " " + Quote(dir / "work") + " " +
              Quote(dir / "home"));
  }
  // Thin wrapper that hands the path to ui::MoveToTrash as a QString.
  ui::TrashResult Trash(const std::string& path) {
    return ui::MoveToTrash(QString::fromStdString(path));
  }
  // Nothing of a trash was made in the working folder.
  void ExpectWorkFolderUntouched() {
    EXPECT_FALSE(Exists(dir / "work/files"));
    EXPECT_FALSE(Exists(dir / "work/info"));
    EXPECT_TRUE(QDir(QString::fromStdString(dir / "work"))
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                    .isEmpty());
  }
  // Paths are built with dir / "name"; the folder and everything in it belong to the fixture.
  test::TempDir dir;
};

TEST_F(TrashTest, TheHomeTrashIsMadePrivateAndRecordsWhereEachFileCameFrom) {
  // The data home and its "deeper" child do not exist yet, so the trash has to be made together
  // with its parents.
  ScopedEnv data("XDG_DATA_HOME", (dir / "data/deeper").c_str());
  WorkIn work(dir / "work");
  test::WriteText(dir / "files/a b%.txt", "first");
  // One second of slack, because DeletionDate only holds whole seconds and could otherwise fall
  // just before a time taken with milliseconds.
  const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
  ui::TrashResult r = Trash(dir / "files/a b%.txt");
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  const std::string trash = dir / "data/deeper/Trash";
  EXPECT_EQ(r.trashed_as.toStdString(), trash + "/files/a b%.txt");
  EXPECT_EQ(ModeOf(trash), 0700u);
  EXPECT_EQ(ModeOf(trash + "/files"), 0700u);
  EXPECT_EQ(ModeOf(trash + "/info"), 0700u);
  EXPECT_FALSE(Exists(dir / "files/a b%.txt"));
  EXPECT_EQ(Text(trash + "/files/a b%.txt"), "first");
  const std::string info = Text(trash + "/info/a b%.txt.trashinfo");
  // The info file must be exactly three lines: the header, Path and a DeletionDate with no time
  // zone.
  const QRegularExpression form(QStringLiteral(
      "^\\[Trash Info\\]\nPath=(.*)\nDeletionDate=(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)\n$"));
  const QRegularExpressionMatch m = form.match(QString::fromStdString(info));
  ASSERT_TRUE(m.hasMatch()) << info;
  // The recorded path is expected to be resolved, so the comparison uses the canonical form of the
  // temporary folder in case it is reached through a link.
  const std::string real = QDir(QString::fromStdString(dir.path())).canonicalPath().toStdString();
  // Percent-encoding: the space becomes %20 and the percent sign becomes %25.
  EXPECT_EQ(m.captured(1).toStdString(), real + "/files/a%20b%25.txt");
  const QDateTime when = QDateTime::fromString(m.captured(2), Qt::ISODate);
  EXPECT_GE(when, before);
  EXPECT_LE(when, QDateTime::currentDateTime().addSecs(1));

  // The same name again, a folder and a link: each gets a name of its own;
  // the link goes, not what it points to.
  test::WriteText(dir / "files/a b%.txt", "second");
  test::Run("mkdir -p " + Quote(dir / "files/folder/in"));
  ASSERT_EQ(::symlink((dir / "files/folder").c_str(), (dir / "files/link").c_str()), 0);
  r = Trash(dir / "files/a b%.txt");
  ASSERT_TRUE(r.ok);
  // The clash is settled by adding " 2" before the extension, so "a b%.txt" becomes "a b% 2.txt".
  EXPECT_EQ(r.trashed_as.toStdString(), trash + "/files/a b% 2.txt");
  EXPECT_EQ(Text(trash + "/files/a b% 2.txt"), "second");
  // The second info file still records the original path, not the renamed one.
  EXPECT_NE(
      Text(trash + "/info/a b% 2.txt.trashinfo").find("Path=" + real + "/files/a%20b%25.txt\n"),
      std::string::npos);
  EXPECT_TRUE(Trash(dir / "files/link").ok);
  // The link itself arrives in the trash and is still a link, while the folder it pointed to stays
  // in place until it is trashed next.
  EXPECT_TRUE(QFileInfo(QString::fromStdString(trash + "/files/link")).isSymLink());
  EXPECT_TRUE(Trash(dir / "files/folder").ok);
  EXPECT_TRUE(Exists(trash + "/files/folder/in"));
  ExpectWorkFolderUntouched();
}

TEST_F(TrashTest, WithoutAUsableDataHomeTheTrashIsUnderHomeNeverInTheWorkingFolder) {
  // XDG_DATA_HOME unset, empty or relative: ~/.local/share/Trash, made with
  // its parents although ~/.local does not exist yet.
  for (const char* data_home : {static_cast<const char*>(nullptr), "", "relative/data"}) {
    SCOPED_TRACE(data_home ? data_home : "(unset)");
    // Removing ~/.local each round makes every case create the parents again rather than reuse a
    // trash from the previous case.
    test::Run("rm -rf " + Quote(dir / "home/.local"));
    ScopedEnv data("XDG_DATA_HOME", data_home);
    ScopedEnv home("HOME", (dir / "home").c_str());
    WorkIn work(dir / "work");
    test::WriteText(dir / "files/x.txt", "x");
    const ui::TrashResult r = Trash(dir / "files/x.txt");
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    // A relative or empty XDG_DATA_HOME is ignored in the same way as an unset one.
    EXPECT_EQ(ui::HomeTrashPath().toStdString(), dir / "home/.local/share/Trash");
    EXPECT_TRUE(Exists(dir / "home/.local/share/Trash/files/x.txt"));
    EXPECT_TRUE(Exists(dir / "home/.local/share/Trash/info/x.txt.trashinfo"));
    EXPECT_EQ(ModeOf(dir / "home/.local/share/Trash"), 0700u);
    ExpectWorkFolderUntouched();
  }
}

TEST_F(TrashTest, AFileThatCannotBeTrashedStaysWithAReason) {
  test::WriteText(dir / "files/keep.txt", "keep");
  // A plain file, so no folder can be created beneath it.
  test::WriteText(dir / "not-a-folder", "");
  WorkIn work(dir / "work");
  {
    // The home trash cannot be made (its place is under a file).
    ScopedEnv data("XDG_DATA_HOME", (dir / "not-a-folder/data").c_str());
    const ui::TrashResult r = Trash(dir / "files/keep.txt");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.contains(QString::fromStdString(dir / "not-a-folder/data/Trash")))
        << r.error.toStdString();
  }
  {
    // No home at all.
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    EXPECT_FALSE(Trash(dir / "files/keep.txt").ok);
  }
  {
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").c_str());
    EXPECT_FALSE(Trash(dir / "files/missing.txt").ok);
    // Refused even though a working folder is set.
    EXPECT_FALSE(Trash("files/keep.txt").ok);  // relative paths are refused
  }
  // After all of these failures the source file still holds its original content.
  EXPECT_EQ(Text(dir / "files/keep.txt"), "keep");
  ExpectWorkFolderUntouched();
}

TEST_F(TrashTest, AFileOnAnotherMountGoesToThatMountsTrash) {
  // /dev/shm is a mount of its own on most systems; where it shares the
  // test folder's file system there is nothing to show.
  const std::string shm = "/dev/shm";
  struct stat a {
  }, b{};
  // Skips when either stat fails, when both paths share a device, or when /dev/shm is not
  // writable.
  if (::stat(shm.c_str(), &a) != 0 || ::stat(dir.path().c_str(), &b) != 0 || a.st_dev == b.st_dev ||
      ::access(shm.c_str(), W_OK) != 0)
    GTEST_SKIP() << "no second writable mount";
  // The mount's top folder.
  std::string top = shm;
  // Walks upward one component at a time: "/dev/shm" becomes "/dev", and then "" turns into "/".
  // It stops at the first parent on another device, so top ends as the highest folder still on
  // /dev/shm's device.
  for (std::string up = top; up != "/";) {
    up = up.substr(0, up.find_last_of('/'));
    if (up.empty()) up = "/";
    struct stat s {};
    if (::stat(up.c_str(), &s) != 0 || s.st_dev != a.st_dev) break;
    top = up;
  }
  // This is the per-user trash at the mount's top, named .Trash- followed by the user id.
  const std::string own = top + "/.Trash-" + std::to_string(::getuid());
  // Remembers whether that trash already existed, so cleanup removes it only if this test created
  // it.
  const bool had_trash = Exists(own);
  char name[] = "/dev/shm/dravo-trash-XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  const std::string folder = name;
  test::WriteText(folder + "/far.txt", "far");
  ScopedEnv data("XDG_DATA_HOME", (dir / "data").c_str());
  WorkIn work(dir / "work");
  const ui::TrashResult r = Trash(folder + "/far.txt");
  // The file's folder relative to top; for example, top "/dev/shm" and folder
  // "/dev/shm/dravo-trash-ab12cd" give "dravo-trash-ab12cd".
  const std::string leaf = folder.substr(top.size() + 1);
  bool shared = false;
  if (r.ok) {
    // Either form of mount trash is accepted: a shared top/.Trash with a per-user subfolder, or
    // the per-user .Trash-uid.
    shared = r.trashed_as.startsWith(QString::fromStdString(top + "/.Trash/"));
    const std::string trash = shared ? top + "/.Trash/" + std::to_string(::getuid()) : own;
    EXPECT_EQ(r.trashed_as.toStdString(), trash + "/files/far.txt");
    EXPECT_EQ(Text(trash + "/files/far.txt"), "far");
    // Recorded relative to the mount's top.
    EXPECT_NE(Text(trash + "/info/far.txt.trashinfo").find("\nPath=" + leaf + "/far.txt\n"),
              std::string::npos);
    ::unlink((trash + "/files/far.txt").c_str());
    ::unlink((trash + "/info/far.txt.trashinfo").c_str());
  }
  // Checked after the cleanup above, so a failed move still reports its reason.
  EXPECT_TRUE(r.ok) << r.error.toStdString();
  // The home trash must not receive a file that lives on another mount.
  EXPECT_FALSE(Exists(dir / "data/Trash/files/far.txt"));
  test::Run("rm -rf " + Quote(folder));
  if (!had_trash && !shared) test::Run("rm -rf " + Quote(own));
  ExpectWorkFolderUntouched();
}

}  // namespace
}  // namespace dravo
