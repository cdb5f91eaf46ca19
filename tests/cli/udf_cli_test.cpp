// Images with a UDF file system beside ISO 9660: info reports it, and no
// save drops it unasked or leaves it stale.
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

using Result = test::CliResult;
Result Dravo(const std::string& args) {
  return test::RunCli(args);
}

nlohmann::json Info(const std::string& image) {
  const Result r = Dravo("info --json " + Quote(image));
  EXPECT_EQ(r.status, 0) << r.out;
  return nlohmann::json::parse(r.out, nullptr, false);
}

// What udfinfo (udftools) says of an image: its revision, or "" when it
// finds no UDF.
std::string UdfinfoRevision(const std::string& image) {
  int status = 0;
  const std::string out =
      test::Capture("udfinfo " + Quote(image) + " 2>/dev/null | sed -n 's/^udfrev=//p'", &status);
  return out.empty() ? std::string() : out.substr(0, out.find('\n'));
}

class UdfCli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HaveTool("genisoimage") || !test::HaveTool("udfinfo"))
      GTEST_SKIP() << "no genisoimage or udfinfo (udftools)";
    test::Run("mkdir -p " + Quote(dir_ / "src/dir"));
    test::WriteText(dir_ / "src/a.txt", "hello\n");
    test::WriteText(dir_ / "src/dir/b.txt", "in a folder\n");
    test::WriteText(dir_ / "added.txt", "added\n");
    bridge_ = dir_ / "bridge.iso";
    ASSERT_EQ(
        test::Run("genisoimage -quiet -udf -J -R -o " + Quote(bridge_) + " " + Quote(dir_ / "src")),
        0);
    ASSERT_EQ(UdfinfoRevision(bridge_), "1.02");
  }
  TempDir dir_;
  std::string bridge_;
};

TEST_F(UdfCli, InfoReportsUdfAndItsRevision) {
  nlohmann::json j = Info(bridge_);
  EXPECT_EQ(j["udf"], true);
  EXPECT_EQ(j["udf_revision"], "1.02");

  const std::string plain = dir_ / "plain.iso";
  ASSERT_EQ(test::Run("genisoimage -quiet -J -R -o " + Quote(plain) + " " + Quote(dir_ / "src")),
            0);
  j = Info(plain);
  EXPECT_EQ(j["udf"], false);
  EXPECT_FALSE(j.contains("udf_revision"));

  // A recognition sequence without its NSR descriptor is no UDF.
  test::Bytes image = test::ReadAll(bridge_);
  ASSERT_EQ(std::string(image.begin() + 20 * 2048 + 1, image.begin() + 20 * 2048 + 6), "NSR02");
  image[20 * 2048 + 1] = 'X';
  test::WriteAll(plain, image);
  EXPECT_EQ(Info(plain)["udf"], false);

  // Damaged descriptors behind a good anchor are still a UDF a save must
  // not drop unasked: the revision is then the NSR version.
  image = test::ReadAll(bridge_);
  const uint32_t main = image[256 * 2048 + 20] | image[256 * 2048 + 21] << 8;
  const uint32_t reserve = image[256 * 2048 + 28] | image[256 * 2048 + 29] << 8;
  for (uint32_t s = 0; s < 16; ++s) {
    image[(main + s) * 2048 + 4] ^= 0xFF;
    image[(reserve + s) * 2048 + 4] ^= 0xFF;
  }
  test::WriteAll(plain, image);
  j = Info(plain);
  EXPECT_EQ(j["udf"], true);
  EXPECT_EQ(j["udf_revision"], "NSR02");
  const Result r = Dravo("edit " + Quote(plain) + " --add " + Quote(dir_ / "added.txt") +
                         " --save-as " + Quote(dir_ / "out.iso"));
  EXPECT_EQ(r.status, 34) << r.out;
}

