// Images saved with a UDF bridge (build --udf on, Save As of an image that
// had UDF) read by 7z, pycdlib, udfinfo and our own reader with the same
// files and bytes as their source, the ISO 9660 side and boot entries kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "support/fixtures.h"

namespace dravo {
namespace {

using test::Quote;
using test::TempDir;

// "/path" -> "dir" or the size, as `ls --fs udf -R` lists them (compared
// with test::SevenZipUdfListing).
std::map<std::string, std::string> OwnList(const std::string& image) {
  std::istringstream in(test::Capture(test::Cli() + " ls --fs udf -R " + Quote(image)));
  std::map<std::string, std::string> out;
  std::string kind, size, date, time, line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    f >> kind >> size >> date >> time;
    std::string path;
    std::getline(f, path);
    path.erase(0, path.find_first_not_of(' '));
    out[path] = kind == "d" ? "dir" : size;
  }
  return out;
}

// pycdlib's reading of the UDF tree against `folder`: "same" when the
// paths, kinds and every file's bytes agree, else what differs.
std::string PycdlibCompare(const TempDir& dir, const std::string& image,
                           const std::string& folder) {
  test::WriteText(dir / "compare.py", R"(import io, os, sys, pycdlib
iso = pycdlib.PyCdlib()
iso.open(sys.argv[1])
root = sys.argv[2]
seen = set()
for top, dirs, files in iso.walk(udf_path='/'):
    for d in dirs:
        seen.add(os.path.join(top, d) + '/')
    for f in files:
        p = os.path.join(top, f)
        seen.add(p)
        b = io.BytesIO()
        iso.get_file_from_iso_fp(b, udf_path=p)
        with open(root + p, 'rb') as h:
            if h.read() != b.getvalue():
                print('bytes differ:', p)
want = set()
for top, dirs, files in os.walk(root):
    rel = top[len(root):] or '/'
    for d in dirs:
        want.add(os.path.join(rel, d) + '/')
    for f in files:
        if not os.path.islink(os.path.join(top, f)):
            want.add(os.path.join(rel, f))
for p in sorted(want ^ seen):
    print('only in', 'source' if p in want else 'image', p)
print('same')
)");
  const std::string out = test::Capture("/usr/bin/python3 " + Quote(dir / "compare.py") + " " +
                                        Quote(image) + " " + Quote(folder) + " 2>&1");
  return out == "same\n" ? "same" : out;
}

std::string UdfinfoField(const std::string& image, const std::string& field) {
  const std::string out =
      test::Capture("udfinfo " + Quote(image) + " 2>/dev/null | sed -n 's/^" + field + "=//p'");
  return out.substr(0, out.find('\n'));
}

class UdfWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"genisoimage", "udfinfo", "7z", "isoinfo", "bsdtar"})
      if (!test::HaveTool(tool)) GTEST_SKIP() << "no " << tool;
    if (test::Run("/usr/bin/python3 -c 'import pycdlib' 2>/dev/null") != 0)
      GTEST_SKIP() << "no pycdlib";
    src_ = dir_ / "src";
    test::Run("mkdir -p " + Quote(src_ + "/docs/deep/deeper") + " " + Quote(src_ + "/void"));
    test::WriteText(src_ + "/readme.txt", "read me\n");
    test::WriteText(src_ + "/docs/one.txt", "one\n");
    test::WriteText(src_ + "/docs/deep/deeper/leaf.txt", "leaf\n");
    test::WriteText(src_ +
                        "/docs/\xC3\x9Cn\xC3\xAF c\xC3\xB8"
                        "d\xC3\xA9 \xD0\xB6.txt",
                    "utf-8\n");
    test::WriteText(src_ + "/empty.bin", "");
    test::Run("head -c 3000001 /dev/urandom > " + Quote(src_ + "/docs/big.bin"));
  }
  // 7z's extraction of the UDF tree equals `folder` (diff -r).
  void ExpectSevenZipExtracts(const std::string& image, const std::string& folder) {
    const std::string out = dir_ / "7z-out";
    test::Run("rm -rf " + Quote(out));
    ASSERT_EQ(test::Run("7z x -tudf -y -o" + Quote(out) + " " + Quote(image) + " >/dev/null"), 0);
    EXPECT_EQ(test::Capture("diff -r " + Quote(out) + " " + Quote(folder) + " 2>&1"), "");
  }
  TempDir dir_;
  std::string src_;
};

