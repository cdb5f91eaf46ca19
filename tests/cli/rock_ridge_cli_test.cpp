// Rock Ridge through the command line: ls --json and info show it,
// extraction restores what bsdtar -xp restores, safely, and folders deeper
// than ISO 9660's eight levels are relocated as other readers expect.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace dravo {
namespace {

namespace fs = std::filesystem;
using test::Quote;
using test::TempDir;

using Result = test::CliResult;
Result Dravo(const std::string& args) {
  return test::RunCli(args);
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

// Relocation of deep folders (RRIP 4.1.5).

using Paths = std::set<std::string>;

// A tree deeper than ISO 9660's eight levels: two branches with a folder
// "h" at the ninth level each, and one deep enough to be moved twice.
std::string MakeDeepSource(const TempDir& dir) {
  const std::string src = dir / "deep";
  const std::string a = src + "/a/b/c/d/e/f/g/h/i/j";
  const std::string z = src + "/z/b/c/d/e/f/g/h/i/j/k";
  std::string chain = src + "/n";
  for (int i = 2; i <= 19; ++i) chain += "/" + std::to_string(i);
  fs::create_directories(a);
  fs::create_directories(z);
  fs::create_directories(chain);
  test::WriteText(a + "/bottom.txt", "a bottom\n");
  test::WriteText(src + "/a/b/c/d/e/f/g/g.txt", "level eight\n");
  test::WriteText(src + "/a/b/c/d/e/f/g/h/h.txt", "level nine, longer\n");
  test::WriteText(z + "/bottom.txt", "z bottom, other bytes\n");
  test::WriteText(chain + "/leaf.txt", "moved twice\n");
  test::WriteText(src + "/n/2/3/4/5/6/7/8/9/10/11/12/13/14/15/mid.txt", "mid\n");
  return src;
}

// Every folder and file under `root`, as absolute paths inside an image;
// files with their sizes ("/a/f.txt 3") when `sizes`.
Paths SourcePaths(const std::string& root, bool sizes = false) {
  Paths out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string p = "/" + fs::relative(e.path(), root).string();
    if (sizes && e.is_regular_file()) p += " " + std::to_string(e.file_size());
    out.insert(p);
  }
  return out;
}

// What our reader lists, as SourcePaths(root, true) does.
Paths OurPaths(const std::string& image) {
  const Result ls = Dravo("ls -R " + Quote(image));
  EXPECT_EQ(ls.status, 0) << ls.out;
  Paths out;
  std::istringstream in(ls.out);
  for (std::string type, size, date, time, path; in >> type >> size >> date >> time >> path;)
    out.insert(type == "d" ? path : path + " " + size);
  return out;
}

// The lines a command prints, each made an absolute path: bsdtar's "a/b"
// and "." become "/a/b" and "/", xorriso's quotes go.
std::vector<std::string> Lines(const std::string& command) {
  std::vector<std::string> out;
  std::istringstream in(test::Capture(command + " 2>/dev/null"));
  for (std::string line; std::getline(in, line);) {
    if (line.size() >= 2 && line.front() == '\'' && line.back() == '\'')
      line = line.substr(1, line.size() - 2);
    if (line == ".") line = "/";
    if (line.empty()) continue;
    out.push_back(line[0] == '/' ? line : "/" + line);
  }
  return out;
}

// A listing without the root and without an empty relocation folder,
// which xorriso shows and Linux and bsdtar hide.
Paths WithoutRelocationFolder(const std::vector<std::string>& lines) {
  Paths out(lines.begin(), lines.end());
  out.erase("/");
  for (const char* folder : {"/rr_moved", "/.rr_moved"}) {
    auto it = out.find(folder);
    if (it == out.end()) continue;
    auto next = std::next(it);
    if (next == out.end() || next->rfind(std::string(folder) + "/", 0) != 0) out.erase(it);
  }
  return out;
}

// The deepest level of the ISO 9660 hierarchy (the root being 1), from
// the folders isoinfo lists.
size_t IsoLevels(const std::string& image) {
  size_t deepest = 0;
  for (const std::string& line : Lines("isoinfo -l -i " + Quote(image))) {
    const std::string head = "/Directory listing of ";
    if (line.rfind(head, 0) != 0) continue;
    const std::string path = line.substr(head.size());
    deepest = std::max<size_t>(deepest, std::count(path.begin(), path.end(), '/'));
  }
  return deepest;
}

bool HaveReaders() {
  for (const char* tool : {"genisoimage", "isoinfo", "xorriso", "bsdtar"})
    if (!test::HaveTool(tool)) return false;
  return true;
}

// What the outside readers see of an image of `src`: xorriso and bsdtar
// follow the relocation, isoinfo -R shows it as genisoimage -r makes it
// (`reference`, when given), Joliet keeps the tree, and no ISO 9660 folder
// lies below the eighth level.
void CheckDeepImage(const std::string& image, const std::string& src, const std::string& reference,
                    bool streamable) {
  EXPECT_EQ(OurPaths(image), SourcePaths(src, true));
  EXPECT_EQ(RockVersion(image), "1.12");
  const Paths want = SourcePaths(src);
  EXPECT_EQ(WithoutRelocationFolder(Lines("xorriso -indev " + Quote(image) + " -find /")), want);
  EXPECT_LE(IsoLevels(image), 8u);
  if (!reference.empty()) {
    auto sorted = [](std::vector<std::string> v) {
      std::sort(v.begin(), v.end());
      return v;
    };
    EXPECT_EQ(sorted(Lines("isoinfo -R -f -i " + Quote(image))),
              sorted(Lines("isoinfo -R -f -i " + Quote(reference))));
  }
  const std::string isoinfo = test::Capture("isoinfo -R -l -i " + Quote(image) + " 2>&1");
  EXPECT_NE(isoinfo.find("Directory listing of /rr_moved/"), std::string::npos) << isoinfo;
  // A Joliet tree lists every folder where it is.
  if (test::Capture("isoinfo -d -i " + Quote(image)).find("Joliet with UCS") != std::string::npos) {
    EXPECT_EQ(WithoutRelocationFolder(Lines("isoinfo -J -f -i " + Quote(image))), want);
  }
  if (!streamable) return;
  // libarchive streams the image: relocated folders must come in an order
  // it can join to their places.
  int status = 0;
  const std::vector<std::string> tar = Lines("bsdtar -tf " + Quote(image));
  test::Capture("bsdtar -tf " + Quote(image) + " >/dev/null 2>&1", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(WithoutRelocationFolder(tar), want);
  TempDir out;
  ASSERT_EQ(test::Run("bsdtar -xf " + Quote(image) + " -C " + Quote(out.path())), 0);
  EXPECT_EQ(test::Run("diff -r " + Quote(out.path()) + " " + Quote(src)), 0);
}

TEST(RockRidgeCli, DeepFoldersAreRelocatedAndReadInPlace) {
  if (!HaveReaders()) GTEST_SKIP() << "no genisoimage, isoinfo, xorriso or bsdtar";
  TempDir dir;
  const std::string src = MakeDeepSource(dir);
  const std::string reference = dir / "reference.iso";
  ASSERT_EQ(test::Run("genisoimage -quiet -r -o " + Quote(reference) + " " + Quote(src)), 0);
  struct Case {
    const char* what;
    std::string options;
    bool same_as_genisoimage;
  } cases[] = {
      {"with Joliet", "--rock on", true},
      {"without Joliet", "--rock on --no-joliet", true},
      {"long ISO names", "--rock on --iso-level 2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string image = dir / "deep.iso";
    const Result r = Dravo("build " + c.options + " -o " + Quote(image) + " " + Quote(src + "/"));
    ASSERT_EQ(r.status, 0) << r.out;
    CheckDeepImage(image, src, c.same_as_genisoimage ? reference : "", true);
    // The same-named folders moved from two places keep distinct ISO names.
    const std::string moved = test::Capture("isoinfo -l -i " + Quote(image));
    EXPECT_NE(moved.find("Directory listing of /RR_MOVED/H/"), std::string::npos) << moved;
    EXPECT_NE(moved.find("Directory listing of /RR_MOVED/H~1/"), std::string::npos) << moved;
    if (test::HaveTool("7z")) {
      EXPECT_EQ(test::Run("7z l " + Quote(image) + " >/dev/null 2>&1"), 0);
    }
  }
  // Without Rock Ridge the tree is written as it is, nothing moved.
  const std::string plain = dir / "plain.iso";
  ASSERT_EQ(Dravo("build --rock off -o " + Quote(plain) + " " + Quote(src + "/")).status, 0);
  EXPECT_GT(IsoLevels(plain), 8u);
  EXPECT_EQ(test::Capture("isoinfo -l -i " + Quote(plain)).find("RR_MOVED"), std::string::npos);
  EXPECT_EQ(OurPaths(plain), SourcePaths(src, true));

  // A root that has a folder "rr_moved" of its own keeps it: the relocation
  // folder takes the name libarchive also knows, ".rr_moved".
  fs::create_directories(src + "/rr_moved");
  test::WriteText(src + "/rr_moved/own.txt", "mine\n");
  const std::string taken = dir / "taken.iso";
  ASSERT_EQ(Dravo("build -o " + Quote(taken) + " " + Quote(src + "/")).status, 0);
  EXPECT_EQ(OurPaths(taken), SourcePaths(src, true));
  const Paths want = SourcePaths(src);
  EXPECT_EQ(WithoutRelocationFolder(Lines("xorriso -indev " + Quote(taken) + " -find /")), want);
  EXPECT_EQ(WithoutRelocationFolder(Lines("bsdtar -tf " + Quote(taken))), want);
  EXPECT_LE(IsoLevels(taken), 8u);
}

TEST(RockRidgeCli, RelocatedImagesSurviveEditsAndSecondSaves) {
  if (!HaveReaders()) GTEST_SKIP() << "no genisoimage, isoinfo, xorriso or bsdtar";
  TempDir dir;
  const std::string src = MakeDeepSource(dir);
  const std::string made = dir / "made.iso";
  ASSERT_EQ(test::Run("genisoimage -quiet -r -o " + Quote(made) + " " + Quote(src)), 0);
  EXPECT_EQ(OurPaths(made), SourcePaths(src, true));
  const std::string extra = dir / "extra.txt";
  test::WriteText(extra, "added to a moved folder\n");
  for (bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "saved in place" : "saved as new");
    const std::string expected = dir / (in_place ? "expected-in-place" : "expected-as-new");
    ASSERT_EQ(test::Run("cp -r " + Quote(src) + " " + Quote(expected)), 0);
    const std::string image = dir / (in_place ? "in-place.iso" : "as-new.iso");
    const std::string add = "--add " + Quote(extra + ":/a/b/c/d/e/f/g/h/i");
    Result r;
    if (in_place) {
      ASSERT_EQ(test::Run("cp " + Quote(made) + " " + Quote(image)), 0);
      r = Dravo("edit " + Quote(image) + " " + add + " --save");
    } else {
      r = Dravo("edit " + Quote(made) + " " + add + " --save-as " + Quote(image));
    }
    ASSERT_EQ(r.status, 0) << r.out;
    fs::copy_file(extra, expected + "/a/b/c/d/e/f/g/h/i/extra.txt");
    // An in-place save puts the folders after the old data; the files of
    // moved ones follow them there, for libarchive to name them.
    CheckDeepImage(image, expected, "", true);
    // Our own relocated image saved again, new folders deep in moved ones.
    fs::create_directories(expected + "/n/2/3/4/5/6/7/8/9/10/new");
    r = Dravo("edit " + Quote(image) + " --mkdir /n/2/3/4/5/6/7/8/9/10/new --save");
    ASSERT_EQ(r.status, 0) << r.out;
    CheckDeepImage(image, expected, "", true);
    const std::string again = dir / "again.iso";
    fs::create_directories(expected + "/z/b/c/d/e/f/g/h/i/j/k/newer");
    r = Dravo("edit " + Quote(image) + " --mkdir /z/b/c/d/e/f/g/h/i/j/k/newer --save-as " +
              Quote(again));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string regenerated = dir / "regenerated.iso";
    ASSERT_EQ(test::Run("genisoimage -quiet -r -o " + Quote(regenerated) + " " + Quote(expected)),
              0);
    CheckDeepImage(again, expected, regenerated, true);
  }
}

// Images of other makers saved in place, with a name long enough that its
// Rock Ridge fields go on in a continuation area and a folder moved into
// rr_moved: libarchive streams the image and reads a file's continuation
// area only before its data (and takes the Joliet tree, without Rock
// Ridge, when its root comes first), so each save must keep every file,
// name and mode readable to bsdtar.
TEST(RockRidgeCli, ContinuedNamesStayReadableToStreamingReadersAfterSavesInPlace) {
  if (!HaveReaders()) GTEST_SKIP() << "no genisoimage, isoinfo, xorriso or bsdtar";
  TempDir dir;
  const std::string src = dir / "src";
  const std::string deep = src + "/1/2/3/4/5/6/7/8/9/10";
  fs::create_directories(deep);
  test::WriteText(src + "/" + std::string(176, 'n') + ".txt", "a long name\n");
  test::WriteText(deep + "/deep.txt", "ten levels down\n");
  test::WriteText(src + "/short.txt", "short\n");
  test::WriteText(dir / "added.txt", "added in place\n");
  const std::string makers[] = {"xorriso -as mkisofs", "genisoimage"};
  for (const std::string& maker : makers) {
    SCOPED_TRACE(maker);
    const std::string image = dir / "made.iso";
    ASSERT_EQ(
        test::Run(maker + " -quiet -R -J -o " + Quote(image) + " " + Quote(src) + " 2>/dev/null"),
        0);
    const std::string expected = dir / "expected";
    fs::remove_all(expected);
    fs::copy(src, expected, fs::copy_options::recursive);
    const std::string edits[] = {"--add " + Quote(dir / "added.txt"), "--mkdir /1/2/3/4/5/6/7/8/x"};
    for (const std::string& edit : edits) {
      SCOPED_TRACE(edit);
      const Result r = Dravo("edit " + Quote(image) + " " + edit + " --save");
      ASSERT_EQ(r.status, 0) << r.out;
      if (edit.rfind("--add", 0) == 0)
        fs::copy_file(dir / "added.txt", expected + "/added.txt");
      else
        fs::create_directories(expected + "/1/2/3/4/5/6/7/8/x");
      EXPECT_EQ(OurPaths(image), SourcePaths(expected, true));
      int status = 0;
      const std::string listed = test::Capture("bsdtar -tf " + Quote(image) + " 2>&1", &status);
      EXPECT_EQ(status, 0) << listed;
      EXPECT_EQ(WithoutRelocationFolder(Lines("bsdtar -tf " + Quote(image))),
                SourcePaths(expected));
      // Rock Ridge read, not Joliet: the modes are the source's.
      const std::string verbose = test::Capture("bsdtar -tvf " + Quote(image) + " 2>&1");
      EXPECT_NE(verbose.find("-rw-r--r--"), std::string::npos) << verbose;
      TempDir out;
      EXPECT_EQ(test::Run("bsdtar -xf " + Quote(image) + " -C " + Quote(out.path())), 0);
      EXPECT_EQ(test::Run("diff -r " + Quote(out.path()) + " " + Quote(expected)), 0);
    }
  }
}

// Mastering tools stamp the primary and Joliet descriptors one after the
// other: their times may differ by a hundredth of a second or more. Rock
// Ridge is read all the same, and a save keeps it: links stay links and
// modes stay the source's.
TEST(RockRidgeCli, RockRidgeIsReadWhateverTheDescriptorTimes) {
  if (!test::HaveTool("genisoimage") || !test::HaveTool("isoinfo"))
    GTEST_SKIP() << "no genisoimage";
  TempDir dir;
  const std::string src = MakeSource(dir);
  // The Joliet descriptor (sector 17 of a genisoimage -J image): its
  // creation or modification time (ECMA-119 8.4.26, 8.4.27), one digit
  // changed.
  struct Case {
    const char* what;
    size_t offset;
  } cases[] = {
      {"modification, hundredths", 830 + 15},
      {"modification, seconds", 830 + 13},
      {"creation, minutes", 813 + 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string image = dir / "made.iso";
    ASSERT_EQ(test::Run("genisoimage -quiet -R -J -o " + Quote(image) + " " + Quote(src) +
                        " 2>/dev/null"),
              0);
    test::Bytes bytes = test::ReadAll(image);
    ASSERT_EQ(bytes[17 * 2048], 2);  // the Joliet descriptor
    uint8_t& digit = bytes[17 * 2048 + c.offset];
    digit = static_cast<uint8_t>(digit == '9' ? '0' : digit + 1);
    test::WriteAll(image, bytes);
    EXPECT_NE(RockVersion(image), "");
    const Result r = Dravo("edit " + Quote(image) + " --mkdir /X --save");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(RockVersion(image), "");
    const Result run = Dravo("ls --json " + Quote(image) + " /run");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(nlohmann::json::parse(run.out).at(0)["link_target"], "bin/tool");
    const Result tool = Dravo("ls --json " + Quote(image) + " /bin/tool");
    EXPECT_EQ(nlohmann::json::parse(tool.out).at(0)["mode"], "104755");
    const std::string listed = test::Capture("isoinfo -R -l -i " + Quote(image) + " 2>&1");
    EXPECT_NE(listed.find("run -> bin/tool"), std::string::npos) << listed;
  }
}

// Symbolic links whose targets libisofs cannot take (1024 bytes or more;
// Linux allows up to 4095): written as they are, for Linux, isoinfo,
// bsdtar and our reader take them, with a warning naming each, since
// xorriso then refuses the whole image. A target of 1023 bytes passes
// without one.
TEST(RockRidgeCli, LinkTargetsLibisofsRefusesAreKeptWithAWarning) {
  TempDir dir;
  const std::string src = dir / "src";
  fs::create_directories(src);
  auto target = [](size_t bytes) {
    std::string t;
    while (t.size() < bytes) t += (t.empty() ? "" : "/") + std::string(49, 'd');
    t.resize(bytes);
    if (t.back() == '/') t.back() = 'e';
    return t;
  };
  const std::string long_target = target(1024), fits = target(1023);
  fs::create_symlink(long_target, src + "/long");
  fs::create_symlink(fits, src + "/fits");
  test::WriteText(src + "/f.txt", "file\n");
  const std::string image = dir / "links.iso";
  Result r = Dravo("build -o " + Quote(image) + " " + Quote(src + "/"));
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string warning = "WARNING: /long: a symbolic link whose target is 1024 bytes long";
  EXPECT_NE(r.out.find(warning), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("/fits:"), std::string::npos) << r.out;
  const Result ls = Dravo("ls --json " + Quote(image) + " /long");
  ASSERT_EQ(ls.status, 0) << ls.out;
  EXPECT_EQ(nlohmann::json::parse(ls.out).at(0)["link_target"], long_target);
  // Each save that writes it says so again; a save without it says nothing.
  r = Dravo("edit " + Quote(image) + " --mkdir /x --save");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(warning), std::string::npos) << r.out;
  r = Dravo("edit " + Quote(image) + " --rm /long --save");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
  if (test::HaveTool("xorriso")) {
    // What is left, a target of 1023 bytes, xorriso reads.
    EXPECT_EQ(test::Run("xorriso -indev " + Quote(image) + " -find / >/dev/null 2>&1"), 0);
  }
}

// Mounted by Linux (which follows CL and hides rr_moved), the image holds
// the tree as it was, byte for byte.
TEST(RockRidgeCli, RelocatedImageMountsAsItsSource) {
  if (::geteuid() != 0) GTEST_SKIP() << "mount -o loop needs root; not checked here";
  TempDir dir;
  const std::string src = MakeDeepSource(dir);
  const std::string image = dir / "deep.iso";
  ASSERT_EQ(Dravo("build -o " + Quote(image) + " " + Quote(src + "/")).status, 0);
  const std::string mount_point = dir / "mnt";
  fs::create_directories(mount_point);
  int status = 0;
  const std::string why = test::Capture(
      "mount -o loop,ro -t iso9660 " + Quote(image) + " " + Quote(mount_point) + " 2>&1", &status);
  if (status != 0)
    GTEST_SKIP() << "this system does not allow mount -o loop of an ISO 9660 image: " << why;
  EXPECT_EQ(SourcePaths(mount_point, true), SourcePaths(src, true));
  EXPECT_EQ(test::Run("diff -r " + Quote(mount_point) + " " + Quote(src)), 0);
  EXPECT_EQ(test::Run("umount " + Quote(mount_point)), 0);
}

}  // namespace
}  // namespace dravo
