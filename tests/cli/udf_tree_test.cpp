// Images whose files UDF describes, read into the entry tree: listed,
// extracted and searched as 7z and pycdlib read their UDF, the tree each
// shows by default and on --fs, and an edit of an installer-style image.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace dravo {
namespace {

using test::Quote;
using test::TempDir;
using Result = test::CliResult;
// "/path" -> "dir", or the file's size.
using Listing = std::map<std::string, std::string>;

const char kPython[] = "/usr/bin/python3";

Result Dravo(const std::string& args) {
  return test::RunCli(args);
}

std::string Fixtures(const std::string& args) {
  return std::string(kPython) + " " + Quote(DRAVO_UDF_FIXTURES) + " " + args;
}

Listing Ls(const std::string& image, const std::string& fs) {
  const Result r = Dravo("ls -R --json --fs " + fs + " " + Quote(image));
  EXPECT_EQ(r.status, 0) << r.out;
  // The JSON array without the warnings of a cut tree.
  std::string json;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("WARNING: ", 0) != 0) json += line + "\n";
  Listing out;
  const nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
  if (!j.is_array()) return out;
  for (const auto& item : j)
    out[item["path"]] =
        item["type"] == "dir" ? std::string("dir") : std::to_string(item["size"].get<uint64_t>());
  return out;
}

// pycdlib's reading: the listing, and each file's SHA-256.
struct PycdlibView {
  Listing listing;
  std::map<std::string, std::string> sha256;
};
PycdlibView Pycdlib(const std::string& image) {
  std::istringstream in(test::Capture(Fixtures("list " + Quote(image))));
  PycdlibView view;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string part; std::getline(fields, part, '\t');) f.push_back(part);
    if (f.size() == 2) view.listing[f[0]] = "dir";
    if (f.size() != 3) continue;
    view.listing[f[0]] = f[1];
    view.sha256[f[0]] = f[2];
  }
  return view;
}

std::set<std::string> SearchPaths(const std::string& image, const std::string& args) {
  const Result r = Dravo("search --json " + args + " " + Quote(image));
  EXPECT_EQ(r.status, 0) << r.out;
  std::set<std::string> out;
  const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
  if (j.is_array())
    for (const auto& item : j) out.insert(item["path"].get<std::string>());
  return out;
}

std::string InfoTree(const std::string& image) {
  const Result r = Dravo("info --json " + Quote(image));
  EXPECT_EQ(r.status, 0) << r.out;
  const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
  if (!j.is_object() || j["udf"] != true) return "no udf";
  return j["tree"].get<std::string>();
}

// The boot entries as xorriso reports them: platform, emulation and load
// size of each (addresses aside).
std::string BootEntries(const std::string& image) {
  return test::Capture("xorriso -indev " + Quote(image) +
                       " -report_el_torito plain 2>/dev/null | awk '/boot img :/ {print $7, $9, "
                       "$12}'");
}

// Images made once for the suite: pycdlib's installer-style image and UDF
// bridge, genisoimage's UDF bridges with and without Rock Ridge.
class UdfTree : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!test::HaveTool("7z") || !test::HaveTool("genisoimage") || !test::HaveTool("xorriso") ||
        !test::HaveTool("bsdtar") ||
        test::Run(std::string(kPython) + " -c 'import pycdlib' 2>/dev/null") != 0)
      return;
    dir_ = std::make_unique<TempDir>();
    const TempDir& d = *dir_;
    bool made = test::Run(Fixtures("installer " + Quote(d / "installer.iso"))) == 0 &&
                test::Run(Fixtures("bridge " + Quote(d / "bridge.iso"))) == 0;
    made = made && test::Run("mkdir -p " + Quote(d / "src/dir/sub")) == 0 &&
           test::Run("head -c 3000001 /dev/urandom > " + Quote(d / "src/dir/big.bin")) == 0;
    test::WriteText(d / "src/empty", "");
    test::WriteText(d / "src/dir/caf\u00e9 \u65e5\u672c.txt", "caf\u00e9\n");
    test::WriteText(d / "src/dir/sub/needle.txt", "a needle-word here\n");
    made = made &&
           test::Run("genisoimage -quiet -udf -J -R -o " + Quote(d / "rr.iso") + " " +
                     Quote(d / "src")) == 0 &&
           test::Run("genisoimage -quiet -udf -J -o " + Quote(d / "joliet.iso") + " " +
                     Quote(d / "src")) == 0;
    if (!made) dir_.reset();
  }
  static void TearDownTestSuite() { dir_.reset(); }
  void SetUp() override {
    if (!dir_) GTEST_SKIP() << "no 7z, genisoimage, xorriso, bsdtar or pycdlib";
  }
  static std::string Image(const std::string& name) { return *dir_ / name; }

  static std::unique_ptr<TempDir> dir_;
};
std::unique_ptr<TempDir> UdfTree::dir_;