// build --udf on: every reader sees the source folder, our own included;
// the ISO 9660, Joliet and Rock Ridge trees are there as before.
TEST_F(UdfWrite, BuildWithUdfIsReadByEveryReader) {
  ASSERT_EQ(test::Run("chmod 0640 " + Quote(src_ + "/docs/one.txt") + " && chmod 0750 " +
                      Quote(src_ + "/docs/deep")),
            0);
  const std::string image = dir_ / "built.iso";
  const test::CliResult r =
      test::RunCli("build --udf on -o " + Quote(image) + " " + Quote(src_ + "/"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(UdfinfoField(image, "udfrev"), "1.02");
  EXPECT_EQ(UdfinfoField(image, "integrity"), "closed");
  EXPECT_EQ(UdfinfoField(image, "numfiles"), "6");
  EXPECT_EQ(UdfinfoField(image, "numdirs"), "5");
  ExpectSevenZipExtracts(image, src_);
  EXPECT_EQ(PycdlibCompare(dir_, image, src_), "same");
  const std::map<std::string, std::string> listed = test::SevenZipUdfListing(image);
  EXPECT_EQ(listed.at("/docs/big.bin"), "3000001");
  EXPECT_EQ(listed.at("/empty.bin"), "0");
  EXPECT_EQ(OwnList(image), listed);
  // The modes Rock Ridge records, in UDF too.
  const nlohmann::json items = nlohmann::json::parse(
      test::RunCli("ls --fs udf --json -R " + Quote(image)).out, nullptr, false);
  std::map<std::string, std::string> modes;
  for (const auto& item : items) modes[item["path"]] = item["mode"];
  EXPECT_EQ(modes["/docs/one.txt"], "640");
  EXPECT_EQ(modes["/docs/deep"], "750");
  EXPECT_EQ(modes["/readme.txt"], "644");
  // The ISO 9660 side: Rock Ridge through bsdtar, Joliet through isoinfo.
  const std::string rr = dir_ / "rr";
  test::Run("mkdir -p " + Quote(rr));
  ASSERT_EQ(test::Run("bsdtar -x -C " + Quote(rr) + " -f " + Quote(image)), 0);
  EXPECT_EQ(test::Capture("diff -r " + Quote(rr) + " " + Quote(src_) + " 2>&1"), "");
  EXPECT_EQ(test::Capture("isoinfo -J -i " + Quote(image) + " -x /docs/one.txt"), "one\n");
  EXPECT_EQ(
      test::RunCli("info --json " + Quote(image)).out.find("\"udf\": true") != std::string::npos,
      true);

  // --udf off (the default): no UDF.
  const std::string plain = dir_ / "plain.iso";
  ASSERT_EQ(test::RunCli("build --udf off -o " + Quote(plain) + " " + Quote(src_ + "/")).status, 0);
  EXPECT_EQ(UdfinfoField(plain, "udfrev"), "");
}

// Save As of a genisoimage bridge after an add, a rename, a delete and a
// new folder: the UDF has the edit, every untouched file its bytes, and
// ISO 9660 / Joliet / Rock Ridge agree.
TEST_F(UdfWrite, SaveAsOfABridgeKeepsUdfWithTheEdit) {
  const std::string bridge = dir_ / "bridge.iso";
  ASSERT_EQ(test::Run("genisoimage -quiet -udf -J -R -o " + Quote(bridge) + " " + Quote(src_)), 0);
  test::WriteText(dir_ / "added.txt", "added\n");
  const std::string out = dir_ / "out.iso";
  const test::CliResult r = test::RunCli(
      "edit " + Quote(bridge) + " --add " + Quote(dir_ / "added.txt") + ":/docs --rename " +
      "/docs/one.txt=uno.txt --rm /readme.txt --mkdir /fresh --save-as " + Quote(out));
  ASSERT_EQ(r.status, 0) << r.out;
  // The same edit on a copy of the source.
  const std::string want = dir_ / "want";
  ASSERT_EQ(
      test::Run("cp -a " + Quote(src_) + " " + Quote(want) + " && cp " + Quote(dir_ / "added.txt") +
                " " + Quote(want + "/docs/") + " && mv " + Quote(want + "/docs/one.txt") + " " +
                Quote(want + "/docs/uno.txt") + " && rm " + Quote(want + "/readme.txt") +
                " && mkdir " + Quote(want + "/fresh")),
      0);
  EXPECT_EQ(UdfinfoField(out, "udfrev"), "1.02");
  ExpectSevenZipExtracts(out, want);
  EXPECT_EQ(PycdlibCompare(dir_, out, want), "same");
  EXPECT_EQ(OwnList(out), test::SevenZipUdfListing(out));
  const std::string rr = dir_ / "rr";
  test::Run("mkdir -p " + Quote(rr));
  ASSERT_EQ(test::Run("bsdtar -x -C " + Quote(rr) + " -f " + Quote(out)), 0);
  EXPECT_EQ(test::Capture("diff -r " + Quote(rr) + " " + Quote(want) + " 2>&1"), "");
  EXPECT_EQ(test::Capture("isoinfo -J -i " + Quote(out) + " -x /docs/uno.txt"), "one\n");
  EXPECT_EQ(test::Capture("isoinfo -J -f -i " + Quote(out) + " | grep -c readme"), "0\n");
}

// An installer-style image, whose files live only in UDF: Save As would
// lose them and is refused, unless --udf off says so.
TEST_F(UdfWrite, SaveAsRefusesToLoseUdfOnlyFiles) {
  const std::string image = dir_ / "installer.iso";
  ASSERT_TRUE(test::MakeUdfOnlyFilesIso(image));
  const std::string out = dir_ / "out.iso";
  test::CliResult r =
      test::RunCli("edit " + Quote(image) + " --mkdir /NEW --save-as " + Quote(out));
  EXPECT_EQ(r.status, 34) << r.out;
  EXPECT_NE(r.out.find("1 files the ISO 9660 tree does not show"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("--udf off"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(out));
  r = test::RunCli("edit " + Quote(image) + " --mkdir /NEW --udf off --save-as " + Quote(out));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(UdfinfoField(out, "udfrev"), "");
}

// A bootable bridge keeps its El Torito entries (addresses aside) and gets
// a UDF with the edit.
TEST_F(UdfWrite, BootableBridgeKeepsItsBootEntries) {
  if (!test::HaveTool("xorriso")) GTEST_SKIP() << "no xorriso";
  test::Run("head -c 8192 /dev/urandom > " + Quote(src_ + "/boot.img"));
  const std::string bridge = dir_ / "boot.iso";
  ASSERT_EQ(test::Run("genisoimage -quiet -udf -J -R -b boot.img -no-emul-boot -boot-load-size 4 "
                      "-c boot.cat -o " +
                      Quote(bridge) + " " + Quote(src_)),
            0);
  test::WriteText(dir_ / "added.txt", "added\n");
  const std::string out = dir_ / "out.iso";
  const test::CliResult r = test::RunCli("edit " + Quote(bridge) + " --add " +
                                         Quote(dir_ / "added.txt") + " --save-as " + Quote(out));
  ASSERT_EQ(r.status, 0) << r.out;
  // The entries without their last column (the image's address).
  auto entries = [](const std::string& image) {
    return test::Capture("xorriso -indev " + Quote(image) +
                         " -report_el_torito plain 2>/dev/null | grep 'El Torito boot img' | "
                         "awk '{$NF=\"\"; print}'");
  };
  EXPECT_NE(entries(bridge), "");
  EXPECT_EQ(entries(out), entries(bridge));
  EXPECT_EQ(test::SevenZipUdfListing(out).at("/added.txt"), "6");
  EXPECT_EQ(UdfinfoField(out, "udfrev"), "1.02");
  // The old volume's anchors in the padding kept after the file system
  // are the new volume's: udfinfo finds one at the last sector.
  EXPECT_EQ(test::Capture("udfinfo " + Quote(out) + " 2>&1 | grep -c 'Anchor.*not found'"), "0\n");
  test::Run("rm -f " + Quote(out));
  ASSERT_EQ(test::RunCli("edit " + Quote(bridge) + " --udf off --save-as " + Quote(out)).status, 0);
  EXPECT_NE(test::Run("udfinfo " + Quote(out) + " >/dev/null 2>&1"), 0) << "an old anchor is left";
}

// A file of 4 GiB and more (sparse: cheap) in several allocation
// descriptors, listed with its full size.
TEST_F(UdfWrite, FilesOfFourGiBAndMore) {
  const std::string big = dir_ / "bigsrc";
  test::Run("mkdir -p " + Quote(big));
  const uint64_t size = 4ull * 1024 * 1024 * 1024 + 4097;
  ASSERT_EQ(test::Run("truncate -s " + std::to_string(size) + " " + Quote(big + "/huge.bin") +
                      " && printf tail >> " + Quote(big + "/huge.bin")),
            0);
  const std::string image = dir_ / "huge.iso";
  const test::CliResult r =
      test::RunCli("build --udf on -o " + Quote(image) + " " + Quote(big + "/"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(test::SevenZipUdfListing(image).at("/huge.bin"), std::to_string(size + 4));
  EXPECT_EQ(OwnList(image).at("/huge.bin"), std::to_string(size + 4));
}

}  // namespace
}  // namespace dravo
