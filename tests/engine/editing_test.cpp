#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "engine/control.h"
#include "engine/editing.h"
#include "support/fixtures.h"
#include "tree/directory.h"

namespace dravo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

class Editing : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(c_.NewImage(), 0); }
  std::string Local(const std::string& name, const std::string& text = "x") {
    test::WriteText(tmp_ / name, text);
    return tmp_ / name;
  }
  DravoISONodeTree& root() { return *c_.root; }
  std::vector<std::string> Names(DravoISONodeTree& dir) {
    std::vector<std::string> out;
    for (auto* e : dir.children()) out.push_back(e->name());
    return out;
  }
  TempDir tmp_;
  DravoISOControl c_;
};

TEST_F(Editing, AddStopsAtTheFirstClash) {
  ASSERT_TRUE(AddLocalPaths(root(), {Local("A.TXT")}).ok());
  fs::create_directory(tmp_ / "other");
  test::WriteText(tmp_ / "other/a.txt", "");
  EditResult r = AddLocalPaths(root(), {tmp_ / "other/a.txt"});
  EXPECT_EQ(r.code, kAlreadyExists);
  EXPECT_EQ(r.message, "a.txt has already been existed!");
  r = AddLocalPaths(root(), {Local("one"), tmp_ / "other/a.txt", Local("three")});
  EXPECT_EQ(r.code, kAlreadyExists);
  EXPECT_EQ(Names(root()), (std::vector<std::string>{"A.TXT", "one"}));
  EXPECT_EQ(AddLocalPaths(root(), {tmp_ / "missing"}).code, kCantLoadFile);
}

TEST_F(Editing, OneByteFileCountsOneSectorAndTwoRecords) {
  const uint32_t total = c_.total_sectors;
  const uint32_t iso = root().iso_dir_bytes(), joliet = root().joliet_dir_bytes();
  ASSERT_TRUE(AddLocalPaths(root(), {Local("b.txt")}).ok());
  EXPECT_EQ(c_.total_sectors, total + 1);
  EXPECT_EQ(root().iso_dir_bytes(), iso + DravoISONodeTree::IsoRecordSize(5));
  EXPECT_EQ(root().joliet_dir_bytes(), joliet + DravoISONodeTree::JolietRecordSize(5));
}

TEST_F(Editing, RenameRules) {
  ASSERT_TRUE(AddLocalPaths(root(), {Local("File.txt"), Local("other.txt")}).ok());
  DravoISONodeObject* f = FindEntry(root(), "/File.txt");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(RenameEntry(*f, "FILE.TXT").code, kAlreadyExists);  // case only: refused
  EXPECT_EQ(RenameEntry(*f, "OTHER.txt").message, "OTHER.txt has already been existed!");
  EXPECT_EQ(RenameEntry(*f, "").message, "Name can not empty!");
  EXPECT_TRUE(RenameEntry(*f, "renamed.txt").ok());
  EXPECT_EQ(f->name(), "renamed.txt");
  EXPECT_TRUE(RenameEntry(root(), "VOLUME").ok());
  EXPECT_EQ(c_.volume_label, "VOLUME");
  EXPECT_EQ(FindEntry(root(), "/RENAMED.TXT"), f);  // lookups ignore case as a fallback
}