TEST_F(UdfTree, ListsExtractsAndSearchesAs7zAndPycdlibRead) {
  for (const char* name : {"installer.iso", "bridge.iso", "rr.iso", "joliet.iso"}) {
    SCOPED_TRACE(name);
    const std::string image = Image(name);
    const Listing ours = Ls(image, "udf");
    EXPECT_EQ(ours, test::SevenZipUdfListing(image));
    const bool pycdlib_reads = std::string(name) != "rr.iso" && std::string(name) != "joliet.iso";
    const PycdlibView py = Pycdlib(image);
    if (pycdlib_reads) {
      EXPECT_EQ(ours, py.listing);
    }
    EXPECT_GE(ours.size(), 6u);

    // Extracted bytes: the same as 7z's and as where pycdlib finds them.
    const std::string mine = *dir_ / (std::string(name) + ".ours");
    const std::string theirs = *dir_ / (std::string(name) + ".7z");
    const Result x = Dravo("extract --fs udf " + Quote(image) + " -o " + Quote(mine));
    EXPECT_EQ(x.status, 0) << x.out;
    test::Run("7z x -tudf -y -o" + Quote(theirs) + " " + Quote(image) + " >/dev/null 2>&1");
    EXPECT_EQ(test::Run("diff -r " + Quote(mine) + " " + Quote(theirs)), 0);
    for (const auto& [path, sha] : py.sha256) EXPECT_EQ(test::Sha256File(mine + path), sha) << path;

    // Every entry matches "*"; a text is found in the file that holds it.
    std::set<std::string> all;
    for (const auto& entry : ours) all.insert(entry.first);
    EXPECT_EQ(SearchPaths(image, "--fs udf --name '*'"), all);
    EXPECT_EQ(static_cast<std::ptrdiff_t>(SearchPaths(image, "--fs udf --name '*.TXT'").size()),
              std::count_if(all.begin(), all.end(), [](const std::string& p) {
                return p.size() > 4 && (p.ends_with(".txt") || p.ends_with(".TXT"));
              }));
  }
  EXPECT_EQ(SearchPaths(Image("rr.iso"), "--fs udf --text needle-word"),
            std::set<std::string>{"/dir/sub/needle.txt"});
  EXPECT_EQ(SearchPaths(Image("installer.iso"), "--text Signature"),
            std::set<std::string>{"/sources/deep/er/driver.inf"});
}

// By default the tree that holds the files; Rock Ridge (and Joliet) before
// UDF when both hold the same ones.
TEST_F(UdfTree, InfoTellsWhichTreeIsShown) {
  const std::map<std::string, std::string> expected = {{"installer.iso", "udf"},
                                                       {"bridge.iso", "joliet"},
                                                       {"rr.iso", "rock_ridge"},
                                                       {"joliet.iso", "joliet"}};
  for (const auto& [name, tree] : expected) EXPECT_EQ(InfoTree(Image(name)), tree) << name;
  const std::string plain = *dir_ / "plain.iso";
  ASSERT_EQ(test::Run("genisoimage -quiet -o " + Quote(plain) + " " + Quote(*dir_ / "src")), 0);
  const Result r = Dravo("info --json " + Quote(plain));
  const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
  EXPECT_EQ(j["udf"], false);
  EXPECT_EQ(j["tree"], "iso9660");
}

