// dravoiso-cli build and edit on awkward local trees and awkward requests:
// folders pasted into themselves, names that are not one path component,
// unreadable files, FIFOs and links, and "DIR/" for a folder's contents.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
      Result r = RunCli(a, as_nobody);
      EXPECT_EQ(r.status, 13) << r.out;
      EXPECT_TRUE(Has(
          r.out, "ERROR: Can't load the specified file\n" + dir / locked + ": Permission denied\n"))
          << r.out;
      EXPECT_FALSE(fs::exists(out));
    }
  }
}

}  // namespace
}  // namespace dravo