// In place, an edit would leave the UDF describing the old tree: refused
// before anything is written, with and without --udf off.
TEST_F(UdfCli, InPlaceSaveIsRefusedUntouched) {
  const test::Bytes before = test::ReadAll(bridge_);
  for (const char* extra : {"", " --udf off", " --rm /a.txt", " --mkdir /NEW"}) {
    const Result r =
        Dravo("edit " + Quote(bridge_) + " --add " + Quote(dir_ / "added.txt") + extra + " --save");
    EXPECT_EQ(r.status, 34) << extra << ": " << r.out;
    EXPECT_NE(r.out.find("UDF"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--save-as"), std::string::npos) << r.out;
    EXPECT_TRUE(test::ReadAll(bridge_) == before) << extra;
  }
  EXPECT_EQ(UdfinfoRevision(bridge_), "1.02");
  // Nothing to write: nothing refused.
  EXPECT_EQ(Dravo("edit " + Quote(bridge_) + " --save").status, 0);
}

// Save As keeps the UDF (written again over the edited tree) and drops it
// only when asked; an unchanged image is copied whole, UDF and all.
TEST_F(UdfCli, SaveAsKeepsUdfAndDropsItOnlyWhenAsked) {
  const std::string out = dir_ / "out.iso";
  Result r = Dravo("edit " + Quote(bridge_) + " --add " + Quote(dir_ / "added.txt") +
                   " --save-as " + Quote(out));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Info(out)["udf"], true);
  EXPECT_EQ(UdfinfoRevision(out), "1.02");

  r = Dravo("edit " + Quote(bridge_) + " --add " + Quote(dir_ / "added.txt") +
            " --udf off --save-as " + Quote(out));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Info(out)["udf"], false);
  EXPECT_EQ(UdfinfoRevision(out), "");
  EXPECT_EQ(test::Capture("isoinfo -J -i " + Quote(out) + " -x /added.txt"), "added\n");

  // --udf off alone is an edit: the image is written again without UDF.
  r = Dravo("edit " + Quote(bridge_) + " --udf off --save-as " + Quote(out));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Info(out)["udf"], false);

  r = Dravo("edit " + Quote(bridge_) + " --save-as " + Quote(out));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(test::ReadAll(out) == test::ReadAll(bridge_));
  EXPECT_EQ(UdfinfoRevision(out), "1.02");

  // The last of --udf off and --udf on counts; --udf on gives an image
  // without UDF one.
  r = Dravo("edit " + Quote(out) + " --udf off --udf on --save-as " + Quote(dir_ / "x.iso"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(UdfinfoRevision(dir_ / "x.iso"), "1.02");
  const std::string plain = dir_ / "plain.iso";
  ASSERT_EQ(test::Run("genisoimage -quiet -o " + Quote(plain) + " " + Quote(dir_ / "src")), 0);
  r = Dravo("edit " + Quote(plain) + " --udf on --save-as " + Quote(dir_ / "y.iso"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(UdfinfoRevision(dir_ / "y.iso"), "1.02");
  EXPECT_EQ(Info(dir_ / "y.iso")["udf"], true);
  // In place, an image without UDF cannot get one: refused, untouched.
  const test::Bytes before = test::ReadAll(plain);
  r = Dravo("edit " + Quote(plain) + " --udf on --save");
  EXPECT_EQ(r.status, 34) << r.out;
  EXPECT_NE(r.out.find("--save-as"), std::string::npos) << r.out;
  EXPECT_TRUE(test::ReadAll(plain) == before);
}

std::map<std::string, std::string> UdfList(const std::string& image, const std::string& args) {
  const Result r = Dravo("ls --fs udf --json " + Quote(image) + " " + args);
  EXPECT_EQ(r.status, 0) << r.out;
  std::map<std::string, std::string> out;
  const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
  if (!j.is_array()) return out;
  for (const auto& item : j)
    out[item["path"]] =
        item["type"] == "dir" ? std::string("dir") : std::to_string(item["size"].get<uint64_t>());
  return out;
}

// ls --fs udf lists the UDF tree as 7z does: here a bridge whose ISO 9660
// tree is another than its UDF one, and a UDF volume with no ISO 9660.
TEST_F(UdfCli, LsListsTheUdfTreeAs7zDoes) {
  if (!test::HaveTool("7z") || !test::HaveTool("mkudffs")) GTEST_SKIP() << "no 7z or mkudffs";
  EXPECT_EQ(UdfList(bridge_, "-R"), test::SevenZipUdfListing(bridge_));
  std::map<std::string, std::string> top = UdfList(bridge_, "");
  EXPECT_EQ(top, (std::map<std::string, std::string>{{"/a.txt", "6"}, {"/dir", "dir"}}));
  EXPECT_EQ(UdfList(bridge_, "/dir"), (std::map<std::string, std::string>{{"/dir/b.txt", "12"}}));
  EXPECT_EQ(UdfList(bridge_, "/dir/b.txt"),
            (std::map<std::string, std::string>{{"/dir/b.txt", "12"}}));
  const Result missing = Dravo("ls --fs udf " + Quote(bridge_) + " /nope");
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(missing.out.find("/nope: no such entry"), std::string::npos) << missing.out;

  // Names of any character (16-bit CS0), as pycdlib writes them.
  if (test::Run("/usr/bin/python3 -c 'import pycdlib' 2>/dev/null") == 0) {
    test::WriteText(dir_ / "mk.py", R"(import io, sys, pycdlib
iso = pycdlib.PyCdlib()
iso.new(udf='2.60', joliet=3)
iso.add_directory('/D', udf_path='/d\u00e9j\u00e0', joliet_path='/d')
data = b'x' * 5000
iso.add_fp(io.BytesIO(data), len(data), '/D/F.TXT;1', udf_path='/d\u00e9j\u00e0/\u65e5\u672c.txt', joliet_path='/d/f.txt')
iso.write(sys.argv[1])
)");
    const std::string p = dir_ / "pycdlib.iso";
    ASSERT_EQ(test::Run("/usr/bin/python3 " + Quote(dir_ / "mk.py") + " " + Quote(p)), 0);
    EXPECT_EQ(UdfList(p, "-R"), test::SevenZipUdfListing(p));
    EXPECT_EQ(UdfList(p, "-R").count("/d\u00e9j\u00e0/\u65e5\u672c.txt"), 1u);
  }

  const std::string udf = dir_ / "empty.udf";
  ASSERT_EQ(test::Run("mkudffs --media-type=hd --blocksize=2048 --new-file " + Quote(udf) +
                      " 2048 >/dev/null"),
            0);
  EXPECT_TRUE(UdfList(udf, "-R").empty());
  // No UDF at all: an error, not an empty listing.
  const std::string plain = dir_ / "plain.iso";
  ASSERT_EQ(test::Run("genisoimage -quiet -o " + Quote(plain) + " " + Quote(dir_ / "src")), 0);
  const Result none = Dravo("ls --fs udf " + Quote(plain));
  EXPECT_NE(none.status, 0);
  EXPECT_NE(none.out.find("no readable UDF"), std::string::npos) << none.out;
}

}  // namespace
}  // namespace dravo