TEST_F(UdfTree, FsChoosesTheTree) {
  const std::string installer = Image("installer.iso");
  EXPECT_EQ(Ls(installer, "iso"), (Listing{{"/README.TXT", "49"}}));
  EXPECT_EQ(Ls(installer, "auto"), Ls(installer, "udf"));
  EXPECT_EQ(Ls(installer, "auto").count("/sources/install.wim"), 1u);
  const Result no_joliet = Dravo("ls --fs joliet " + Quote(installer));
  EXPECT_EQ(no_joliet.status, 7) << no_joliet.out;
  EXPECT_NE(no_joliet.out.find("no Joliet tree"), std::string::npos) << no_joliet.out;
  EXPECT_EQ(SearchPaths(installer, "--fs iso --name '*'"), std::set<std::string>{"/README.TXT"});
  const std::string only_readme = *dir_ / "readme-only";
  ASSERT_EQ(Dravo("extract --fs iso " + Quote(installer) + " -o " + Quote(only_readme)).status, 0);
  EXPECT_EQ(test::Capture("cd " + Quote(only_readme) + " && find . | sort"), ".\n./README.TXT\n");

  // A bridge: ISO 9660 identifiers, Joliet names, UDF names.
  const std::string bridge = Image("bridge.iso");
  EXPECT_EQ(Ls(bridge, "iso").count("/SOURCES/INSTALL.WIM"), 1u);
  EXPECT_EQ(Ls(bridge, "joliet").count("/sources/install.wim"), 1u);
  EXPECT_EQ(Ls(bridge, "udf").count("/sources/donn\u00e9es \u65e5\u672c.txt"), 1u);
  EXPECT_EQ(SearchPaths(bridge, "--fs iso --name 'DRIVER*'"),
            std::set<std::string>{"/SOURCES/DEEP/ER/DRIVER.INF"});
  EXPECT_EQ(SearchPaths(bridge, "--fs udf --name 'driver*'"),
            std::set<std::string>{"/sources/deep/er/driver.inf"});
  // The modes each tree gives the extracted file: Rock Ridge's the
  // source's, UDF's the permissions genisoimage gives every file (read for
  // all).
  const std::string rr = Image("rr.iso");
  for (const auto& [fs, mode] : {std::pair{"iso", "644"}, {"udf", "444"}}) {
    const std::string to = *dir_ / (std::string("mode-") + fs);
    ASSERT_EQ(Dravo(std::string("extract --fs ") + fs + " " + Quote(rr) +
                    " /dir/sub/needle.txt -o " + Quote(to))
                  .status,
              0);
    EXPECT_EQ(test::Capture("stat -c %a " + Quote(to + "/needle.txt")), std::string(mode) + "\n")
        << fs;
  }
  EXPECT_NE(Dravo("ls --fs bogus " + Quote(bridge)).status, 0);
}

