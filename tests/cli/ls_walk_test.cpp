// `dravoiso-cli ls` of the whole image lists straight from the directory
// records (search/record_listing.h) when the tree loader would take them
// as they lie. Its output must be the tree listing's, byte for byte: both
// are run (DRAVOISO_LS_WALK=records and =tree) over images from several
// mastering tools, a bridge with UDF and an image whose UDF is shown, images the loader reads in
// its own way (relocated directories, files of several sections) and cut ones, with and without -R,
// --json and --fs. The records alone must do for the plain text listings and are refused where the
// tree is needed, where the command falls back to it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/mini_iso.h"

namespace dravo {
namespace {

using test::Quote;
using test::TempDir;

using Outcome = test::CliOutcome;

Outcome Ls(const TempDir& dir, const char* walk, const std::string& image, const std::string& args,
           const std::string& path = "") {
  const std::string env = walk != nullptr ? std::string("DRAVOISO_LS_WALK=") + walk + " " : "";
  return test::RunCliApart(
      env, "ls " + args + " " + Quote(image) + (path.empty() ? "" : " " + Quote(path)),
      dir / "stderr.txt");
}

// Rock Ridge names past what ISO 9660 holds (one long enough for a
// continuation area), UTF-8, spaces and ";", a symbolic link, a directory
// of several sectors, empty files and folders, ten levels of folders.
std::string MakeSource(const TempDir& dir) {
  const std::string src = dir / "src";
  test::Run("mkdir -p " + Quote(src + "/deep/a/b/c/d/e/f/g/h/i") + " " + Quote(src + "/many") +
            " " + Quote(src + "/empty_dir") + " " + Quote(src + "/Mixed Case Dir"));
  test::WriteText(src + "/readme.txt", "read me\n");
  test::WriteText(src + "/zero.dat", "");
  test::WriteText(src + "/many/zero2.dat", "");
  test::WriteText(src + "/A long file name with spaces.text", "long\n");
  test::WriteText(src + "/semi;colon.txt", "semi\n");
  test::WriteText(src +
                      "/\xc3\x9cnic\xc3\xb6"
                      "de name.txt",
                  "utf-8\n");
  test::WriteText(src + "/" + std::string(200, 'n') + ".txt", "long name\n");
  test::WriteText(src + "/deep/a/b/c/d/e/f/g/h/i/bottom.txt", "bottom\n");
  test::WriteText(src + "/Mixed Case Dir/Inner.TXT", "inner\n");
  test::Run("ln -s readme.txt " + Quote(src + "/link"));
  for (int i = 0; i < 300; ++i)
    test::WriteText(src + "/many/file_number_" + std::to_string(i) + "_with_a_longer_name.txt",
                    std::string(static_cast<size_t>(i), 'x'));
  test::Run("touch -d '1999-12-31 23:59:00 UTC' " + Quote(src + "/readme.txt"));
  return src;
}

const char* const kArgs[] = {
    "",     "-R", "--json", "-R --json", "--fs iso -R", "--fs joliet -R", "--fs iso -R --json",
    "/many"};

// Whether the records alone list the image with `args`.
using Walkable = std::function<bool(const std::string& args)>;

// The same bytes, status and warnings from the records and from the tree;
// the records alone where `walkable` says so, else refused.
void ExpectSameListings(const TempDir& dir, const std::string& image, const Walkable& walkable) {
  for (const char* args : kArgs) {
    SCOPED_TRACE(args);
    const Outcome tree = Ls(dir, "tree", image, args);
    const Outcome plain = Ls(dir, nullptr, image, args);
    EXPECT_EQ(plain.status, tree.status) << plain.err;
    EXPECT_EQ(plain.out, tree.out);
    EXPECT_EQ(plain.err, tree.err);
    const Outcome records = Ls(dir, "records", image, args);
    if (walkable(args)) {
      EXPECT_EQ(records.status, 0) << records.err;
      EXPECT_EQ(records.out, tree.out);
      EXPECT_EQ(records.err, "");
    } else if (records.status == 0) {
      // A JSON listing the records may or may not do alone.
      EXPECT_EQ(records.out, tree.out);
    } else {
      EXPECT_EQ(records.status, 1);
      EXPECT_NE(records.err.find("the listing needs the image's tree"), std::string::npos)
          << records.err;
      EXPECT_EQ(records.out, "");
    }
  }
}

bool TextOfRoot(const std::string& args) {
  return args.find("--json") == std::string::npos && args.find('/') == std::string::npos;
}

TEST(LsWalk, RecordsAndTreeListTheSame) {
  for (const char* tool : {"genisoimage", "xorriso"}) ASSERT_TRUE(test::HaveTool(tool)) << tool;
  if (test::Run("/usr/bin/python3 -c 'import pycdlib' 2>/dev/null") != 0)
    GTEST_SKIP() << "no pycdlib";
  TempDir dir;
  const std::string src = MakeSource(dir);
  const std::string g = "genisoimage -quiet ";
  struct Image {
    const char* name;
    std::string command;  // writes the image to $OUT from $SRC
    Walkable walkable;
  };
  auto never = [](const std::string&) { return false; };
  auto text = [](const std::string& args) {
    return TextOfRoot(args) && args.find("joliet") == std::string::npos;
  };
  auto text_joliet = [](const std::string& args) { return TextOfRoot(args); };
  const Image images[] = {
      {"joliet-rock-deep", g + "-J -joliet-long -R -D -o $OUT $SRC", text_joliet},
      {"joliet", g + "-J -joliet-long -o $OUT $SRC", text_joliet},
      {"rock", g + "-R -D -o $OUT $SRC", text},
      {"level1", g + "-D -o $OUT $SRC", text},
      {"xorriso", "xorriso -as mkisofs -quiet -J -R -o $OUT $SRC", text_joliet},
      // Deep folders RRIP relocated (rr_moved, CL and RE records): shown
      // where they belong by the tree only.
      {"relocated", g + "-J -r -o $OUT $SRC", never},
      // A UDF bridge: the Rock Ridge tree shown, as both hold the same
      // files; with a file only UDF holds, the UDF tree is shown.
      {"udf-bridge", g + "-udf -J -joliet-long -R -D -o $OUT $SRC", text_joliet},
      // pycdlib's installer-style image: ISO 9660 holds a README, UDF
      // the files; the UDF tree is shown.
      {"udf-more", std::string("/usr/bin/python3 ") + Quote(DRAVO_UDF_FIXTURES) + " installer $OUT",
       [](const std::string& args) {
         return TextOfRoot(args) && args.find("--fs iso") != std::string::npos;
       }},
  };
  for (const Image& image : images) {
    SCOPED_TRACE(image.name);
    const std::string out = dir / (std::string(image.name) + ".iso");
    std::string command = image.command;
    command.replace(command.find("$OUT"), 4, Quote(out));
    if (size_t at = command.find("$SRC"); at != std::string::npos)
      command.replace(at, 4, Quote(src));
    ASSERT_EQ(test::Run(command + " >/dev/null 2>&1"), 0) << command;
    ExpectSameListings(dir, out, image.walkable);
  }
  // What each listed, for a look at the fixtures themselves.
  const Outcome bridge = Ls(dir, "records", dir / "udf-bridge.iso", "-R");
  EXPECT_NE(bridge.out.find("/deep/a/b/c/d/e/f/g/h/i/bottom.txt\n"), std::string::npos);
  EXPECT_NE(bridge.out.find(" /" + std::string(200, 'n') + ".txt\n"), std::string::npos);
  EXPECT_NE(bridge.out.find("/link -> readme.txt\n"), std::string::npos);
  EXPECT_NE(Ls(dir, nullptr, dir / "udf-more.iso", "-R").out.find(" /sources/install.wim\n"),
            std::string::npos);
}

// Images the tree loader cuts entries out of, or reads in its own way:
// the records are refused and the command's output, warnings included,
// is the tree listing's.
TEST(LsWalk, RefusesWhatTheLoaderTreatsSpecially) {
  ASSERT_TRUE(test::HaveTool("genisoimage"));
  TempDir dir;
  const std::string src = dir / "src";
  test::Run("mkdir -p " + Quote(src + "/sub"));
  test::WriteText(src + "/a.txt", std::string(2048, 'a'));
  test::WriteText(src + "/b.txt", "bbbb\n");
  test::WriteText(src + "/sub/c.txt", "cccc\n");
  const std::string good = dir / "good.iso";
  ASSERT_EQ(test::Run("genisoimage -quiet -o " + Quote(good) + " " + Quote(src)), 0);
  const test::Bytes image = test::ReadAll(good);
  ExpectSameListings(dir, good, [](const std::string& args) {
    return TextOfRoot(args) && args.find("joliet") == std::string::npos;
  });

  const size_t a = test::FindRecord(image, "A.TXT;1");
  const size_t b = test::FindRecord(image, "B.TXT;1");
  const size_t sub = test::FindRecord(image, "SUB");
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  ASSERT_NE(sub, 0u);
  struct Case {
    const char* name;
    std::function<void(test::Bytes&)> change;
  } cases[] = {
      // A file of two sections: a.txt's whole sector, then b.txt's bytes.
      {"sections",
       [&](test::Bytes& bytes) {
         bytes[a + 25] |= 0x80;
         bytes[b + 33] = 'A';
       }},
      // A file in sections whose last is missing.
      {"sections-cut", [&](test::Bytes& bytes) { bytes[b + 25] |= 0x80; }},
      {"overlap",
       [&](test::Bytes& bytes) {
         test::PutBoth32(bytes, b + 2, test::Le32(image, sub + 2));
         test::PutBoth32(bytes, b + 10, 3 * 2048);
       }},
      {"loop",
       [&](test::Bytes& bytes) {
         test::PutBoth32(bytes, sub + 2, test::Le32(image, 156 + 16 * 2048 + 2));
       }},
      {"far", [&](test::Bytes& bytes) { test::PutBoth32(bytes, b + 2, 1000000); }},
      {"short-record", [&](test::Bytes& bytes) { bytes[b] = 20; }},
      {"empty-dir", [&](test::Bytes& bytes) { test::PutBoth32(bytes, sub + 10, 0); }},
      // Cut short inside the tree's directories.
      {"cut", [&](test::Bytes& bytes) { bytes.resize(test::Le32(image, sub + 2) * 2048); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Bytes changed = image;
    c.change(changed);
    const std::string path = dir / (std::string(c.name) + ".iso");
    test::WriteAll(path, changed);
    ExpectSameListings(dir, path, [](const std::string&) { return false; });
  }
}

// Each entry's identifier as isoinfo reads it from the ISO 9660 records,
// by its Rock Ridge path: `isoinfo -l` and `isoinfo -R -l` list the same
// records line for line, the first with identifiers, the second with
// Rock Ridge names.
std::map<std::string, std::string> StoredIdentifiers(const std::string& image) {
  std::istringstream ids(test::Capture("isoinfo -l -i " + Quote(image)));
  std::istringstream names(test::Capture("isoinfo -R -l -i " + Quote(image)));
  std::map<std::string, std::string> out;
  std::string dir;
  const std::string header = "Directory listing of ";
  auto name_of = [](const std::string& line) {
    std::string name = line.substr(line.find("]  ") + 3);
    if (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
  };
  for (std::string id_line, name_line; std::getline(ids, id_line);) {
    EXPECT_TRUE(std::getline(names, name_line)) << id_line;
    if (name_line.rfind(header, 0) == 0) {
      dir = name_line.substr(header.size());
      continue;
    }
    if (name_line.find("]  ") == std::string::npos) continue;
    const std::string name = name_of(name_line);
    if (name == "." || name == "..") continue;
    out[dir + name] = name_of(id_line);
  }
  return out;
}

// `ls --json` gives as iso_name the identifier the entry's record stores,
// whichever walk lists it: in a long-named Rock Ridge folder whose records
// take several sectors (past the size the tree gives it from the names),
// for empty files (loaded without an extent, some sharing another file's),
// and on in a folder after a subfolder was listed.
TEST(LsWalk, IsoNameIsTheStoredIdentifier) {
  for (const char* tool : {"genisoimage", "xorriso", "isoinfo"})
    ASSERT_TRUE(test::HaveTool(tool)) << tool;
  TempDir dir;
  const std::string src = dir / "src";
  const std::string many = src + "/a_folder_with_many_entries_and_a_long_name";
  test::Run("mkdir -p " + Quote(many + "/inner_folder_with_a_long_name/b/c") + " " +
            Quote(src + "/m_sub"));
  test::WriteText(src + "/README.txt", "read me\n");
  test::WriteText(src + "/a_zero", "");
  test::WriteText(src + "/m_sub/zero", "");
  test::WriteText(src + "/z_zero", "");
  test::WriteText(src + "/zero", "");
  test::WriteText(many + "/inner_folder_with_a_long_name/b/c/empty.txt", "");
  test::WriteText(many + "/inner_folder_with_a_long_name/b/c/full.txt", "full\n");
  for (int i = 0; i < 120; ++i) {
    const std::string n = std::to_string(i);
    test::WriteText(many + "/entry_number_" + n + "_with_a_rather_long_name.txt",
                    i % 3 == 0 ? std::string() : n);
    if (i % 40 == 0) test::Run("mkdir " + Quote(many + "/folder_number_" + n + "_long_name"));
  }
  struct Case {
    const char* name;
    const char* command;
  } cases[] = {
      {"genisoimage", "genisoimage -quiet -J -R -o "},
      {"genisoimage-rock", "genisoimage -quiet -R -o "},
      {"xorriso", "xorriso -as mkisofs -quiet -J -R -o "},
  };
  const std::string many_path = "/a_folder_with_many_entries_and_a_long_name";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = dir / (std::string(c.name) + ".iso");
    ASSERT_EQ(test::Run(c.command + Quote(image) + " " + Quote(src) + " >/dev/null 2>&1"), 0);
    const std::map<std::string, std::string> stored = StoredIdentifiers(image);
    ASSERT_GT(stored.size(), 130u);
    struct Listing {
      const char* walk;
      const char* args;
      std::string path;
      size_t entries;
    } listings[] = {
        {"records", "-R --json", "", stored.size()},
        {"tree", "-R --json", "", stored.size()},
        {"tree", "--json", many_path, 124},
        {"tree", "--json", many_path + "/entry_number_99_with_a_rather_long_name.txt", 1},
        {"tree", "--json", "/zero", 1},
    };
    for (const Listing& l : listings) {
      SCOPED_TRACE(std::string(l.walk) + " " + l.args + " " + l.path);
      const Outcome out = Ls(dir, l.walk, image, l.args, l.path);
      ASSERT_EQ(out.status, 0) << out.err;
      const nlohmann::json items = nlohmann::json::parse(out.out);
      EXPECT_EQ(items.size(), l.entries);
      for (const nlohmann::json& item : items) {
        const std::string path = item["path"];
        const auto it = stored.find(path);
        ASSERT_NE(it, stored.end()) << path;
        EXPECT_EQ(item["iso_name"], it->second) << path;
      }
    }
  }
}

}  // namespace
}  // namespace dravo