TEST_F(Editing, MovingAFolderKeepsItsImageData) {
  TempDir dir;
  fs::create_directories(dir / "src/from/inner");
  fs::create_directories(dir / "src/to");
  test::WriteText(dir / "src/from/inner/data.bin", std::string(5000, 'd'));
  ASSERT_EQ(test::Run("genisoimage -quiet -J -R -o " + test::Quote(dir / "m.iso") + " " +
                      test::Quote(dir / "src")),
            0);
  DravoISOControl c;
  ASSERT_EQ(c.OpenImage(dir / "m.iso"), 0);
  DravoISONodeObject* from = FindEntry(*c.root, "/from");
  auto* to = static_cast<DravoISONodeTree*>(FindEntry(*c.root, "/to"));
  ASSERT_TRUE(from && to);
  ASSERT_TRUE(PasteEntries(*to, {from}, true).ok());
  DravoISONodeObject* moved = FindEntry(*c.root, "/to/from/inner/data.bin");
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(FindEntry(*c.root, "/from"), nullptr);
  // The removed folder is released on another thread: wait for its
  // reference to go.
  SectorExtent e{};
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(c.sector_map.Lookup(moved->extent(), &e));
    if (e.refs == 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(e.used);
  EXPECT_EQ(e.refs, 1u);
  ASSERT_EQ(c.SaveImageAs(dir / "moved.iso", nullptr, nullptr), 0);
  DravoISOControl back;
  ASSERT_EQ(back.OpenImage(dir / "moved.iso"), 0);
  fs::create_directory(dir / "x");
  ASSERT_EQ(back.root->Extract(dir / "x", ExistingFiles::kSkip, nullptr, nullptr), 0);
  EXPECT_EQ(test::ReadAll(dir / "x/to/from/inner/data.bin").size(), 5000u);
  // Pasting where the name exists stops with the clash.
  auto* again = static_cast<DravoISONodeTree*>(FindEntry(*back.root, "/to"));
  EXPECT_EQ(PasteEntries(*again, {FindEntry(*back.root, "/to/from")}, false).code, kAlreadyExists);
}

// Every entry below `dir`, depth first, as "/PATH".
std::vector<std::string> Paths(DravoISONodeTree& dir) {
  std::vector<std::string> out;
  for (auto* e : dir.children()) {
    out.push_back(EntryPath(*e));
    if (e->IsDirectory())
      for (const std::string& p : Paths(*static_cast<DravoISONodeTree*>(e))) out.push_back(p);
  }
  return out;
}

class TreeEditing : public Editing {
 protected:
  // /DIR/SUB/DEEP/f.txt and /FILE.TXT.
  void SetUp() override {
    Editing::SetUp();
    fs::create_directories(tmp_ / "DIR/SUB/DEEP");
    test::WriteText(tmp_ / "DIR/SUB/DEEP/f.txt", "f");
    ASSERT_TRUE(AddLocalPaths(root(), {tmp_ / "DIR", Local("FILE.TXT")}).ok());
  }
};

TEST_F(TreeEditing, AFolderIsNeverPastedIntoItselfOrBelowItself) {
  const std::vector<std::string> before = Paths(root());
  struct Case {
    std::vector<const char*> sources;
    const char* target;
    bool move;
  } cases[] = {
      {{"/DIR"}, "/DIR", true},
      {{"/DIR"}, "/DIR", false},
      {{"/DIR"}, "/DIR/SUB", true},
      {{"/DIR"}, "/DIR/SUB/DEEP", false},
      {{"/DIR/SUB"}, "/DIR/SUB/DEEP", true},
      // Refused before anything changes: the file that comes first stays
      // where it is.
      {{"/FILE.TXT", "/DIR"}, "/DIR/SUB", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::vector<DravoISONodeObject*> sources;
    for (const char* s : c.sources) sources.push_back(FindEntry(root(), s));
    auto* target = static_cast<DravoISONodeTree*>(FindEntry(root(), c.target));
    ASSERT_NE(target, nullptr);
    EditResult r = PasteEntries(*target, sources, c.move);
    EXPECT_EQ(r.code, kFailed);
    EXPECT_EQ(r.message, "Cannot move or copy a folder into itself");
    EXPECT_EQ(Paths(root()), before);
  }
  // A folder still moves beside itself and into a sibling.
  auto* sub = static_cast<DravoISONodeTree*>(FindEntry(root(), "/DIR/SUB"));
  ASSERT_TRUE(PasteEntries(root(), {FindEntry(root(), "/DIR/SUB/DEEP")}, true).ok());
  ASSERT_TRUE(PasteEntries(*sub, {FindEntry(root(), "/DEEP")}, false).ok());
  EXPECT_NE(FindEntry(root(), "/DIR/SUB/DEEP/f.txt"), nullptr);
  EXPECT_NE(FindEntry(root(), "/DEEP/f.txt"), nullptr);
}

TEST_F(TreeEditing, NamesMustBeOnePathComponent) {
  const std::string names[] = {".", "..", "a/b", "../../etc", "/", "DIR/", std::string("a\0b", 3)};
  DravoISONodeObject* file = FindEntry(root(), "/FILE.TXT");
  auto* dir = static_cast<DravoISONodeTree*>(FindEntry(root(), "/DIR"));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EditResult r = RenameEntry(*file, name);
    EXPECT_EQ(r.code, kFailed);
    EXPECT_NE(r.message.find("Invalid name"), std::string::npos) << r.message;
    EXPECT_EQ(MakeFolder(*dir, name).code, kFailed);
    EXPECT_NE(RenameEntry(*dir, name).code, 0);
    // The window renames through the entries themselves (C strings: a NUL
    // ends the name there).
    if (name.find('\0') != std::string::npos) continue;
    EXPECT_NE(file->Rename(name.c_str()), 0);
    EXPECT_NE(dir->Rename(name.c_str()), 0);
  }
  EXPECT_EQ(file->name(), "FILE.TXT");
  EXPECT_EQ(dir->name(), "DIR");
  EXPECT_EQ(dir->children().size(), 1u);  // no folder made on the way
  // A good name is made, once.
  DravoISONodeObject* made = nullptr;
  ASSERT_TRUE(MakeFolder(*dir, "made", &made).ok());
  EXPECT_EQ(EntryPath(*made), "/DIR/made");
  EXPECT_EQ(MakeFolder(*dir, "MADE").code, kAlreadyExists);
}

TEST_F(Editing, LongNamesAreCutAtACharacterBoundary) {
  // "x" and 100 three-byte characters: 254 bytes end inside the 85th.
  std::string name = "x";
  for (int i = 0; i < 100; ++i) name += "\u20ac";
  ASSERT_TRUE(AddLocalPaths(root(), {Local("f")}).ok());
  DravoISONodeObject* f = FindEntry(root(), "/f");
  ASSERT_TRUE(RenameEntry(*f, name).ok());
  EXPECT_EQ(f->name(), name.substr(0, 1 + 84 * 3));
  // A local file with such a name is cut the same way when added.
  fs::create_directory(tmp_ / "long");
  const std::string local = tmp_ / ("long/" + name.substr(0, 250));
  test::WriteText(local, "l");
  ASSERT_TRUE(AddLocalPaths(root(), {local}).ok());
  EXPECT_NE(FindEntry(root(), "/" + name.substr(0, 1 + 83 * 3)), nullptr);
}

TEST_F(Editing, AddedFoldersLeaveOutWhatIsNotAFileOrFolderWithAWarning) {
  const std::string src = tmp_ / "src";
  fs::create_directories(src + "/sub");
  test::WriteText(src + "/a.txt", "a");
  test::WriteText(src + "/sub/b.txt", "b");
  fs::create_symlink("a.txt", src + "/file_link");
  fs::create_directory_symlink("sub", src + "/folder_link");
  fs::create_symlink("nowhere", src + "/dangling");
  c_.write_rock_ridge = false;  // links followed, as without Rock Ridge
  fs::create_symlink("loop", src + "/loop");
  ASSERT_EQ(::mkfifo((src + "/fifo").c_str(), 0644), 0);
  const std::string socket_path = src + "/sock";
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  EditResult r = AddLocalPaths(root(), {src, src + "/fifo"});
  ::close(sock);
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(Paths(root()), (std::vector<std::string>{"/src", "/src/a.txt", "/src/file_link",
                                                     "/src/sub", "/src/sub/b.txt"}));
  const std::pair<std::string, std::string> expected[] = {
      {"dangling", "dangling"},
      {"fifo", "FIFO"},
      {"folder_link", "link to a folder"},
      {"loop", "loop"},
      {"sock", "socket"},
      {"fifo", "FIFO"},  // named on its own: left out too
  };
  ASSERT_EQ(r.warnings.size(), std::size(expected));
  for (size_t i = 0; i < r.warnings.size(); ++i) {
    EXPECT_EQ(r.warnings[i].rfind(src + "/" + expected[i].first + ": ", 0), 0u) << r.warnings[i];
    EXPECT_NE(r.warnings[i].find(expected[i].second), std::string::npos) << r.warnings[i];
  }
}

TEST_F(Editing, ATrailingSlashAddsAFoldersContents) {
  fs::create_directories(tmp_ / "src/inner");
  test::WriteText(tmp_ / "src/a.txt", "a");
  test::WriteText(tmp_ / "src/inner/b.txt", "b");
  ASSERT_TRUE(AddLocalPaths(root(), {tmp_ / "src/"}).ok());
  EXPECT_EQ(Paths(root()), (std::vector<std::string>{"/a.txt", "/inner", "/inner/b.txt"}));
  // Each item of the contents is checked for a clash, as any added path.
  EditResult r = AddLocalPaths(root(), {tmp_ / "src/"});
  EXPECT_EQ(r.code, kAlreadyExists);
  EXPECT_EQ(r.message, "a.txt has already been existed!");
  // A trailing slash after a file is no folder to read.
  EXPECT_EQ(AddLocalPaths(root(), {tmp_ / "src/a.txt/"}).code, kCantLoadFile);
}

// A local file that cannot be opened when the image is written fails the
// save (never written as zeros) and leaves the target as it was.
TEST_F(Editing, AFileThatCannotBeReadAtSaveTimeFailsTheSave) {
  const std::string target = tmp_ / "target.iso";
  test::WriteText(target, "old image");
  enum class Change { kDeleted, kFifo, kFolder };
  for (Change change : {Change::kDeleted, Change::kFifo, Change::kFolder}) {
    SCOPED_TRACE(static_cast<int>(change));
    DravoISOControl c;
    ASSERT_EQ(c.NewImage(), 0);
    const std::string local = Local("data.bin", std::string(5000, 'd'));
    ASSERT_TRUE(AddLocalPaths(*c.root, {local}).ok());
    fs::remove(local);
    if (change == Change::kFifo) {
      ASSERT_EQ(::mkfifo(local.c_str(), 0644), 0);
    }
    if (change == Change::kFolder) fs::create_directory(local);
    EXPECT_EQ(c.SaveImageAs(target, nullptr, nullptr), kCantLoadFile);
    EXPECT_NE(FailureDetail().find(local), std::string::npos) << FailureDetail();
    EXPECT_EQ(test::ReadAll(target), (test::Bytes{'o', 'l', 'd', ' ', 'i', 'm', 'a', 'g', 'e'}));
    fs::remove_all(local);
  }
}

}  // namespace
}  // namespace dravo
