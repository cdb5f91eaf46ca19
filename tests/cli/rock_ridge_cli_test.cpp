// Rock Ridge through the command line: ls --json and info show it, and
// extraction restores what bsdtar -xp restores, safely.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/fixtures.h"

namespace dravo {
namespace {

namespace fs = std::filesystem;
using test::Cli;
using test::Quote;
using test::TempDir;

struct Result {
  int status;
  std::string out;
};

Result Dravo(const std::string& args) {
  Result r;
  r.out = test::Capture(Quote(Cli()) + " " + args + " 2>&1", &r.status);
  return r;
}

// A source folder with modes, links, a FIFO and times worth restoring.
std::string MakeSource(const TempDir& dir) {
  const std::string src = dir / "src";
  test::Run("mkdir -p " + Quote(src + "/bin") + " " + Quote(src + "/locked/inner"));
  test::WriteText(src + "/bin/tool", "#!/bin/sh\n");
  test::WriteText(src + "/locked/inner/data", "data\n");
  test::WriteText(src + "/readme", "read me\n");
  test::Run("cd " + Quote(src) +
            " && chmod 4755 bin/tool && chmod 2750 bin && chmod 500 locked && "
            "ln -s bin/tool run && ln -s /etc/hostname outside && mkfifo pipe && "
            "touch -h -d '2001-02-03 04:05:06' run && "
            "touch -d '1999-12-31 23:59:58' readme locked/inner/data && "
            "touch -d '2010-10-10 10:10:10' locked/inner locked");
  return src;
}

std::string StatText(const std::string& path) {
  return test::Capture("stat -c '%A %u %g %Y %s' " + Quote(path) + " && readlink " + Quote(path));
}

TEST(RockRidgeCli, ExtractionRestoresWhatBsdtarRestores) {
  if (!test::HaveTool("bsdtar") || !test::HaveTool("genisoimage")) GTEST_SKIP() << "no bsdtar";
  TempDir dir;
  const std::string src = MakeSource(dir);
  const std::string image = dir / "r.iso";
  ASSERT_EQ(test::Run("genisoimage -quiet -R -o " + Quote(image) + " " + Quote(src)), 0);

  const Result info = Dravo("info --json " + Quote(image));
  ASSERT_EQ(info.status, 0) << info.out;
  const auto j = nlohmann::json::parse(info.out);
  EXPECT_EQ(j["rock_ridge"], true);
  EXPECT_EQ(j["rock_ridge_version"], "1.10");
  const Result ls = Dravo("ls --json " + Quote(image) + " /run");
  ASSERT_EQ(ls.status, 0) << ls.out;
  const auto run = nlohmann::json::parse(ls.out).at(0);
  EXPECT_EQ(run["mode"], "120777");
  EXPECT_EQ(run["link_target"], "bin/tool");
  EXPECT_EQ(run["mtime"], "2001-02-03T04:05:06Z");

  const std::string ours = dir / "ours", theirs = dir / "theirs";
  fs::create_directories(theirs);
  ASSERT_EQ(test::Run("bsdtar -xpf " + Quote(image) + " -C " + Quote(theirs)), 0);
  const Result x =
      Dravo("extract " + Quote(image) + " -o " + Quote(ours) + " --same-permissions --same-owner");
  ASSERT_EQ(x.status, 0) << x.out;
  EXPECT_EQ(
      test::Run("diff -r --no-dereference --exclude=pipe " + Quote(ours) + " " + Quote(theirs)), 0);
  for (const char* path : {"bin", "bin/tool", "run", "outside", "pipe", "readme", "locked",
                           "locked/inner", "locked/inner/data"}) {
    SCOPED_TRACE(path);
    const std::string a = StatText(ours + "/" + path);
    EXPECT_EQ(a, StatText(theirs + "/" + path));
    EXPECT_EQ(a.substr(0, 10), StatText(src + "/" + path).substr(0, 10));
  }
  // Without --same-permissions no set-id bit is given.
  const std::string plain = dir / "plain";
  ASSERT_EQ(Dravo("extract " + Quote(image) + " /bin -o " + Quote(plain)).status, 0);
  EXPECT_EQ(StatText(plain + "/bin/tool").substr(0, 10), "-rwxr-xr-x");
  EXPECT_EQ(StatText(plain + "/bin").substr(0, 10), "drwxr-x---");
  test::Run("chmod -R u+w " + Quote(ours) + " " + Quote(theirs));
}

// Replaces every `from` in the image's bytes by `to` (same length): a
// Rock Ridge name changed after mastering.
void Patch(const std::string& image, const std::string& from, const std::string& to) {
  test::Bytes bytes = test::ReadAll(image);
  size_t count = 0;
  for (auto it = bytes.begin();
       (it = std::search(it, bytes.end(), from.begin(), from.end())) != bytes.end(); ++count)
    it = std::copy(to.begin(), to.end(), it);
  ASSERT_GT(count, 0u) << from;
  test::WriteAll(image, bytes);
}

TEST(RockRidgeCli, LinksAreNeverFollowedAndEqualNamesNeverMerge) {
  if (!test::HaveTool("genisoimage")) GTEST_SKIP() << "no genisoimage";
  TempDir dir;
  const std::string src = dir / "src";
  const std::string outside = dir / "outside";
  fs::create_directories(outside);
  fs::create_directories(src + "/escapx");
  test::WriteText(src + "/escapx/victim", "must not land outside\n");
  test::WriteText(src + "/dup-one", "first\n");
  test::WriteText(src + "/dup-two", "second\n");
  fs::create_symlink(outside, src + "/escape");
  const std::string image = dir / "h.iso";
  ASSERT_EQ(test::Run("genisoimage -quiet -R -o " + Quote(image) + " " + Quote(src)), 0);
  // A folder named as the link, and two files of one name.
  // The NM fields (RRIP 4.1.4) of the folder and of the second file.
  using namespace std::string_literals;
  Patch(image,
        "NM\x0b\x01\x00"
        "escapx"s,
        "NM\x0b\x01\x00"
        "escape"s);
  Patch(image,
        "NM\x0c\x01\x00"
        "dup-two"s,
        "NM\x0c\x01\x00"
        "dup-one"s);

  const Result ls = Dravo("ls " + Quote(image));
  ASSERT_EQ(ls.status, 0) << ls.out;
  EXPECT_EQ(std::count(ls.out.begin(), ls.out.end(), '\n'), 4) << ls.out;

  const std::string dest = dir / "dest";
  Result x = Dravo("extract " + Quote(image) + " -o " + Quote(dest));
  EXPECT_EQ(x.status, 1) << x.out;
  EXPECT_NE(x.out.find("/dup-one"), std::string::npos) << x.out;
  EXPECT_FALSE(fs::exists(outside + "/victim"));
  EXPECT_TRUE(fs::is_symlink(dest + "/escape"));
  EXPECT_EQ(test::ReadAll(dest + "/dup-one").size(), 6u);

  x = Dravo("extract " + Quote(image) + " -o " + Quote(dir / "again") + " --overwrite");
  EXPECT_EQ(x.status, 1) << x.out;  // the folder behind the link, still
  EXPECT_FALSE(fs::exists(outside + "/victim"));
  EXPECT_EQ(x.out.find("/dup-one"), std::string::npos) << x.out;
}

// What `info --json` says of an image's Rock Ridge: "" for none, else its
// version.
std::string RockVersion(const std::string& image) {
  const Result info = Dravo("info --json " + Quote(image));
  EXPECT_EQ(info.status, 0) << info.out;
  const auto j = nlohmann::json::parse(info.out, nullptr, false);
  if (j.is_discarded() || j["rock_ridge"] != true) return "";
  return j["rock_ridge_version"];
}

TEST(RockRidgeCli, BuildAndEditWriteRockRidgeAsAsked) {
  TempDir dir;
  const std::string src = MakeSource(dir);
  const std::string built = dir / "built.iso", plain = dir / "plain.iso";
  ASSERT_EQ(Dravo("build -o " + Quote(built) + " " + Quote(src + "/")).status, 0);
  ASSERT_EQ(Dravo("build --rock off -o " + Quote(plain) + " " + Quote(src + "/")).status, 0);
  EXPECT_EQ(Dravo("build --rock maybe -o " + Quote(dir / "x.iso") + " " + Quote(src)).status == 0,
            false);
  EXPECT_EQ(RockVersion(built), "1.12");
  EXPECT_EQ(RockVersion(plain), "");
  // The modes and times of the local files, under their own names.
  const Result ls = Dravo("ls --json " + Quote(built) + " /bin/tool");
  ASSERT_EQ(ls.status, 0) << ls.out;
  const auto tool = nlohmann::json::parse(ls.out).at(0);
  EXPECT_EQ(tool["name"], "tool");
  EXPECT_EQ(tool["mode"], "104755");
  const Result readme = Dravo("ls --json " + Quote(built) + " /readme");
  EXPECT_EQ(nlohmann::json::parse(readme.out).at(0)["mtime"], "1999-12-31T23:59:58Z");
  if (test::HaveTool("isoinfo")) {
    const std::string out = test::Capture("isoinfo -R -l -i " + Quote(built) + " 2>&1");
    EXPECT_NE(out.find("dr-x------"), std::string::npos) << out;  // locked
    EXPECT_NE(out.find("drwxr-x---"), std::string::npos) << out;  // bin
  }
  // Links inside the folder stay links; without Rock Ridge they are
  // followed, and the file has the mode of what it led to.
  const Result run = Dravo("ls --json " + Quote(built) + " /run");
  EXPECT_EQ(nlohmann::json::parse(run.out).at(0)["mode"], "120777");
  EXPECT_EQ(nlohmann::json::parse(run.out).at(0)["link_target"], "bin/tool");
  const Result followed = Dravo("ls --json " + Quote(plain) + " /run");
  ASSERT_EQ(followed.status, 0) << followed.out;
  EXPECT_EQ(nlohmann::json::parse(followed.out).at(0)["size"], 10);

  // edit: kept where the image had it, added or dropped when asked.
  struct Case {
    const char* what;
    std::string image;
    std::string option;
    std::string version;
  } cases[] = {
      {"kept", built, "", "1.12"},
      {"dropped", built, "--rock off", ""},
      {"still none", plain, "", ""},
      {"added", plain, "--rock on", "1.12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = dir / "edited.iso";
    const Result r =
        Dravo("edit " + Quote(c.image) + " --mkdir /made " + c.option + " --save-as " + Quote(out));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(RockVersion(out), c.version);
  }
  EXPECT_NE(Dravo("edit " + Quote(plain) + " --rock yes --save-as " + Quote(dir / "y.iso")).status,
            0);
}

}  // namespace
}  // namespace dravo
