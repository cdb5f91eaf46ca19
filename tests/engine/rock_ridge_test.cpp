// Images with Rock Ridge made at test time by xorriso, genisoimage and
// grub-mkrescue, read by us and compared with what xorriso and the source
// folder say.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <sstream>

#include "base/failure_detail.h"
#include "engine/control.h"
#include "engine/editing.h"
#include "iso/iso9660.h"
#include "iso/rock_ridge.h"
#include "support/fixtures.h"
#include "tree/directory.h"

namespace dravo {
namespace {

using test::Quote;
using test::TempDir;

// ls -l's mode text (POSIX ls, "-l": type, then rwx with s/S/t/T).
std::string ModeText(uint32_t mode) {
  // The leading '?' stays for any file type that the switch does not name.
  std::string s = "?rwxrwxrwx";
  switch (mode & S_IFMT) {
    case S_IFDIR:
      s[0] = 'd';
      break;
    case S_IFREG:
      s[0] = '-';
      break;
    case S_IFLNK:
      s[0] = 'l';
      break;
    case S_IFIFO:
      s[0] = 'p';
      break;
    case S_IFCHR:
      s[0] = 'c';
      break;
    case S_IFBLK:
      s[0] = 'b';
      break;
    case S_IFSOCK:
      s[0] = 's';
      break;
  }
  // The mask runs from owner read (0400) down to other execute (01), and each clear bit becomes
  // '-'. For example, mode 0100640 gives "-rw-r-----".
  for (int i = 0; i < 9; ++i)
    if (!(mode & (0400u >> i))) s[1 + i] = '-';
  // A special bit shows lowercase over a set execute bit and uppercase over a cleared one. So
  // chmod 4755 gives "-rwsr-xr-x", and 4644 would give "-rwSr--r--".
  auto special = [&](uint32_t bit, int at, char set) {
    if (mode & bit) s[at] = s[at] == '-' ? static_cast<char>(set - 'a' + 'A') : set;
  };
  special(S_ISUID, 3, 's');
  special(S_ISGID, 6, 's');
  special(S_ISVTX, 9, 't');
  return s;
}

// One listed entry: mode text, size, and link target. The defaulted == lets two whole listings be
// compared as maps.
struct Seen {
  std::string mode;
  uint64_t size = 0;
  std::string target;
  bool operator==(const Seen&) const = default;
};
// gtest calls this to print a Seen in failure messages, in place of raw bytes.
void PrintTo(const Seen& s, std::ostream* os) {
  *os << s.mode << " " << s.size << (s.target.empty() ? "" : " -> " + s.target);
}
using Listing = std::map<std::string, Seen>;

// Keys each entry by its path from the root, starting with "" so children come out as "/name".
// Directories get size 0 to match XorrisoListing. An entry without POSIX attributes fails the
// ASSERT, which ends only this call.
void Walk(DravoISONodeTree* dir, const std::string& path, Listing& out) {
  for (DravoISONodeObject* child : dir->children()) {
    const std::string p = path + "/" + child->name();
    const iso::PosixAttributes* a = child->posix();
    ASSERT_NE(a, nullptr) << p;
    out[p] = {ModeText(a->mode), child->IsDirectory() ? 0 : child->data_length(), a->link_target};
    if (child->IsDirectory()) Walk(static_cast<DravoISONodeTree*>(child), p, out);
  }
}

// Joins adjacent single-quoted pieces, reading the sequence '"'"' as one literal quote. For
// example, 'it'"'"'s' yields it's. *at ends on the first character after the last piece.
std::string Unquote(const std::string& text, size_t* at) {
  // xorriso quotes in single quotes; a quote inside is '"'"'.
  std::string out;
  size_t i = *at;
  while (i < text.size() && text[i] == '\'') {
    const size_t end = text.find('\'', i + 1);
    out += text.substr(i + 1, end - i - 1);
    i = end + 1;
    if (text.compare(i, 3, "\"'\"") == 0) {
      out += '\'';
      i += 3;
    }
  }
  *at = i;
  return out;
}

// Each lsdl line starts with 10 characters of mode text, then link count, owner, group and size,
// then the quoted path and an optional " -> 'target'".
Listing XorrisoListing(const std::string& image) {
  const std::string text =
      test::Capture("xorriso -indev " + Quote(image) + " -find / -exec lsdl 2>/dev/null");
  Listing out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t quote = line.find(" '");
    // Skips lines that carry no quoted path or are too short to hold the mode text.
    if (quote == std::string::npos || line.size() < 10) continue;
    size_t at = quote + 1;
    const std::string path = Unquote(line, &at);
    // The root is skipped because Walk never lists it.
    if (path == "/") continue;
    std::istringstream fields(line.substr(10, quote - 10));
    std::string nlink, uid, gid;
    uint64_t size = 0;
    fields >> nlink >> uid >> gid >> size;
    // Directories get size 0, as Walk gives them, whatever size xorriso reports.
    Seen s{line.substr(0, 10), line[0] == 'd' ? 0 : size, ""};
    if (line.compare(at, 4, " -> ") == 0) {
      at += 4;
      s.target = Unquote(line, &at);
    }
    // Links get size 0 because Walk gives them their data length. A Rock Ridge link is expected to
    // hold no file data.
    if (line[0] == 'l') s.size = 0;
    if (line[0] == 'e') s.mode[0] = '-';  // xorriso's mark of the El Torito catalog file
    out[path] = s;
  }
  // xorriso shows the emptied relocation folder; Linux and bsdtar hide it.
  if (auto it = out.find("/rr_moved"); it != out.end()) {
    // The map is sorted, so any entry under "/rr_moved/" comes right after "/rr_moved". If that
    // next key lacks the prefix, the folder is empty and is dropped.
    auto next = std::next(it);
    if (next == out.end() || next->first.rfind("/rr_moved/", 0) != 0) out.erase(it);
  }
  return out;
}

// A folder with what Rock Ridge carries and 8.3 names lose.
std::string MakeSource(const TempDir& dir) {
  // The chain from d1 to d10 plus bottom.txt puts the file eleven levels below the source, deeper
  // than ISO 9660's eight, so writers must relocate part of it.
  const std::string src = dir / "src";
  const std::string deep = src + "/d1/d2/d3/d4/d5/d6/d7/d8/d9/d10";
  // private is made here so the chmod at 564 can limit it to its owner.
  test::Run("mkdir -p " + Quote(deep) + " " + Quote(src + "/private"));
  test::WriteText(deep + "/bottom.txt", "bottom\n");
  test::WriteText(src + "/afsplitter.mod", "module\n");
  // A name with a space, mixed case and ";1", all of which plain ISO 9660 names cannot keep.
  test::WriteText(src + "/Mixed Case;1.txt", "x");
  test::WriteText(src + "/setuid-tool", "#!/bin/sh\n");
  test::WriteText(src + "/" + std::string(200, 'n') + ".long", "long name\n");
  // Covers setuid, a 700 folder, relative, absolute, dangling and folder links, and a FIFO. touch
  // -h dates the link itself rather than its target, so link times are checked apart from file
  // times.
  test::Run("cd " + Quote(src) +
            " && chmod 4755 setuid-tool && chmod 700 private && "
            "ln -s afsplitter.mod link && ln -s /etc/hostname absolute && "
            "ln -s ../nowhere/at/all dangling && ln -s d1/d2 dirlink && mkfifo pipe && "
            "touch -h -d '2001-02-03 04:05:06' link && "
            "touch -d '1999-12-31 23:59:58' afsplitter.mod private");
  return src;
}

// Each image comes from a different generator and option set. Our tree must list exactly as
// xorriso lists the same image.
TEST(RockRidge, ImagesListAsXorrisoListsThem) {
  if (!test::HaveTool("xorriso") || !test::HaveTool("genisoimage")) GTEST_SKIP() << "no xorriso";
  TempDir dir;
  const std::string src = MakeSource(dir);
  struct Case {
    const char* name;
    std::string command;
    bool joliet;
    // Where the image was made with -r, the modes no longer match the source, so they are compared
    // only where exact_modes is set.
    bool exact_modes;  // -r rationalizes modes and owners
  } cases[] = {
      {"x-rJ.iso", "xorriso -as mkisofs -r -J -joliet-long", true, false},
      {"x-R.iso", "xorriso -as mkisofs -R", false, true},
      {"g-R.iso", "genisoimage -quiet -R", false, true},
      {"g-r.iso", "genisoimage -quiet -r -J", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = dir / c.name;
    ASSERT_EQ(test::Run(c.command + " -o " + Quote(image) + " " + Quote(src) + " >/dev/null 2>&1"),
              0);
    DravoISOControl control;
    ASSERT_EQ(control.OpenImage(image), 0);
    EXPECT_EQ(control.rock_ridge, 1);
    EXPECT_EQ(control.joliet, c.joliet ? 1 : 0);
    EXPECT_FALSE(control.rock_ridge_version.empty());
    // No cut is expected while loading any of these generators' images.
    EXPECT_TRUE(control.load_cuts.empty());
    Listing ours;
    Walk(control.root.get(), "", ours);
    EXPECT_EQ(ours, XorrisoListing(image));
    // The relocation folder is not shown; the deep tree is in its place.
    EXPECT_EQ(ours.count("/rr_moved"), 0u);
    EXPECT_EQ(ours.count("/d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/bottom.txt"), 1u);
    // Modes and times as the source has them.
    for (const auto& [path, seen] : ours) {
      struct stat st;
      // lstat is used so that links are compared as links, not as what they point to.
      ASSERT_EQ(::lstat((src + path).c_str(), &st), 0) << path;
      if (c.exact_modes) {
        EXPECT_EQ(seen.mode, ModeText(st.st_mode)) << path;
      }
      const DravoISONodeObject* e = FindEntry(*control.root, path);
      ASSERT_NE(e, nullptr) << path;
      // Every entry must carry a modify time, even those whose value is not compared.
      ASSERT_TRUE(e->posix()->HasTime(iso::kTimeModify)) << path;
      if (path.find("/d1") == 0) continue;  // made by the test, now
      // Rock Ridge times are compared at one-second resolution against the source's st_mtime.
      EXPECT_EQ(e->posix()->times[iso::kTimeModify], st.st_mtime) << path;
    }
    // Opening and walking the image must not mark it as modified.
    EXPECT_FALSE(control.modified);
  }
}

TEST(RockRidge, GrubRescueImagesListAsXorrisoListsThem) {
  if (!test::HaveTool("grub-mkrescue") || !test::HaveTool("xorriso"))
    GTEST_SKIP() << "no grub-mkrescue";
  TempDir dir;
  test::Run("mkdir -p " + Quote(dir / "src/boot/grub"));
  test::WriteText(dir / "src/boot/grub/grub.cfg", "menuentry test { true }\n");
  const std::string image = dir / "rescue.iso";
  ASSERT_EQ(
      test::Run("grub-mkrescue -o " + Quote(image) + " " + Quote(dir / "src") + " >/dev/null 2>&1"),
      0);
  DravoISOControl control;
  ASSERT_EQ(control.OpenImage(image), 0);
  EXPECT_EQ(control.rock_ridge, 1);
  Listing ours;
  Walk(control.root.get(), "", ours);
  // The size bound shows the walk went into the module folder and did not stop at the top.
  EXPECT_GT(ours.size(), 100u);  // the modules of /boot/grub/i386-pc
  EXPECT_EQ(ours, XorrisoListing(image));
}

// What our reader takes from an image: listing and modify times.
struct Reread {
  // Kept apart from the listing so that a save can be shown to carry times over, not just modes
  // and names.
  Listing listing;
  std::map<std::string, int64_t> times;
};
// An open that fails is reported, and an empty Reread is returned. The check at 651 keeps a
// missing root from being walked.
Reread ReadBack(const std::string& image) {
  Reread r;
  DravoISOControl control;
  EXPECT_EQ(control.OpenImage(image), 0) << image;
  EXPECT_EQ(control.rock_ridge, 1) << image;
  if (!control.root) return r;
  Walk(control.root.get(), "", r.listing);
  for (const auto& [path, seen] : r.listing) {
    const DravoISONodeObject* e = FindEntry(*control.root, path);
    if (e && e->posix()) r.times[path] = e->posix()->times[iso::kTimeModify];
  }
  return r;
}

// The reread of our saved image must equal the reread of the source image, and xorriso must list
// both alike. This checks the writer against a reader other than ours.
TEST(RockRidgeSave, SavedImagesKeepNamesModesLinksAndTimes) {
  if (!test::HaveTool("xorriso") || !test::HaveTool("genisoimage")) GTEST_SKIP() << "no xorriso";
  TempDir dir;
  const std::string src = MakeSource(dir);
  struct Case {
    const char* name;
    std::string command;
  } cases[] = {
      {"x-RJ.iso", "xorriso -as mkisofs -R -J -joliet-long"},
      {"g-R.iso", "genisoimage -quiet -R"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = dir / c.name;
    ASSERT_EQ(test::Run(c.command + " -o " + Quote(image) + " " + Quote(src) + " >/dev/null 2>&1"),
              0);
    const Reread before = ReadBack(image);
    DravoISOControl control;
    ASSERT_EQ(control.OpenImage(image), 0);
    // Without this flag the save is not asked to write Rock Ridge fields.
    control.write_rock_ridge = true;
    // Modified, so that the tree is written rather than the file copied.
    control.modified = true;
    const std::string saved = dir / (std::string("saved-") + c.name);
    ASSERT_EQ(control.SaveImageAs(saved, nullptr, nullptr), 0) << FailureDetail();
    const Reread after = ReadBack(saved);
    EXPECT_EQ(after.listing, before.listing);
    EXPECT_EQ(after.times, before.times);
    EXPECT_EQ(XorrisoListing(saved), XorrisoListing(image));
    // isoinfo and bsdtar are optional. When present, they confirm the long name, the relative and
    // absolute links, the 700 folder and the deep path.
    if (test::HaveTool("isoinfo")) {
      const std::string out = test::Capture("isoinfo -R -l -i " + Quote(saved) + " 2>&1");
      EXPECT_NE(out.find(std::string(200, 'n') + ".long"), std::string::npos) << out;
      EXPECT_NE(out.find("link -> afsplitter.mod"), std::string::npos) << out;
      EXPECT_NE(out.find("drwx------"), std::string::npos) << out;
    }
    if (test::HaveTool("bsdtar")) {
      const std::string out = test::Capture("bsdtar -tvf " + Quote(saved) + " 2>&1");
      EXPECT_NE(out.find("absolute -> /etc/hostname"), std::string::npos) << out;
      EXPECT_NE(out.find("d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/bottom.txt"), std::string::npos) << out;
    }
  }
}

// The same edits are saved once to a new file and once over a copy of the image. The copy keeps
// the xorriso-made image as the source for the as-new pass.
TEST(RockRidgeSave, EditsSavedInPlaceAndAsNew) {
  if (!test::HaveTool("xorriso")) GTEST_SKIP() << "no xorriso";
  TempDir dir;
  const std::string src = MakeSource(dir);
  const std::string image = dir / "in-place.iso";
  ASSERT_EQ(test::Run("xorriso -as mkisofs -R -o " + Quote(image) + " " + Quote(src) +
                      " >/dev/null 2>&1"),
            0);
  const std::string extra = dir / "extra";
  test::Run("mkdir -p " + Quote(extra + "/inner") + " && printf 'x' > " +
            Quote(extra + "/inner/tool") + " && chmod 750 " + Quote(extra + "/inner/tool") +
            " && touch -d '2010-05-06 07:08:09' " + Quote(extra + "/inner/tool") +
            " && ln -s inner/tool " + Quote(extra + "/tool-link") + " && ln -s inner " +
            Quote(extra + "/dir-link") + " && ln -s ../gone " + Quote(extra + "/dangling"));
  // The longest name Linux allows: its NM field goes on in a continuation area.
  const std::string longest = std::string(200, 'n') + std::string(55, 'N');
  test::Run("printf 'long' > " + Quote(extra + "/" + longest));
  // A 250-character name for the renamed file, beyond what fits in one directory record.
  const std::string long_name = std::string(250, 'w');
  for (bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "in place" : "as new");
    const std::string target = dir / (in_place ? "edited.iso" : "copy.iso");
    if (in_place) {
      ASSERT_EQ(test::Run("cp " + Quote(image) + " " + Quote(target)), 0);
    }
    DravoISOControl control;
    ASSERT_EQ(control.OpenImage(in_place ? target : image), 0);
    control.write_rock_ridge = true;
    DravoISONodeTree& root = *control.root;
    ASSERT_TRUE(AddLocalPaths(root, {extra}).ok());
    ASSERT_TRUE(RenameEntry(*FindEntry(root, "/afsplitter.mod"), long_name).ok());
    ASSERT_TRUE(RemoveEntries({FindEntry(root, "/setuid-tool")}).ok());
    ASSERT_TRUE(MakeFolder(root, "new folder").ok());
    ASSERT_EQ(in_place ? control.SaveImage(nullptr, nullptr)
                       : control.SaveImageAs(target, nullptr, nullptr),
              0)
        << FailureDetail();
    const Reread after = ReadBack(target);
    EXPECT_EQ(after.listing, XorrisoListing(target));
    const Listing& l = after.listing;
    EXPECT_EQ(l.count("/setuid-tool"), 0u);
    ASSERT_EQ(l.count("/" + long_name), 1u);
    // The rename keeps the file's loaded mode and, at 744, its source modify time.
    EXPECT_EQ(l.at("/" + long_name).mode, "-rw-r--r--");
    EXPECT_EQ(after.times.at("/" + long_name), 946684798);  // 1999-12-31 23:59:58 UTC
    EXPECT_EQ(l.at("/link").target, "afsplitter.mod");
    ASSERT_EQ(l.count("/extra/inner/tool"), 1u);
    // The added file keeps the 750 mode given by chmod, and at 750 its local modify time.
    EXPECT_EQ(l.at("/extra/inner/tool").mode, "-rwxr-x---");
    struct stat st;
    ASSERT_EQ(::stat((extra + "/inner/tool").c_str(), &st), 0);
    EXPECT_EQ(after.times.at("/extra/inner/tool"), st.st_mtime);
    // Links inside an added folder stay links, whatever they lead to.
    ASSERT_EQ(l.count("/extra/tool-link"), 1u);
    EXPECT_EQ(l.at("/extra/tool-link").target, "inner/tool");
    EXPECT_EQ(l.at("/extra/tool-link").mode, "lrwxrwxrwx");
    ASSERT_EQ(l.count("/extra/dir-link"), 1u);
    EXPECT_EQ(l.at("/extra/dir-link").target, "inner");
    ASSERT_EQ(l.count("/extra/dangling"), 1u);
    EXPECT_EQ(l.at("/extra/dangling").target, "../gone");
    EXPECT_EQ(l.count("/extra/" + longest), 1u);
    ASSERT_EQ(l.count("/new folder"), 1u);
    // A folder made inside the image gets mode 0755.
    EXPECT_EQ(l.at("/new folder").mode, "drwxr-xr-x");
  }
}

// The ISO 9660 hierarchy of an image as its records say, with the fields
// RRIP 4.1.5 relocation puts into them.
struct RawHierarchy {
  struct Dir {
    uint32_t depth = 0;          // the root is 1
    uint32_t parent = 0;         // the extent whose record led here
    uint32_t dotdot = 0;         // its ".." record's extent
    uint32_t parent_link = 0;    // PL of its ".."
    iso::PosixAttributes own;    // PX of its "."
    bool relocated = false;      // its record carries RE
    std::string name;            // NM of its record
    std::vector<uint32_t> kids;  // subdirectories' extents
  };
  // Keyed by the first sector of each directory's extent, which is also what CL, PL and path table
  // records point to.
  std::map<uint32_t, Dir> dirs;
  // The root's extent, read from the primary descriptor's root record.
  uint32_t root = 0;
  std::map<uint32_t, uint32_t> child_links;  // CL target -> the placeholder's directory
  std::vector<std::string> problems;         // placeholders that are not plain records
};

// Walks the directory records depth-first from the primary descriptor's root. Each directory is
// entered only through a directory record naming it, so relocated folders are reached under
// rr_moved, not through their CL placeholders.
RawHierarchy ReadHierarchy(const test::Bytes& image) {
  RawHierarchy h;
  auto sector = [&](uint64_t n) { return image.data() + n * iso::kSectorBytes; };
  const uint8_t* root_record = sector(16) + iso::kVdRootRecord;
  h.root = iso::GetLe32(root_record + iso::kDrExtent);
  // Parses the system use fields after the record's name. The callback serves continuation areas
  // from the image bytes and refuses any read past the end of the image.
  auto rock = [&](const uint8_t* record) {
    iso::RockRecord r;
    const size_t start = iso::SystemUseOffset(record);
    if (start < record[iso::kDrLength])
      iso::ReadRockRecord(
          record + start, record[iso::kDrLength] - start,
          [&](uint32_t block, uint32_t offset, uint32_t length, std::vector<uint8_t>& out) {
            const uint64_t at = uint64_t{block} * iso::kSectorBytes + offset;
            if (at + length > image.size()) return false;
            out.assign(image.begin() + static_cast<long>(at),
                       image.begin() + static_cast<long>(at + length));
            return true;
          },
          iso::ContinuationLimits{}, &r);
    return r;
  };
  h.dirs[h.root].depth = 1;
  std::vector<uint32_t> todo{h.root};
  uint32_t length_of_root = iso::GetLe32(root_record + iso::kDrDataLength);
  std::map<uint32_t, uint32_t> lengths{{h.root, length_of_root}};
  while (!todo.empty()) {
    const uint32_t extent = todo.back();
    todo.pop_back();
    RawHierarchy::Dir& dir = h.dirs[extent];
    const uint8_t* data = sector(extent);
    for (uint32_t pos = 0, index = 0; pos < lengths[extent];) {
      const uint8_t* r = data + pos;
      // A zero length byte marks padding up to the sector end, so the walk jumps to the next
      // sector boundary. For example, pos 2000 becomes 2048.
      if (r[iso::kDrLength] == 0) {
        pos = (pos / iso::kSectorBytes + 1) * iso::kSectorBytes;
        continue;
      }
      pos += r[iso::kDrLength];
      const iso::RockRecord fields = rock(r);
      const uint32_t target = iso::GetLe32(r + iso::kDrExtent);
      // The first record is "." and holds the directory's own PX. The second, seen once index has
      // become 2, is "..", holding the back pointer and PL.
      if (index++ == 0) {
        dir.own = fields.attributes;
        continue;
      }
      if (index == 2) {
        dir.dotdot = target;
        dir.parent_link = fields.parent_link;
        continue;
      }
      // A CL placeholder must be a plain record with no data. Its target maps to the directory
      // that holds it, for the PL check in the test.
      if (fields.attributes.Has(iso::kFieldCl)) {
        if ((r[iso::kDrFileFlags] & iso::kFlagDirectory) || iso::GetLe32(r + iso::kDrDataLength))
          h.problems.push_back(fields.name + ": a placeholder flagged a directory or with data");
        h.child_links[fields.child_link] = extent;
      }
      // Only records flagged as directories are descended into, so placeholders end here.
      if (!(r[iso::kDrFileFlags] & iso::kFlagDirectory)) continue;
      RawHierarchy::Dir& kid = h.dirs[target];
      // Depth counts records as written. A relocated folder therefore sits one level below
      // rr_moved, not at its logical depth.
      kid.depth = dir.depth + 1;
      kid.parent = extent;
      kid.relocated = fields.relocated;
      kid.name = fields.name;
      lengths[target] = iso::GetLe32(r + iso::kDrDataLength);
      h.dirs[extent].kids.push_back(target);
      todo.push_back(target);
    }
  }
  return h;
}

// The levels of the type L path table's records (the root's is 1), each
// checked to follow its parent.
std::vector<uint32_t> PathTableLevels(const test::Bytes& image, std::set<uint32_t>* extents) {
  // The type L table's location and size come from the primary descriptor.
  const uint8_t* pvd = image.data() + 16 * iso::kSectorBytes;
  const uint8_t* table =
      image.data() + uint64_t{iso::GetLe32(pvd + iso::kVdTypeLPathTable)} * iso::kSectorBytes;
  const uint32_t size = iso::GetLe32(pvd + iso::kVdPathTableSize);
  std::vector<uint32_t> levels;
  // Records must list parents in nondecreasing order. The root's own parent field is 1, pointing
  // to itself.
  uint16_t last_parent = 1;
  for (uint32_t at = 0; at < size;) {
    const uint8_t* r = table + at;
    const uint16_t parent = iso::GetLe16(r + iso::kPtParent);
    EXPECT_GE(parent, last_parent) << "record " << levels.size() + 1;
    // A parent number may name only a record already seen, since numbers start at 1.
    EXPECT_LE(parent, levels.empty() ? 1u : levels.size());
    last_parent = parent;
    // The level is the parent's level plus one. For example, root, "a" (parent 1), then "b"
    // (parent 2) give 1, 2, 3.
    levels.push_back(levels.empty() ? 1 : levels[parent - 1] + 1);
    extents->insert(iso::GetLe32(r + iso::kPtExtent));
    // The record length comes from the identifier length, padded as the path table format needs.
    at += static_cast<uint32_t>(iso::PathTableRecordLength(r[iso::kPtIdLength]));
  }
  return levels;
}

// With the root at level 1, h in a and z sits at level 9 and moves. In the n chain, 8 sits at 9
// and moves under rr_moved to level 3. That puts 14 at 9, so it moves too. The result is four
// moves and the names h, 8 and 14.
TEST(RockRidgeSave, DeepFoldersAreRelocatedAsRockRidgeSays) {
  TempDir dir;
  const std::string src = dir / "src";
  std::string chain = src + "/n";
  for (int i = 2; i <= 19; ++i) chain += "/" + std::to_string(i);
  std::filesystem::create_directories(src + "/a/b/c/d/e/f/g/h/i");
  std::filesystem::create_directories(src + "/z/b/c/d/e/f/g/h");
  std::filesystem::create_directories(chain);
  test::WriteText(src + "/a/b/c/d/e/f/g/h/i/x.txt", "x");
  test::WriteText(chain + "/leaf.txt", "leaf");
  DravoISOControl control;
  ASSERT_EQ(control.NewImage(), 0);
  ASSERT_TRUE(control.write_rock_ridge);
  const char* kids[] = {"a", "n", "z"};
  for (const char* kid : kids) ASSERT_TRUE(AddLocalPaths(*control.root, {src + "/" + kid}).ok());
  const std::string image = dir / "deep.iso";
  ASSERT_EQ(control.SaveImageAs(image, nullptr, nullptr), 0) << FailureDetail();

  const test::Bytes bytes = test::ReadAll(image);
  const RawHierarchy h = ReadHierarchy(bytes);
  // A non-empty problems list fails here, and its first entry is printed.
  EXPECT_TRUE(h.problems.empty()) << h.problems.front();
  // The folder "h" of each branch, and "8" and "14" of the chain, moved.
  const auto& root = h.dirs.at(h.root);
  uint32_t folder = 0;
  for (uint32_t kid : root.kids)
    if (h.dirs.at(kid).name == "rr_moved") folder = kid;
  ASSERT_NE(folder, 0u);
  const RawHierarchy::Dir& moved_to = h.dirs.at(folder);
  EXPECT_EQ(moved_to.kids.size(), 4u);
  EXPECT_EQ(h.child_links.size(), 4u);
  // A plain folder: 0755, its "." and ".." and the moved folders' "..".
  EXPECT_EQ(moved_to.own.mode, 040755u);
  EXPECT_EQ(moved_to.own.nlink, 2u + 4u);
  EXPECT_EQ(root.own.nlink, 2u + 4u);  // a, n, z and the relocation folder
  std::set<std::string> names;
  for (const auto& [extent, d] : h.dirs) {
    SCOPED_TRACE(d.name);
    // No directory may sit deeper than eight levels once relocation is done.
    EXPECT_LE(d.depth, 8u);
    // A folder is relocated exactly when its parent record is rr_moved.
    EXPECT_EQ(d.relocated, d.parent == folder);
    if (!d.relocated) continue;
    names.insert(d.name);
    // CL of a placeholder leads here, PL of ".." back to the placeholder's
    // folder, ".." itself to the relocation folder.
    ASSERT_EQ(h.child_links.count(extent), 1u);
    EXPECT_EQ(d.parent_link, h.child_links.at(extent));
    EXPECT_EQ(d.dotdot, folder);
    EXPECT_TRUE(d.own.Has(iso::kFieldPx));
    EXPECT_EQ(d.own.mode & 0170000, 040000u);
  }
  EXPECT_EQ(names, (std::set<std::string>{"h", "8", "14"}));
  // The path table lists the hierarchy as recorded, eight levels at most.
  std::set<uint32_t> listed;
  const std::vector<uint32_t> levels = PathTableLevels(bytes, &listed);
  // Each directory found by the record walk has a path table record, and at 928 each extent
  // appears there.
  EXPECT_EQ(levels.size(), h.dirs.size());
  EXPECT_LE(*std::max_element(levels.begin(), levels.end()), 8u);
  for (const auto& [extent, d] : h.dirs) EXPECT_EQ(listed.count(extent), 1u) << d.name;

  // Read back, the tree is as it was built.
  DravoISOControl again;
  ASSERT_EQ(again.OpenImage(image), 0);
  EXPECT_TRUE(again.load_cuts.empty());
  // Read back, rr_moved is hidden and each moved folder is back in its logical place.
  EXPECT_EQ(FindEntry(*again.root, "/rr_moved"), nullptr);
  EXPECT_NE(FindEntry(*again.root, "/a/b/c/d/e/f/g/h/i/x.txt"), nullptr);
  EXPECT_NE(FindEntry(*again.root, "/z/b/c/d/e/f/g/h"), nullptr);
  const DravoISONodeObject* leaf =
      FindEntry(*again.root, "/n/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16/17/18/19/leaf.txt");
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->data_length(), 4u);
}

// Files loaded one after another with the same attributes hold them
// together: giving one file other attributes leaves the others' as loaded,
// and closing the image gives every hold back (ASan builds check that).
TEST(RockRidge, EqualAttributesOfLoadedFilesStayApartWhenOneChanges) {
  // genisoimage writes equal PX fields for files of equal mode, owner and times, which is the case
  // this test needs.
  if (!test::HaveTool("genisoimage")) GTEST_SKIP() << "no genisoimage";
  TempDir dir;
  const std::string src = dir / "src";
  ASSERT_EQ(test::Run("mkdir -p " + Quote(src + "/sub") + " && cd " + Quote(src) +
                      " && for n in a b c sub/d sub/e; do printf x > $n; done && chmod 640 a b c" +
                      " sub/d sub/e && touch -d '2020-01-02 03:04:05 UTC' a b c sub/d sub/e"),
            0);
  const std::string image = dir / "same.iso";
  ASSERT_EQ(
      test::Run("genisoimage -quiet -R -o " + Quote(image) + " " + Quote(src) + " >/dev/null 2>&1"),
      0);
  DravoISOControl control;
  ASSERT_EQ(control.OpenImage(image), 0) << FailureDetail();
  std::map<std::string, DravoISONodeObject*> files;
  for (DravoISONodeObject* child : control.root->children()) {
    files[child->name()] = child;
    if (child->IsDirectory())
      for (DravoISONodeObject* inner : static_cast<DravoISONodeTree*>(child)->children())
        files["sub/" + inner->name()] = inner;
  }
  ASSERT_EQ(files.size(), 6u);
  // A copy, so it keeps the loaded values after b and sub/e change.
  const iso::PosixAttributes loaded = *files["a"]->posix();
  EXPECT_EQ(loaded.mode, 0100640u);
  // The time given to touch at 950, in seconds since the epoch.
  EXPECT_EQ(loaded.times[iso::kTimeModify], 1577934245);
  for (const char* name : {"b", "c", "sub/d", "sub/e"}) EXPECT_EQ(*files[name]->posix(), loaded);

  iso::PosixAttributes changed = loaded;
  changed.mode = 0100600;
  changed.uid = loaded.uid + 1;
  changed.link_target = "kept apart";
  // Changes one file in the root and one in sub. sub/e also gets a new name, checked at 981.
  files["b"]->SetRockRidge(std::string(), changed);
  files["sub/e"]->SetRockRidge("renamed", changed);
  EXPECT_EQ(*files["b"]->posix(), changed);
  EXPECT_EQ(*files["sub/e"]->posix(), changed);
  EXPECT_EQ(files["sub/e"]->name(), "renamed");
  // Files that were not changed still compare equal to the copy made before.
  for (const char* name : {"a", "c", "sub/d"}) EXPECT_EQ(*files[name]->posix(), loaded) << name;
  // Closing must succeed with changed and unchanged attributes mixed.
  EXPECT_EQ(control.CloseImage(), 0);
}

}  // namespace
}  // namespace dravo
