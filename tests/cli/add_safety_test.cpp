// dravoiso-cli build and edit on awkward local trees and awkward requests:
// folders pasted into themselves, names that are not one path component,
// unreadable files, FIFOs and links, and "DIR/" for a folder's contents.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/fixtures.h"

namespace dravo {
namespace {

namespace fs = std::filesystem;
using test::Quote;

using test::Cli;

struct Result {
  int status;
  std::string out;  // standard output and standard error
};

// Runs the CLI under `timeout`: a FIFO opened for reading would block it.
Result RunCli(const std::string& args, const std::string& prefix = "") {
  Result r;
  r.out = test::Capture(prefix + "timeout 60 " + Quote(Cli()) + " " + args + " 2>&1", &r.status);
  return r;
}

std::string Listing(const std::string& iso) {
  return RunCli("ls -R " + Quote(iso)).out;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A local tree DIR/SUB/f.txt, FILE.TXT and ok/ made into t.iso by the CLI.
class CliTree : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "src/DIR/SUB");
    fs::create_directories(dir_ / "src/ok");
    test::WriteText(dir_ / "src/DIR/SUB/f.txt", "f");
    test::WriteText(dir_ / "src/FILE.TXT", "file");
    ASSERT_EQ(RunCli("build -o " + Quote(iso_) + " " + Quote(dir_ / "src/DIR") + " " +
                     Quote(dir_ / "src/FILE.TXT") + " " + Quote(dir_ / "src/ok"))
                  .status,
              0);
    before_ = Listing(iso_);
    ASSERT_TRUE(Has(before_, "/DIR/SUB/f.txt")) << before_;
  }
  test::TempDir dir_;
  std::string iso_ = dir_ / "t.iso";
  std::string before_;
};

TEST_F(CliTree, RefusedEditsChangeNothing) {
  struct Case {
    const char* op;
    const char* message;
  } cases[] = {
      {"--mv /DIR:/DIR", "ERROR: Cannot move or copy a folder into itself"},
      {"--mv /DIR:/DIR/SUB", "ERROR: Cannot move or copy a folder into itself"},
      {"--cp /DIR:/DIR/SUB", "ERROR: Cannot move or copy a folder into itself"},
      {"--mkdir /..", "ERROR: Invalid name \"..\""},
      {"--rename /ok=../../etc", "ERROR: Invalid name \"../../etc\""},
      {"--rename /FILE.TXT=a/b", "ERROR: Invalid name \"a/b\""},
  };
  const test::Bytes bytes = test::ReadAll(iso_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    Result r = RunCli("edit " + Quote(iso_) + " " + c.op + " --save");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.out, c.message)) << r.out;
    EXPECT_EQ(test::ReadAll(iso_), bytes);
  }
  EXPECT_EQ(Listing(iso_), before_);
}

TEST_F(CliTree, ATrailingSlashAddsAFoldersContents) {
  fs::create_directories(dir_ / "more/inner");
  test::WriteText(dir_ / "more/m.txt", "m");
  test::WriteText(dir_ / "more/inner/i.txt", "i");
  // As the folder itself, then as its contents, into an existing folder.
  ASSERT_EQ(RunCli("edit " + Quote(iso_) + " --add " + Quote(dir_ / "more") + ":/ok --add " +
                   Quote(dir_ / "more/") + ":/DIR/SUB --save")
                .status,
            0);
  const std::string after = Listing(iso_);
  for (const char* path :
       {"/ok/more/m.txt", "/ok/more/inner/i.txt", "/DIR/SUB/m.txt", "/DIR/SUB/inner/i.txt"})
    EXPECT_TRUE(Has(after, std::string(path) + "\n")) << path << "\n" << after;
  EXPECT_FALSE(Has(after, "/DIR/SUB/more")) << after;
  // build: DIR puts the folder into the root, DIR/ what it holds.
  const std::string built = dir_ / "b.iso";
  ASSERT_EQ(
      RunCli("build -o " + Quote(built) + " " + Quote(dir_ / "more") + " " + Quote(dir_ / "src/"))
          .status,
      0);
  const std::string listing = Listing(built);
  for (const char* path : {" /more/m.txt\n", " /FILE.TXT\n", " /DIR/SUB/f.txt\n"})
    EXPECT_TRUE(Has(listing, path)) << path << "\n" << listing;
  EXPECT_FALSE(Has(listing, "/src")) << listing;
}

