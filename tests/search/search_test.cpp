#include "search/search.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/control.h"
#include "engine/editing.h"
#include "search/record_search.h"
#include "support/fixtures.h"
#include "support/mini_iso.h"
#include "tree/directory.h"

namespace dravo {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Quote;
using test::TempDir;

TEST(MatchName, IsAGlobOfStarAndQuestionMarkWithoutRegardToCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.TXT", "readme.txt", true},
      {"*.txt", "readme.txt.bak", false},
      {"A?C", "abc", true},
      {"A?C", "ab", false},
      {"A?C", "abcd", false},
      {"*", "anything at all", true},
      {"*", "", true},
      {"?", "", false},
      {"", "", true},
      {"", "a", false},
      {"ab*", "ab", true},
      {"ab*", "a", false},
      {"**b", "aab", true},
      // A "?" keeps the way back to the last "*": *a?c finds a?c at the end.
      {"*a?c", "aXaYc", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b?d", "abXbYd", true},
      {"*x*", "abc", false},
      {"r\xc3\xa9sum\xc3\xa9*", "R\xc3\xa9sum\xc3\xa9.doc", true},  // UTF-8 bytes as they are
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchName(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
}

// NamePattern, taken apart once, agrees with MatchName on every pattern
// and name of a small alphabet (both letter cases, a byte no case folds
// to, "?" and "*" in names too) up to a few characters.
TEST(NamePattern, MatchesWhatMatchNameMatches) {
  const std::string pattern_bytes = "aB_?*";
  const std::string name_bytes = "Ab_?*";
  auto all = [](const std::string& alphabet, size_t max_length) {
    std::vector<std::string> out{""};
    for (size_t begin = 0, length = 1; length <= max_length; ++length) {
      const size_t end = out.size();
      for (size_t i = begin; i < end; ++i)
        for (char c : alphabet) out.push_back(out[i] + c);
      begin = end;
    }
    return out;
  };
  const std::vector<std::string> patterns = all(pattern_bytes, 5);
  const std::vector<std::string> names = all(name_bytes, 5);
  // Longer names the sixteen-at-a-time scan goes over.
  std::vector<std::string> long_names;
  for (const char* n :
       {"file_0004012_some_longer_name.txt", "FILE_0004012_SOME_LONGER_NAME.TXT",
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "b_____________________________a"})
    long_names.push_back(n);
  for (const std::string& p : patterns) {
    const NamePattern compiled(p);
    for (const std::string& n : names) {
      ASSERT_EQ(compiled.Matches(n), MatchName(p, n)) << p << " / " << n;
    }
    for (const std::string& n : long_names)
      ASSERT_EQ(compiled.Matches(n), MatchName(p, n)) << p << " / " << n;
  }
  for (const char* p : {"*_00040??_some*", "*0004012*", "*a?b", "*_*_*_*.txt", "F*E*.TXT", "*aab",
                        "b*a", "*???????????????????a*"})
    for (const std::string& n : long_names)
      EXPECT_EQ(NamePattern(p).Matches(n), MatchName(p, n)) << p << " / " << n;
}

TEST(ParseSearchDate, TakesCalendarFieldsAsUtc) {
  EXPECT_EQ(ParseSearchDate("1970-01-02"), 86400);
  EXPECT_EQ(ParseSearchDate("2020-06-01T12:30"), 1591014600);
  EXPECT_EQ(ParseSearchDate("2020-06-01 12:30"), 1591014600);
  for (const char* bad : {"", "2020", "2020-13-01", "2020-06-01T25:00", "2020-06-01x", "1899-12-31",
                          "2020-06-01T12:30:00"})
    EXPECT_FALSE(ParseSearchDate(bad).has_value()) << bad;
}

// The folder both images are made from: names that sort the same in every
// tree, text placed on the borders the scans read in, and two dates.
class SearchTree : public ::testing::Test {
 protected:
  static constexpr size_t kImageBlock = 64 * 2048;
  static constexpr size_t kLocalBlock = 262144;

  void SetUp() override {
    src_ = tmp_ / "src";
    fs::create_directories(src_ + "/a_dir/sub");
    fs::create_directories(src_ + "/c_dir");
    test::WriteText(src_ + "/b.txt", "nothing here");
    test::WriteText(src_ + "/a_dir/x.txt", "they said HeLLo twice");
    test::WriteText(src_ + "/a_dir/sub/y.txt", "ab");
    test::WriteText(src_ + "/c_dir/z.txt", "ends with lastword");
    // A hello across the image's 64-sector block border, another across the
    // disk file's 256 KiB window border, and none anywhere else.
    Bytes big(kLocalBlock + 5000, '.');
    PutAt(big, kImageBlock - 3, "needle");
    PutAt(big, kLocalBlock - 2, "pin");
    test::WriteAll(src_ + "/c_dir/big.bin", big);
    Run("touch -d '1990-01-02 03:04:00 UTC' " + Quote(src_ + "/b.txt"));
    Run("touch -d '2020-06-01 12:00:00 UTC' " + Quote(src_ + "/c_dir/z.txt"));
  }
  static void PutAt(Bytes& data, size_t at, const std::string& text) {
    std::copy(text.begin(), text.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
  }
  static void Run(const std::string& command) { ASSERT_EQ(test::Run(command), 0) << command; }

  // The image made by genisoimage, or the same folder added from disk.
  void Open(bool from_disk) {
    if (from_disk) {
      ASSERT_EQ(control_.NewImage(), 0);
      ASSERT_TRUE(AddLocalPaths(*control_.root, {src_ + "/"}).ok());
      return;
    }
    const std::string iso = tmp_ / "t.iso";
    Run("genisoimage -quiet -J -o " + Quote(iso) + " " + Quote(src_));
    ASSERT_EQ(control_.OpenImage(iso), 0);
  }

  std::vector<std::string> Find(SearchCriteria criteria, const std::string& dir = "/") {
    SearchJob job;
    std::vector<std::string> found;
    job.on_match = [&](DravoISONodeObject& e, const std::string& location) {
      found.push_back((location == "/" ? "" : location) + "/" + e.name());
    };
    auto* start = static_cast<DravoISONodeTree*>(FindEntry(*control_.root, dir));
    EXPECT_NE(start, nullptr);
    if (start) {
      EXPECT_EQ(job.Run(*start, criteria), 0);
    }
    EXPECT_EQ(job.matches(), found.size());
    return found;
  }
  static SearchCriteria Name(const std::string& pattern) {
    SearchCriteria c;
    c.name_pattern = pattern;
    return c;
  }
  static SearchCriteria Text(const std::string& text) {
    SearchCriteria c;
    c.find_text = text;
    return c;
  }

  TempDir tmp_;
  std::string src_;
  DravoISOControl control_;
};

class SearchBoth : public SearchTree, public ::testing::WithParamInterface<bool> {};

TEST_P(SearchBoth, ListsDirectoryByDirectoryDepthFirst) {
  Open(GetParam());
  using V = std::vector<std::string>;
  EXPECT_EQ(Find(Name("*")), (V{"/a_dir", "/b.txt", "/c_dir", "/a_dir/sub", "/a_dir/x.txt",
                                "/a_dir/sub/y.txt", "/c_dir/big.bin", "/c_dir/z.txt"}));
  EXPECT_EQ(Find(SearchCriteria{}), Find(Name("*"))) << "an empty pattern does not filter";
  EXPECT_EQ(Find(Name("*.TXT")), (V{"/b.txt", "/a_dir/x.txt", "/a_dir/sub/y.txt", "/c_dir/z.txt"}));
  SearchCriteria flat = Name("*");
  flat.include_subfolders = false;
  EXPECT_EQ(Find(flat), (V{"/a_dir", "/b.txt", "/c_dir"}));
  EXPECT_EQ(Find(Name("*"), "/a_dir"), (V{"/a_dir/sub", "/a_dir/x.txt", "/a_dir/sub/y.txt"}));
}

TEST_P(SearchBoth, FindsTextInFilesOnly) {
  Open(GetParam());
  using V = std::vector<std::string>;
  EXPECT_EQ(Find(Text("hello")), V{"/a_dir/x.txt"}) << "letters in either case";
  EXPECT_EQ(Find(Text("needle")), V{"/c_dir/big.bin"}) << "across a 64-sector block border";
  EXPECT_EQ(Find(Text("pin")), V{"/c_dir/big.bin"}) << "across a 256 KiB window border";
  EXPECT_EQ(Find(Text("lastword")), V{"/c_dir/z.txt"}) << "ending in the file's last byte";
  EXPECT_EQ(Find(Text("abc")), V{}) << "longer than the file ab";
  EXPECT_EQ(Find(Text("dir")), V{}) << "directories never match a text";
  EXPECT_EQ(Find(Text("lastwordX")), V{});
  SearchCriteria both = Text("hello");
  both.name_pattern = "*.bin";
  EXPECT_EQ(Find(both), V{});
}

TEST_P(SearchBoth, DateBoundsCompareRecordTimesAsUtc) {
  Open(GetParam());
  using V = std::vector<std::string>;
  SearchCriteria c = Name("?.txt");
  EXPECT_EQ(Find(c), (V{"/b.txt", "/a_dir/x.txt", "/a_dir/sub/y.txt", "/c_dir/z.txt"}));
  c.before = *ParseSearchDate("1990-01-02T03:04");  // the same minute still counts
  EXPECT_EQ(Find(c), V{"/b.txt"});
  c.before.reset();
  c.after = *ParseSearchDate("2020-06-01T12:01");
  EXPECT_EQ(Find(c), (V{"/a_dir/x.txt", "/a_dir/sub/y.txt"})) << "written now, after both dates";
  c.after = *ParseSearchDate("2020-06-01");
  c.before = *ParseSearchDate("2020-06-02");
  EXPECT_EQ(Find(c), V{"/c_dir/z.txt"});
}

INSTANTIATE_TEST_SUITE_P(ImageAndDisk, SearchBoth, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "FromDisk" : "FromImage"; });

TEST_F(SearchTree, UnreadableFilesDoNotMatch) {
  Open(true);
  fs::remove(src_ + "/a_dir/x.txt");  // added, then gone from the disk
  EXPECT_EQ(Find(Text("hello")), std::vector<std::string>{});
  test::WriteText(src_ + "/c_dir/z.txt", "short");  // shrank since it was added
  EXPECT_EQ(Find(Text("lastword")), std::vector<std::string>{});
}

// An edit while a search walks the same tree: the edit stops the walk and
// waits for it, so the walker never touches a removed entry. Run under
// ThreadSanitizer too.
TEST_F(SearchTree, AnEditStopsTheWalkBeforeItChangesTheTree) {
  ASSERT_EQ(control_.NewImage(), 0);
  // Enough data that the walk is still reading when the delete comes.
  const std::string many = tmp_ / "many";
  fs::create_directories(many);
  Bytes data(1 << 20, 'x');
  for (int i = 0; i < 64; ++i) test::WriteAll(many + "/f" + std::to_string(i), data);
  ASSERT_TRUE(AddLocalPaths(*control_.root, {many, src_ + "/"}).ok());

  for (int round = 0; round < 4; ++round) {
    SearchJob job;
    std::atomic<int> seen{0};
    job.on_match = [&](DravoISONodeObject&, const std::string&) { ++seen; };
    SearchCriteria c = Text("absent text");
    std::atomic<bool> started{false};
    job.on_status = [&](const std::string&) { started = true; };
    std::thread walker([&] { job.Run(*control_.root, c); });
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(round * 3));
    static const char* const victims[] = {"/a_dir", "/many/f40", "/c_dir", "/many"};
    DravoISONodeObject* victim = FindEntry(*control_.root, victims[round]);
    ASSERT_NE(victim, nullptr);
    EXPECT_TRUE(RemoveEntries({victim}).ok());
    walker.join();
    EXPECT_EQ(seen, 0);
  }
  EXPECT_EQ(control_.tree_lock.readers(), 0u);
  // A walk that is left alone runs to its end.
  SearchJob job;
  EXPECT_EQ(job.Run(*control_.root, Name("*")), 0);
  EXPECT_FALSE(job.cancelled());
}

TEST_F(SearchTree, ACancelledWalkStopsAtOnce) {
  Open(false);
  SearchJob job;
  int seen = 0;
  job.on_match = [&](DravoISONodeObject&, const std::string&) { ++seen; };
  job.Cancel();
  EXPECT_EQ(job.Run(*control_.root, Name("*")), 0);
  EXPECT_EQ(seen, 0);
}

// A job built with its root and criteria runs them; its outcome tells a
// cancel from a walk to the end.
TEST_F(SearchTree, AJobBuiltWithItsInputsTellsItsOutcome) {
  Open(false);
  SearchJob all(*control_.root, Name("*"));
  uint64_t seen = 0;
  all.on_match = [&](DravoISONodeObject&, const std::string&) { ++seen; };
  EXPECT_EQ(all.Run(), 0);
  EXPECT_EQ(all.outcome(), Outcome::kDone);
  EXPECT_GT(seen, 0u);
  EXPECT_EQ(all.matches(), seen);
  SearchJob stopped(*control_.root, Name("*"));
  stopped.on_match = [&](DravoISONodeObject&, const std::string&) { stopped.Cancel(); };
  EXPECT_EQ(stopped.Run(), 0);
  EXPECT_EQ(stopped.outcome(), Outcome::kCancelled);
  EXPECT_EQ(stopped.matches(), 1u);
}

// The search from the records of an image opened without its tree finds
// the paths the tree's search finds, in its order, for names, dates and
// the root alone; it refuses a text, and a stop before it starts cancels
// it with nothing found.
TEST_F(SearchTree, TheRecordsAloneFindWhatTheTreeFinds) {
  Open(false);
  SearchCriteria dated = Name("*");
  dated.after = ParseSearchDate("2000-01-01");
  SearchCriteria root_only = Name("*");
  root_only.include_subfolders = false;
  const std::string iso = tmp_ / "t.iso";
  DravoISOControl bare;
  ASSERT_EQ(bare.OpenImage(iso, ImageLock::kNone, OpenTree::kSkip), 0);
  for (const SearchCriteria& c : {Name("*"), Name("*.TXT"), Name("?_DIR"), dated, root_only}) {
    std::vector<RecordMatch> matches;
    std::string why;
    ASSERT_EQ(
        SearchRecords(bare, bare.tree_record.data(), bare.tree_names_joliet, c, matches, &why),
        RecordSearchResult::kDone)
        << why;
    std::vector<std::string> found;
    for (const RecordMatch& m : matches)
      found.push_back((m.location == "/" ? "" : m.location) + "/" + m.name);
    EXPECT_EQ(found, Find(c)) << c.name_pattern;
  }
  std::vector<RecordMatch> matches;
  std::string why;
  EXPECT_EQ(SearchRecords(bare, bare.tree_record.data(), bare.tree_names_joliet, Text("hello"),
                          matches, &why),
            RecordSearchResult::kRefused);
  EXPECT_NE(why, "");
  std::atomic<uint8_t> stop{1};
  EXPECT_EQ(SearchRecords(bare, bare.tree_record.data(), bare.tree_names_joliet, Name("*"), matches,
                          &why, &stop),
            RecordSearchResult::kCancelled);
  EXPECT_TRUE(matches.empty());
}

// A file recorded as three sections, stored on disk in reverse order and
// apart: the text is found across section borders, in record order only.
TEST(SearchSections, TextIsReadAcrossTheSectionsOfAFileInRecordOrder) {
  TempDir dir;
  test::MiniIso iso;
  const std::string a(2048, 'a'), b = std::string(2047, 'b') + "B", c = "tail";
  const uint32_t third = iso.AddData(c);
  const uint32_t second = iso.AddData(b);
  const uint32_t first = iso.AddData(a);
  const uint32_t root = iso.NewSector();
  auto section = [](uint32_t extent, uint32_t length, bool more) {
    test::RecordFields r{"M.BIN;1", extent, length, false};
    r.flags = more ? 0x80 : 0;
    return r;
  };
  iso.WriteDirectory(
      root, {section(first, 2048, true), section(second, 2048, true), section(third, 4, false)},
      root);
  iso.SetRoot(root, 2048);
  iso.Save(dir / "m.iso");
  DravoISOControl control;
  ASSERT_EQ(control.OpenImage(dir / "m.iso"), 0);
  ASSERT_EQ(control.root->children().size(), 1u);
  const DravoISONodeObject& file = *control.root->children()[0];
  ASSERT_EQ(file.data_length(), 4100u);
  EXPECT_TRUE(FileContainsText(file, "aaBB"));     // first into second
  EXPECT_TRUE(FileContainsText(file, "bbbTAIL"));  // second into third, to the last byte
  EXPECT_FALSE(FileContainsText(file, "taila"));
}

}  // namespace
}  // namespace dravo