// The usual edit of an installer image: an answer file next to setup.
TEST_F(UdfTree, EditOfAnInstallerImageWorksInTheTree) {
  const std::string installer = Image("installer.iso");
  const std::string answer = *dir_ / "autounattend.xml";
  test::WriteText(answer, "<unattend/>\n");
  const std::string out = *dir_ / "edited.iso";
  // Saved as a new file, the edited tree keeps a UDF: the answer file
  // beside setup's files, every other file with its bytes, the boot entries.
  Result r = Dravo("edit " + Quote(installer) + " --add " + Quote(answer) + ":/sources --save-as " +
                   Quote(out));
  ASSERT_EQ(r.status, 0) << r.out;
  const auto udf_listing = test::SevenZipUdfListing(out);
  EXPECT_EQ(udf_listing.count("/sources/autounattend.xml"), 1u);
  EXPECT_EQ(test::Sha256Of("7z x -tudf -so " + Quote(out) + " sources/install.wim 2>/dev/null"),
            Pycdlib(installer).sha256.at("/sources/install.wim"));
  EXPECT_EQ(BootEntries(out), "BIOS none 8\nUEFI none 1\n");
  std::filesystem::remove(out);

  r = Dravo("edit " + Quote(installer) + " --add " + Quote(answer) +
            ":/sources --mkdir /drivers --udf off --save-as " + Quote(out));
  ASSERT_EQ(r.status, 0) << r.out;
  // The edited UDF tree, now in ISO 9660 (8.3 names: the image had no
  // Joliet or Rock Ridge), with every file's bytes and the boot entries.
  const Listing saved = Ls(out, "auto");
  EXPECT_EQ(saved.count("/SOURCES/AUTOUN~0.XML"), 1u);
  EXPECT_EQ(saved.count("/DRIVERS"), 1u);
  EXPECT_EQ(saved.count("/README.TXT"), 0u);
  const PycdlibView before = Pycdlib(installer);
  std::multiset<std::string> sizes_before, sizes_after;
  for (const auto& [path, size] : before.listing)
    if (size != "dir") sizes_before.insert(size);
  sizes_before.insert("12");
  for (const auto& [path, size] : saved)
    if (size != "dir") sizes_after.insert(size);
  EXPECT_EQ(sizes_after, sizes_before);
  EXPECT_EQ(test::Sha256Of("bsdtar -xOf " + Quote(out) + " SOURCES/INSTALL.WIM"),
            before.sha256.at("/sources/install.wim"));
  EXPECT_EQ(BootEntries(out), BootEntries(installer));
  EXPECT_EQ(BootEntries(out), "BIOS none 8\nUEFI none 1\n");
}

// Saved as a new file after an add, a rename, a delete and a new folder
// (the tree shown by default, or asked for): the short ISO 9660 tree stays
// exactly the README with its bytes, the UDF has the edit with every other
// file's bytes, and the boot entries are the source's.
TEST_F(UdfTree, SaveAsOfAnInstallerImageKeepsItsIsoTree) {
  if (!test::HaveTool("isoinfo") || !test::HaveTool("udfinfo")) GTEST_SKIP() << "no udftools";
  const std::string installer = Image("installer.iso");
  const std::string answer = *dir_ / "autounattend.xml";
  test::WriteText(answer, "<unattend/>\n");
  const PycdlibView before = Pycdlib(installer);
  // The same edit on pycdlib's reading of the source.
  PycdlibView want = before;
  want.listing["/sources/autounattend.xml"] = "12";
  want.sha256["/sources/autounattend.xml"] = test::Sha256File(answer);
  want.listing["/sources/vide.txt"] = want.listing.at("/sources/empty.txt");
  want.sha256["/sources/vide.txt"] = want.sha256.at("/sources/empty.txt");
  for (const char* gone : {"/sources/empty.txt", "/sources/deep/er/driver.inf"}) {
    want.listing.erase(gone);
    want.sha256.erase(gone);
  }
  want.listing["/drivers"] = "dir";
  // The boot catalog, a file in UDF, names where the boot images went.
  ASSERT_EQ(want.sha256.erase("/boot.cat"), 1u);
  const std::string readme = *dir_ / "readme.txt";
  ASSERT_EQ(test::Run("isoinfo -i " + Quote(installer) + " -x '/README.TXT;1' > " + Quote(readme)),
            0);
  ASSERT_EQ(test::Capture("wc -c < " + Quote(readme)), "49\n");

  for (const char* fs : {"auto", "udf"}) {
    SCOPED_TRACE(fs);
    const std::string out = *dir_ / (std::string("installer-") + fs + ".iso");
    const Result r = Dravo("edit " + Quote(installer) + " --fs " + fs + " --add " + Quote(answer) +
                           ":/sources --rename /sources/empty.txt=vide.txt --rm "
                           "/sources/deep/er/driver.inf --mkdir /drivers --save-as " +
                           Quote(out));
    ASSERT_EQ(r.status, 0) << r.out;
    // ISO 9660: the README alone (written without a version, as every
    // identifier), its bytes unchanged.
    EXPECT_EQ(test::Capture("isoinfo -f -i " + Quote(out)), "/README.TXT\n");
    EXPECT_EQ(test::Capture("isoinfo -i " + Quote(out) + " -x /README.TXT | cmp - " +
                            Quote(readme) + " && echo same"),
              "same\n");
    EXPECT_EQ(Ls(out, "iso"), (Listing{{"/README.TXT", "49"}}));
    // UDF: the edit, every other file's bytes, as pycdlib, 7z and udfinfo
    // read it.
    PycdlibView after = Pycdlib(out);
    EXPECT_EQ(after.listing, want.listing);
    after.sha256.erase("/boot.cat");
    EXPECT_EQ(after.sha256, want.sha256);
    EXPECT_EQ(test::SevenZipUdfListing(out), want.listing);
    const std::string x = *dir_ / (std::string("x-") + fs);
    ASSERT_EQ(test::Run("7z x -tudf -y -o" + Quote(x) + " " + Quote(out) + " >/dev/null"), 0);
    for (const auto& [path, sha] : want.sha256) EXPECT_EQ(test::Sha256File(x + path), sha) << path;
    size_t files = 0, dirs = 1;  // the root
    for (const auto& [path, kind] : want.listing) (kind == "dir" ? dirs : files) += 1;
    EXPECT_EQ(test::Capture("udfinfo " + Quote(out) + " 2>/dev/null | grep -E '^num(files|dirs)='"),
              "numfiles=" + std::to_string(files) + "\nnumdirs=" + std::to_string(dirs) + "\n");
    // Every field of each boot entry but its image's address.
    auto entries = [](const std::string& image) {
      return test::Capture("xorriso -indev " + Quote(image) +
                           " -report_el_torito plain 2>/dev/null | grep 'El Torito boot img' | "
                           "awk '{$NF=\"\"; print}'");
    };
    EXPECT_EQ(entries(out), entries(installer));
    EXPECT_EQ(BootEntries(out), "BIOS none 8\nUEFI none 1\n");
    EXPECT_EQ(InfoTree(out), "udf");
  }
}