TEST(CliAdd, WhatIsNotAFileOrFolderIsLeftOutWithAWarning) {
  test::TempDir dir;
  fs::create_directories(dir / "src/sub");
  test::WriteText(dir / "src/a.txt", "a");
  ASSERT_EQ(::mkfifo((dir / "src/fifo").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((dir / "alone").c_str(), 0644), 0);
  fs::create_directory_symlink("sub", dir / "src/folder_link");
  fs::create_symlink("nowhere", dir / "src/dangling");
  fs::create_symlink("loop", dir / "src/loop");
  const std::string out = dir / "o.iso";
  const std::string args[] = {
      // Without Rock Ridge, where links can only be followed.
      "build --rock off -o " + Quote(out) + " " + Quote(dir / "src") + " " + Quote(dir / "alone"),
      "edit --new --rock off --add " + Quote(dir / "src") + " --add " + Quote(dir / "alone") +
          " --save-as " + Quote(out),
  };
  for (const std::string& a : args) {
    SCOPED_TRACE(a);
    fs::remove(out);
    Result r = RunCli(a);
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* left_out :
         {"src/dangling", "src/fifo", "src/folder_link", "src/loop", "alone"})
      EXPECT_TRUE(Has(r.out, "WARNING: " + dir / left_out + ": ")) << left_out << "\n" << r.out;
    const std::string listing = Listing(out);
    EXPECT_TRUE(Has(listing, " /src/a.txt\n") && Has(listing, " /src/sub\n")) << listing;
    for (const char* name : {"fifo", "link", "dangling", "loop", "alone"})
      EXPECT_FALSE(Has(listing, name)) << listing;
  }
}

// Run as "nobody" (root reads everything) over a tree that nobody can read
// except for one file or folder.
TEST(CliAdd, AnUnreadableLocalEntryStopsTheCommand) {
  if (!test::HaveTool("setpriv")) GTEST_SKIP() << "setpriv (util-linux) is not installed";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to nobody";
  const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  // A checkout in a private folder (mktemp -d) keeps nobody from the CLI
  // under test: nobody then runs a copy of it from a folder anyone may enter.
  test::TempDir bin;
  std::string cli = Cli();
  if (test::Run(as_nobody + "test -x " + Quote(cli)) != 0) {
    cli = bin / "dravoiso-cli";
    ASSERT_EQ(test::Run("cp " + Quote(Cli()) + " " + Quote(cli) + " && chmod 755 " +
                        Quote(bin.path()) + " " + Quote(cli)),
              0);
  }
  for (const char* locked : {"src/secret.txt", "src/inner"}) {
    SCOPED_TRACE(locked);
    test::TempDir dir;
    fs::create_directories(dir / "src/inner");
    test::WriteText(dir / "src/a.txt", "a");
    test::WriteText(dir / "src/secret.txt", "s");
    test::WriteText(dir / "src/inner/i.txt", "i");
    ASSERT_EQ(
        test::Run("chmod -R a+rwX " + Quote(dir.path()) + " && chmod 000 " + Quote(dir / locked)),
        0);
    const std::string out = dir / "o.iso";
    for (const std::string& a :
         {"build -o " + Quote(out) + " " + Quote(dir / "src"),
          "edit --new --add " + Quote(dir / "src") + " --save-as " + Quote(out)}) {
      SCOPED_TRACE(a);
      Result r;
      r.out = test::Capture(as_nobody + "timeout 60 " + Quote(cli) + " " + a + " 2>&1", &r.status);
      EXPECT_EQ(r.status, 13) << r.out;
      EXPECT_TRUE(Has(
          r.out, "ERROR: Can't load the specified file\n" + dir / locked + ": Permission denied\n"))
          << r.out;
      EXPECT_FALSE(fs::exists(out));
    }
  }
}

