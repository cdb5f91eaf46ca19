// `dravoiso-cli search` by name and date walks the directory records
// without loading the tree (search/record_search.h). Its output must be
// the tree search's, byte for byte: both are run (DRAVOISO_SEARCH_WALK=
// records and =tree) over images from several mastering tools and options
// and a table of patterns and date bounds. The records alone must do for
// the plain images and must be refused for those the tree loader treats
// specially, where the command falls back to the tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/mini_iso.h"

namespace dravo {
namespace {

using test::Quote;
using test::TempDir;

using Outcome = test::CliOutcome;

Outcome Search(const TempDir& dir, const char* walk, const std::string& image,
               const std::string& args) {
  const std::string env = walk != nullptr ? std::string("DRAVOISO_SEARCH_WALK=") + walk + " " : "";
  return test::RunCliApart(env, "search " + Quote(image) + " " + args, dir / "stderr.txt");
}

void Touch(const std::string& path, const char* when) {
  ASSERT_EQ(test::Run("touch -d " + Quote(when) + " " + Quote(path)), 0) << path;
}

// Names each hierarchy spells its own way (spaces, ";", UTF-8, a Rock
// Ridge name long enough for a continuation area), a directory of several
// sectors, empty files and folders, and times on either side of the bounds.
std::string MakeSource(const TempDir& dir) {
  const std::string src = dir / "src";
  test::Run("mkdir -p " + Quote(src + "/deep/a/b/c/d/e") + " " + Quote(src + "/many") + " " +
            Quote(src + "/empty_dir") + " " + Quote(src + "/Mixed Case Dir"));
  test::WriteText(src + "/readme.txt", "read me\n");
  test::WriteText(src + "/zero.dat", "");
  test::WriteText(src + "/A long file name with spaces.text", "long\n");
  test::WriteText(src + "/semi;colon.txt", "semi\n");
  test::WriteText(src +
                      "/\xc3\x9cnic\xc3\xb6"
                      "de name.txt",
                  "utf-8\n");
  test::WriteText(src + "/" + std::string(200, 'n') + ".txt", "long name\n");
  test::WriteText(src + "/deep/a/b/c/d/e/bottom.txt", "bottom\n");
  test::WriteText(src + "/Mixed Case Dir/Inner.TXT", "inner\n");
  test::Bytes big(300000, 'b');
  test::WriteAll(src + "/big.bin", big);
  for (int i = 0; i < 300; ++i)
    test::WriteText(src + "/many/file_number_" + std::to_string(i) + "_with_a_longer_name.txt",
                    std::string(static_cast<size_t>(i), 'x'));
  Touch(src + "/readme.txt", "1990-01-02 03:04:00 UTC");
  Touch(src + "/many/file_number_7_with_a_longer_name.txt", "2020-06-01 12:00:00 UTC");
  Touch(src + "/deep/a/b/c/d/e/bottom.txt", "1999-12-31 23:59:00 UTC");
  Touch(src + "/deep", "2005-05-05 05:05:00 UTC");
  return src;
}

// A chain of `levels` directories with a file at its end.
std::string MakeChain(const TempDir& dir, const std::string& name, int levels) {
  std::string path = dir / name;
  for (int i = 1; i <= levels; ++i) path += "/level" + std::to_string(i);
  test::Run("mkdir -p " + Quote(path));
  test::WriteText(path + "/leaf.txt", "leaf\n");
  return dir / name;
}

struct Image {
  const char* name;
  std::string command;  // writes the image to $OUT from $SRC
  bool walkable;        // the records alone do
};

struct Query {
  const char* args;
  bool walkable;  // the records alone may do (DIR is "/", no --text)
};

TEST(SearchWalk, RecordsAndTreeListTheSameMatches) {
  for (const char* tool : {"genisoimage", "xorriso"}) ASSERT_TRUE(test::HaveTool(tool)) << tool;
  TempDir dir;
  const std::string src = MakeSource(dir);
  const std::string chain = MakeChain(dir, "chain", 10);
  const std::string g = "genisoimage -quiet ";
  const Image images[] = {
      {"joliet-rock", g + "-J -joliet-long -R -o $OUT $SRC", true},
      {"joliet", g + "-J -joliet-long -o $OUT $SRC", true},
      {"rock", g + "-R -o $OUT $SRC", true},
      {"rationalized-rock", g + "-J -r -o $OUT $SRC", true},
      {"level1", g + "-o $OUT $SRC", true},
      {"long-iso-names", g + "-l -o $OUT $SRC", true},
      {"level3", g + "-iso-level 3 -o $OUT $SRC", true},
      {"xorriso", "xorriso -as mkisofs -quiet -J -R -o $OUT $SRC", true},
      {"xorriso-plain", "xorriso -as mkisofs -quiet -o $OUT $SRC", true},
      // Ten levels kept in place (-D) and relocated by RRIP (rr_moved,
      // CL and RE records): the tree loader shows the relocated ones where
      // they belong, the records alone cannot.
      {"deep-in-place", g + "-R -D -o $OUT " + Quote(chain), true},
      {"deep-relocated", g + "-r -o $OUT " + Quote(chain), false},
      {"deep-relocated-joliet", g + "-J -r -o $OUT " + Quote(chain), false},
  };
  const Query queries[] = {
      {"", true},
      {"--name '*'", true},
      {"--name '*.TXT'", true},
      {"--name '?e*' --json", true},
      {"--name '*name*' --no-subdirs", true},
      {"--name 'level?' --json", true},
      {"--after 2000-01-01", true},
      {"--before 2000-01-01T00:00 --json", true},
      {"--after 1990-01-01 --before 2021-01-01 --name '*o*'", true},
      {"--name 'no such name'", true},
      {"/many --name '*1*'", false},
      {"--text leaf", false},
  };
  for (const Image& image : images) {
    SCOPED_TRACE(image.name);
    const std::string out = dir / (std::string(image.name) + ".iso");
    std::string command = image.command;
    command.replace(command.find("$OUT"), 4, Quote(out));
    if (size_t at = command.find("$SRC"); at != std::string::npos)
      command.replace(at, 4, Quote(src));
    ASSERT_EQ(test::Run(command + " >/dev/null 2>&1"), 0) << command;
    bool listed = false;
    for (const Query& query : queries) {
      SCOPED_TRACE(query.args);
      const Outcome tree = Search(dir, "tree", out, query.args);
      // The chains have no /many.
      if (query.walkable) {
        ASSERT_EQ(tree.status, 0) << tree.err;
      }
      listed = listed || !tree.out.empty();
      const Outcome plain = Search(dir, nullptr, out, query.args);
      EXPECT_EQ(plain.status, tree.status) << plain.err;
      EXPECT_EQ(plain.out, tree.out);
      EXPECT_EQ(plain.err, tree.err);
      const Outcome records = Search(dir, "records", out, query.args);
      if (image.walkable && query.walkable) {
        EXPECT_EQ(records.status, 0) << records.err;
        EXPECT_EQ(records.out, tree.out);
        EXPECT_EQ(records.err, "");
      } else {
        EXPECT_EQ(records.status, 1);
        EXPECT_NE(records.err.find("the search needs the image's tree"), std::string::npos)
            << records.err;
      }
    }
    EXPECT_TRUE(listed);
  }
}

// Images the tree loader cuts entries out of, or reads in its own way:
// the records are refused and the command's output, warnings included,
// is the tree search's.
TEST(SearchWalk, RefusesWhatTheLoaderTreatsSpecially) {
  ASSERT_TRUE(test::HaveTool("genisoimage"));
  TempDir dir;
  const std::string src = dir / "src";
  test::Run("mkdir -p " + Quote(src + "/sub"));
  test::WriteText(src + "/a.txt", "aaaa\n");
  test::WriteText(src + "/sub/b.txt", "bbbb\n");
  const std::string good = dir / "good.iso";
  ASSERT_EQ(test::Run("genisoimage -quiet -o " + Quote(good) + " " + Quote(src)), 0);
  const test::Bytes image = test::ReadAll(good);

  const size_t a = test::FindRecord(image, "A.TXT;1");
  const size_t sub = test::FindRecord(image, "SUB");
  ASSERT_NE(a, 0u);
  ASSERT_NE(sub, 0u);
  struct Case {
    const char* name;
    std::function<void(test::Bytes&)> change;
  } cases[] = {
      // The file's three sectors from the directory's one on: the sector
      // map shares them, the records alone cannot tell.
      {"overlap",
       [&](test::Bytes& b) {
         test::PutBoth32(b, a + 2, test::Le32(image, sub + 2));
         test::PutBoth32(b, a + 10, 3 * 2048);
       }},
      // The directory pointing at the root's extent: a loop.
      {"loop",
       [&](test::Bytes& b) {
         test::PutBoth32(b, sub + 2, test::Le32(image, 156 + 16 * 2048 + 2));
       }},
      // The file past the image's end.
      {"far", [&](test::Bytes& b) { test::PutBoth32(b, a + 2, 1000000); }},
      // A record shorter than its fixed fields.
      {"short-record", [&](test::Bytes& b) { b[a] = 20; }},
      // A file recorded in sections whose last is missing.
      {"sections", [&](test::Bytes& b) { b[a + 25] |= 0x80; }},
      // A directory without an extent.
      {"empty-dir", [&](test::Bytes& b) { test::PutBoth32(b, sub + 10, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Bytes changed = image;
    c.change(changed);
    const std::string path = dir / (std::string(c.name) + ".iso");
    test::WriteAll(path, changed);
    for (const char* args : {"--name '*'", "--json"}) {
      const Outcome tree = Search(dir, "tree", path, args);
      const Outcome plain = Search(dir, nullptr, path, args);
      EXPECT_EQ(plain.status, tree.status);
      EXPECT_EQ(plain.out, tree.out);
      EXPECT_EQ(plain.err, tree.err);
      const Outcome records = Search(dir, "records", path, args);
      EXPECT_EQ(records.status, 1);
      EXPECT_NE(records.err.find("the search needs the image's tree"), std::string::npos)
          << records.err;
    }
  }
  // The unchanged image is walked.
  EXPECT_EQ(Search(dir, "records", good, "--name '*'").status, 0);
}

}  // namespace
}  // namespace dravo