// A file both trees of an installer-style image hold (the README in ISO
// 9660 and UDF over the same sectors) is written once: both name the same
// sectors in the saved image, which holds its bytes. The ISO 9660 side
// keeps its Joliet and Rock Ridge names where it had them.
TEST_F(UdfTree, DataBothTreesHoldIsWrittenOnce) {
  if (!test::HaveTool("isoinfo")) GTEST_SKIP() << "no isoinfo";
  test::WriteText(*dir_ / "shared.py", R"(import io, sys, pycdlib
iso = pycdlib.PyCdlib()
names = sys.argv[2] == 'names'
if names:
    iso.new(udf='2.60', joliet=3, rock_ridge='1.09')
else:
    iso.new(udf='2.60')
readme = b'needs UDF\n' * 300
extra = {'joliet_path': '/ReadMe.txt', 'rr_name': 'ReadMe.txt'} if names else {}
iso.add_fp(io.BytesIO(readme), len(readme), '/README.TXT;1', udf_path='/README.TXT', **extra)
for name in ('a', 'b'):
    data = name.encode() * 5000
    iso.add_fp(io.BytesIO(data), len(data), udf_path='/' + name + '.bin')
iso.write(sys.argv[1])
)");
  test::WriteText(*dir_ / "where.py", R"(import sys, pycdlib
iso = pycdlib.PyCdlib()
iso.open(sys.argv[1])
start = iso.udf_main_descs.partitions[0].part_start_location
print(start + iso.get_record(udf_path='/README.TXT').alloc_descs[0].log_block_num)
)");
  // The ISO 9660 tree `ls --fs iso` shows (Rock Ridge names where there
  // are), and the Joliet one.
  const struct {
    const char* kind;
    Listing iso;
    Listing joliet;
  } cases[] = {
      {"plain", {{"/README.TXT", "3000"}}, {}},
      {"names", {{"/ReadMe.txt", "3000"}}, {{"/ReadMe.txt", "3000"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string image = *dir_ / (std::string("shared-") + c.kind + ".iso");
    ASSERT_EQ(test::Run(std::string(kPython) + " " + Quote(*dir_ / "shared.py") + " " +
                        Quote(image) + " " + c.kind),
              0);
    EXPECT_EQ(InfoTree(image), "udf");
    const std::string out = *dir_ / (std::string("shared-out-") + c.kind + ".iso");
    const Result r = Dravo("edit " + Quote(image) + " --rm /a.bin --save-as " + Quote(out));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Ls(out, "iso"), c.iso);
    if (!c.joliet.empty()) {
      EXPECT_EQ(Ls(out, "joliet"), c.joliet);
    }
    EXPECT_EQ(Ls(out, "udf"), (Listing{{"/README.TXT", "3000"}, {"/b.bin", "5000"}}));
    // The sector pycdlib finds the UDF file's data at, and the ISO 9660
    // record's extent.
    const std::string udf_sector =
        test::Capture(std::string(kPython) + " " + Quote(*dir_ / "where.py") + " " + Quote(out));
    const std::string iso_sector =
        test::Capture("isoinfo -l -i " + Quote(out) +
                      " | sed -n 's/.*\\[ *\\([0-9]*\\) 00\\] *README.TXT.*/\\1/p'");
    EXPECT_NE(iso_sector, "");
    EXPECT_EQ(udf_sector, iso_sector);
    EXPECT_EQ(Pycdlib(out).sha256.at("/README.TXT"), Pycdlib(image).sha256.at("/README.TXT"));
  }
}

// Setuid, setgid and sticky, which UDF keeps among the ICB tag's flags
// (pycdlib sets them here), are part of the entries' modes as Rock Ridge
// gives them: listed, and written again by a save.
TEST_F(UdfTree, SetuidSetgidAndStickyAreKept) {
  const struct {
    const char* path;
    bool folder;
    unsigned flag;  // ICB tag flag
    unsigned mode;  // its POSIX mode bit
  } cases[] = {
      {"/suid", false, 0x40, 04000},
      {"/sgid", true, 0x80, 02000},
      {"/tmp", true, 0x100, 01000},
      {"/plain", false, 0, 0},
  };
  std::string make = "import io, sys, pycdlib\niso = pycdlib.PyCdlib()\niso.new(udf='2.60')\n";
  for (const auto& c : cases) {
    make += c.folder ? "iso.add_directory(udf_path='" + std::string(c.path) + "')\n"
                     : "iso.add_fp(io.BytesIO(b'x'), 1, udf_path='" + std::string(c.path) + "')\n";
    make += "iso.get_record(udf_path='" + std::string(c.path) +
            "').icb_tag.flags |= " + std::to_string(c.flag) + "\n";
  }
  make += "iso.write(sys.argv[1])\n";
  test::WriteText(*dir_ / "flags.py", make);
  test::WriteText(*dir_ / "read_flags.py", R"(import sys, pycdlib
iso = pycdlib.PyCdlib()
iso.open(sys.argv[1])
for path in sys.argv[2:]:
    print(path, iso.get_record(udf_path=path).icb_tag.flags & 0x1c0)
)");
  const std::string image = *dir_ / "flags.iso";
  ASSERT_EQ(test::Run(std::string(kPython) + " " + Quote(*dir_ / "flags.py") + " " + Quote(image)),
            0);
  const std::string out = *dir_ / "flags-out.iso";
  const Result r = Dravo("edit " + Quote(image) + " --mkdir /new --save-as " + Quote(out));
  ASSERT_EQ(r.status, 0) << r.out;
  // Each path's mode bits above 0777 as `ls --json` gives them.
  auto special = [](const std::string& args) {
    std::map<std::string, unsigned> bits;
    const nlohmann::json j = nlohmann::json::parse(Dravo(args).out, nullptr, false);
    if (j.is_array())
      for (const auto& item : j)
        bits[item["path"]] = std::stoul(item["mode"].get<std::string>(), nullptr, 8) & 07000;
    return bits;
  };
  const auto walked = special("ls -R --json --fs udf " + Quote(image));
  const auto loaded = special("ls -R --json " + Quote(image));
  std::string flags_wanted;
  std::string flags_args;
  for (const auto& c : cases) {
    EXPECT_EQ(walked.at(c.path), c.mode) << c.path;
    EXPECT_EQ(loaded.at(c.path), c.mode) << c.path;
    flags_wanted += std::string(c.path) + " " + std::to_string(c.flag) + "\n";
    flags_args += std::string(" ") + c.path;
  }
  EXPECT_EQ(test::Capture(std::string(kPython) + " " + Quote(*dir_ / "read_flags.py") + " " +
                          Quote(out) + flags_args),
            flags_wanted);
}

// Data kept in a file's entry and an extent allocated but not recorded
// (zeros, ECMA-167 4/14.14.1.1; 7z refuses such a file: "Unsupported Method")
// come out, are found and are saved with their bytes.
TEST_F(UdfTree, DataInTheEntryAndUnrecordedExtentsKeepTheirBytes) {
  const std::string image = *dir_ / "sparse.iso";
  int status = 0;
  std::istringstream lines(test::Capture(Fixtures("sparse " + Quote(image)), &status));
  ASSERT_EQ(status, 0);
  std::map<std::string, std::pair<std::string, std::string>> expected;  // size, SHA-256
  for (std::string line; std::getline(lines, line);) {
    const size_t a = line.find('\t'), b = line.rfind('\t');
    expected[line.substr(0, a)] = {line.substr(a + 1, b - a - 1), line.substr(b + 1)};
  }
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_EQ(InfoTree(image), "udf");
  const Listing listed = Ls(image, "auto");
  const std::string out = *dir_ / "sparse.out";
  ASSERT_EQ(Dravo("extract " + Quote(image) + " -o " + Quote(out)).status, 0);
  for (const auto& [path, want] : expected) {
    EXPECT_EQ(listed.at(path), want.first) << path;
    EXPECT_EQ(test::Sha256File(out + path), want.second) << path;
  }
  EXPECT_EQ(test::Sha256Of("7z x -tudf -so " + Quote(image) + " small.txt 2>/dev/null"),
            expected.at("/small.txt").second);
  EXPECT_EQ(SearchPaths(image, "--text 'in the file entry'"), std::set<std::string>{"/small.txt"});
  EXPECT_EQ(SearchPaths(image, "--text CCCC"), std::set<std::string>{"/holes.bin"});
  EXPECT_TRUE(SearchPaths(image, "--text BBBB").empty());

  // Saved without UDF, with copies made in the tree.
  const std::string saved = *dir_ / "sparse-saved.iso";
  const Result r = Dravo("edit " + Quote(image) +
                         " --mkdir /SUB --cp /small.txt:/SUB --cp /holes.bin:/SUB --udf off "
                         "--save-as " +
                         Quote(saved));
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* dir : {"", "SUB/"})
    for (const auto& [file, path] :
         {std::pair{"SMALL.TXT", "/small.txt"}, {"HOLES.BIN", "/holes.bin"}})
      EXPECT_EQ(test::Sha256Of("bsdtar -xOf " + Quote(saved) + " " + dir + file),
                expected.at(path).second)
          << dir << file;
}

// A UDF folder that leads back to the root is left out and reported as
// any cut tree is: a warning on every command, saves only with --force.
TEST_F(UdfTree, ALoopIsCutAndReported) {
  const std::string image = *dir_ / "loop.iso";
  ASSERT_EQ(test::Run(Fixtures("loop " + Quote(image))), 0);
  const char kWarning[] = "WARNING: 1 entry left out of /a: a directory already listed (a loop)";
  const Result ls = Dravo("ls -R " + Quote(image));
  EXPECT_EQ(ls.status, 0) << ls.out;
  EXPECT_NE(ls.out.find(kWarning), std::string::npos) << ls.out;
  EXPECT_EQ(Ls(image, "auto"), (Listing{{"/a", "dir"}, {"/a/f.txt", "5"}, {"/a/g.txt", "5"}}));
  const std::string saved = *dir_ / "loop-saved.iso";
  Result r = Dravo("edit " + Quote(image) + " --udf off --save-as " + Quote(saved));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("--force"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(saved));
  r = Dravo("edit " + Quote(image) + " --udf off --force --save-as " + Quote(saved));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Ls(saved, "auto"), (Listing{{"/A", "dir"}, {"/A/F.TXT", "5"}, {"/A/G.TXT", "5"}}));
}

}  // namespace
}  // namespace dravo