// A folder's contents added with "DIR/" are taken as the folder itself is
// ("Case.txt" beside "case.txt"); a clash with an entry already in the
// image refuses the whole add.
TEST(CliAdd, NamesDifferingInCaseFromOneFolder) {
  test::TempDir dir;
  fs::create_directory(dir / "src");
  test::WriteText(dir / "src/Case.txt", "upper");
  test::WriteText(dir / "src/case.txt", "lower");
  for (const std::string& arg : {dir / "src", dir / "src/"}) {
    SCOPED_TRACE(arg);
    Result r = RunCli("build -o " + Quote(dir / "c.iso") + " " + Quote(arg));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string prefix = arg.back() == '/' ? "" : "/src";
    const std::string listing = Listing(dir / "c.iso");
    EXPECT_TRUE(Has(listing, prefix + "/Case.txt")) << listing;
    EXPECT_TRUE(Has(listing, prefix + "/case.txt")) << listing;
    fs::remove_all(dir / "x");
    ASSERT_EQ(RunCli("extract " + Quote(dir / "c.iso") + " -o " + Quote(dir / "x")).status, 0);
    EXPECT_EQ(test::ReadAll(dir / ("x" + prefix + "/Case.txt")),
              test::Bytes({'u', 'p', 'p', 'e', 'r'}));
    EXPECT_EQ(test::ReadAll(dir / ("x" + prefix + "/case.txt")),
              test::Bytes({'l', 'o', 'w', 'e', 'r'}));
  }
  fs::create_directory(dir / "more");
  test::WriteText(dir / "more/a.txt", "a");
  test::WriteText(dir / "more/CASE.TXT", "clash");
  Result r = RunCli("edit " + Quote(dir / "c.iso") + " --add " + Quote(dir / "more/") + " --save");
  EXPECT_EQ(r.status, 15) << r.out;
  const std::string listing = Listing(dir / "c.iso");
  EXPECT_FALSE(Has(listing, "a.txt")) << listing;
}

// An image added into itself by a save in place would be read while it is
// rewritten: refused with 33, by name, through a link or in a folder. Saved
// as a new file it is only a source.
TEST(CliAdd, AnImageIsNotAddedIntoItselfInPlace) {
  test::TempDir dir;
  test::WriteText(dir / "a.txt", "a");
  const std::string iso = dir / "t.iso";
  ASSERT_EQ(RunCli("build -o " + Quote(iso) + " " + Quote(dir / "a.txt")).status, 0);
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::link(iso.c_str(), (dir / "folder/hard.iso").c_str()), 0);
  const test::Bytes before = test::ReadAll(iso);
  for (const std::string& add : {iso, dir / "folder/hard.iso", dir / "folder", dir / "folder/"}) {
    SCOPED_TRACE(add);
    Result r = RunCli("edit " + Quote(iso) + " --add " + Quote(add) + " --save");
    EXPECT_EQ(r.status, 33) << r.out;
    EXPECT_TRUE(Has(r.out, "ERROR: The output file is the source file")) << r.out;
    EXPECT_EQ(test::ReadAll(iso), before);
  }
  Result r =
      RunCli("edit " + Quote(iso) + " --add " + Quote(iso) + " --save-as " + Quote(dir / "u.iso"));
  ASSERT_EQ(r.status, 0) << r.out;
  fs::remove_all(dir / "x");
  ASSERT_EQ(RunCli("extract " + Quote(dir / "u.iso") + " -o " + Quote(dir / "x")).status, 0);
  EXPECT_EQ(test::ReadAll(dir / "x/t.iso"), before);
}

}  // namespace
}  // namespace dravo
