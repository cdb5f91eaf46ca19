// UDF trees read by the records layer against what 7z reads from the same
// images (names, kinds, sizes and bytes): genisoimage -udf bridges, a
// pycdlib UDF bridge with 16-bit names and an empty mkudffs volume; and
// bridges with hostile records, bounded and reported.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "image_reader.h"
#include "support/fixtures.h"
#include "udf/files.h"

namespace dravo::udf {
namespace {

using test::Bytes;
using test::Quote;

struct Listed {
  bool folder = false;
  uint64_t size = 0;
  bool operator==(const Listed& o) const { return folder == o.folder && size == o.size; }
};

// "/path" -> kind and size, as 7z -tudf lists them.
std::map<std::string, Listed> SevenZipList(const std::string& image) {
  // The -slt switch makes 7z print each entry as a block of "Key = value" lines, one per line,
  // which the loop below parses.
  std::istringstream in(test::Capture("7z l -tudf -slt " + Quote(image)));
  std::map<std::string, Listed> out;
  std::string line, path;
  bool body = false;
  while (std::getline(in, line)) {
    // Lines before the first dashed rule describe the archive itself, including a "Path = " naming
    // the image, so nothing counts until the rule is seen.
    if (line.rfind("----------", 0) == 0) body = true;
    if (!body) continue;
    // Prefixing "/" turns 7z's relative "dir/big.bin" into "/dir/big.bin", the form TreeItem paths
    // take, so the two maps can be compared key for key.
    if (line.rfind("Path = ", 0) == 0) path = "/" + line.substr(7);
    if (line.rfind("Folder = ", 0) == 0) out[path].folder = line == "Folder = +";
    // A Size line with nothing after "Size = " is skipped, since stoull would throw on the empty
    // text; that entry keeps size 0.
    if (line.rfind("Size = ", 0) == 0 && line.size() > 7)
      out[path].size = std::stoull(line.substr(7));
  }
  return out;
}

// Lists the tree, compares it with 7z's listing and every file's bytes with
// 7z's extraction.
void ExpectSameAsSevenZip(const test::TempDir& dir, const std::string& image_path) {
  const Bytes image = test::ReadAll(image_path);
  Volume v;
  // The sector count drops any partial tail: a 1,000,000-byte image gives 488 whole 2048-byte
  // sectors.
  const Result r = ReadVolume(ReaderOf(image), image.size() / kBlockBytes, &v);
  ASSERT_TRUE(r.ok()) << r.reason;
  std::vector<TreeItem> items;
  std::vector<std::string> skipped;
  ASSERT_TRUE(ListTree(v, ReaderOf(image), &items, &skipped).ok());
  // The message runs only on failure, when skipped has at least one line, so front() is not
  // reached on an empty vector.
  EXPECT_TRUE(skipped.empty()) << skipped.front();
  std::map<std::string, Listed> mine;
  for (const TreeItem& item : items)
    mine[item.path] = {item.entry.IsDirectory(), item.entry.IsDirectory() ? 0 : item.entry.size};
  EXPECT_EQ(mine, SevenZipList(image_path)) << image_path;

  const std::string out = dir / "7z-out";
  // The same folder is reused by every call in one test, so an older extraction is removed first;
  // otherwise a file missing from this image could still be found there.
  test::Run("rm -rf " + Quote(out));
  ASSERT_EQ(test::Run("7z x -tudf -y -o" + Quote(out) + " " + Quote(image_path) + " >/dev/null"),
            0);
  for (const TreeItem& item : items) {
    if (item.entry.IsDirectory()) continue;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadFileBytes(v, ReaderOf(image), item.entry, 0, item.entry.size, &bytes).ok());
    EXPECT_TRUE(bytes == test::ReadAll(out + item.path)) << item.path;
    // A part from the middle, across a sector boundary.
    if (item.entry.size > 5000) {
      ASSERT_TRUE(ReadFileBytes(v, ReaderOf(image), item.entry, 2040, 20, &bytes).ok());
      EXPECT_TRUE(
          std::equal(bytes.begin(), bytes.end(), test::ReadAll(out + item.path).begin() + 2040));
      // Checking the length matters because std::equal over a short result would pass on fewer
      // than 20 bytes.
      EXPECT_EQ(bytes.size(), 20u);
    }
  }
}

void MakeSource(const test::TempDir& dir) {
  // Covers a three-deep chain of folders and a folder with no children.
  test::Run("mkdir -p " + Quote(dir / "src/dir/sub/deeper") + " " + Quote(dir / "src/empty"));
  test::WriteText(dir / "src/a.txt", "hello\n");
  // A zero-length file has no extents to read.
  test::WriteText(dir / "src/zero.bin", "");
  // Random bytes make any misplaced block show up in the comparison. 300001 is 146 full sectors
  // plus 993 bytes, so the last extent ends mid-sector.
  test::Run("head -c 300001 /dev/urandom > " + Quote(dir / "src/dir/big.bin"));
  test::WriteText(dir / "src/dir/sub/deeper/leaf.c", "int x;\n");
}

TEST(UdfFiles, GenisoimageBridgesReadAs7zReadsThem) {
  if (!test::HaveTool("genisoimage") || !test::HaveTool("7z")) GTEST_SKIP() << "no genisoimage/7z";
  test::TempDir dir;
  MakeSource(dir);
  // The same tree is built with Joliet and Rock Ridge, with Joliet only, and bare; each round
  // overwrites bridge.iso.
  for (const char* options : {"-udf -J -R", "-udf -J", "-udf"}) {
    const std::string iso = dir / "bridge.iso";
    ASSERT_EQ(test::Run(std::string("genisoimage -quiet ") + options + " -o " + Quote(iso) + " " +
                        Quote(dir / "src")),
              0);
    SCOPED_TRACE(options);
    ExpectSameAsSevenZip(dir, iso);
  }
}

// A visitor that returns false ends the walk where it is: nothing more is
// visited or read, and a stop asked for is no listing cut.
TEST(UdfFiles, WalkEndsWhenItsVisitorSaysSo) {
  if (!test::HaveTool("genisoimage")) GTEST_SKIP() << "no genisoimage";
  test::TempDir dir;
  // Three folders of eight files each: 24 files plus 3 folders give the 27 visited paths below;
  // the root is not visited.
  test::Run("mkdir -p " + Quote(dir / "src") + " && cd " + Quote(dir / "src") +
            " && for d in a b c; do mkdir $d; for f in 1 2 3 4 5 6 7 8; do echo $d$f > $d/$f; "
            "done; done");
  const std::string iso = dir / "bridge.iso";
  ASSERT_EQ(test::Run("genisoimage -quiet -udf -J -R -o " + Quote(iso) + " " + Quote(dir / "src")),
            0);
  const Bytes image = test::ReadAll(iso);
  uint64_t reads = 0;
  const SectorReader plain = ReaderOf(image);
  const SectorReader counted = [&](uint32_t sector, uint8_t* out) {
    ++reads;
    return plain(sector, out);
  };
  Volume v;
  // ReadVolume gets the uncounted reader, so reads counts only sectors read by the walks.
  ASSERT_TRUE(ReadVolume(plain, image.size() / kBlockBytes, &v).ok());
  std::vector<std::string> all, skipped;
  ASSERT_TRUE(WalkTree(
                  v, counted,
                  [&](const std::string& path, const FileEntry&) {
                    all.push_back(path);
                    return true;
                  },
                  &skipped)
                  .ok());
  ASSERT_EQ(all.size(), 27u);
  EXPECT_TRUE(skipped.empty());
  // The read count of a complete walk is the baseline the early stops must stay under.
  const uint64_t whole = reads;
  for (size_t stop_at : {size_t{1}, size_t{5}, size_t{26}, size_t{27}}) {
    SCOPED_TRACE(stop_at);
    std::vector<std::string> seen;
    reads = 0;
    ASSERT_TRUE(WalkTree(
                    v, counted,
                    [&](const std::string& path, const FileEntry&) {
                      seen.push_back(path);
                      // Returns false on the call that brings seen to stop_at, so the visitor runs
                      // exactly stop_at times; for 5 it returns true four times, then false.
                      return seen.size() < stop_at;
                    },
                    &skipped)
                    .ok());
    // The paths seen must be a prefix of the full walk's order, so the walk visits in the same
    // order each time.
    EXPECT_EQ(seen, std::vector<std::string>(all.begin(), all.begin() + stop_at));
    EXPECT_TRUE(skipped.empty());
    // Stopping on the 27th and last path leaves nothing unread, so reads may equal the full count
    // there.
    if (stop_at < 27) {
      EXPECT_LT(reads, whole);
    }
  }
}

TEST(UdfFiles, PycdlibBridgeWithUnicodeNames) {
  if (test::Run("/usr/bin/python3 -c 'import pycdlib' 2>/dev/null") != 0 || !test::HaveTool("7z"))
    GTEST_SKIP() << "no python3-pycdlib or 7z";
  test::TempDir dir;
  // The script asks for UDF 2.60 with Joliet level 3. The é and 日 name forces 16-bit CS0
  // identifiers, and b.bin's 10240 bytes reach the mid-file read.
  test::WriteText(dir / "mk.py", R"(import io, sys, pycdlib
iso = pycdlib.PyCdlib()
iso.new(udf='2.60', joliet=3)
def add(iso_path, udf_path, data):
    iso.add_fp(io.BytesIO(data), len(data), iso_path, udf_path=udf_path, joliet_path=udf_path)
add('/A.TXT;1', '/a.txt', b'alpha\n')
iso.add_directory('/DIR', udf_path='/dir', joliet_path='/dir')
add('/DIR/B.BIN;1', '/dir/b.bin', bytes(range(256)) * 40)
add('/DIR/E.TXT;1', '/dir/\u00e9t\u00e9 \u65e5.txt', b'summer\n')
add('/EMPTY.TXT;1', '/empty.txt', b'')
iso.write(sys.argv[1])
)");
  const std::string iso = dir / "pycdlib.iso";
  ASSERT_EQ(test::Run("/usr/bin/python3 " + Quote(dir / "mk.py") + " " + Quote(iso)), 0);
  ExpectSameAsSevenZip(dir, iso);
  const Bytes image = test::ReadAll(iso);
  Volume v;
  ASSERT_TRUE(ReadVolume(ReaderOf(image), image.size() / kBlockBytes, &v).ok());
  // The revision its domain names, as udfinfo reads it.
  if (test::HaveTool("udfinfo")) {
    // sed prints only the value after "udfrev=", ending in a newline, hence the added "\n".
    EXPECT_EQ(v.RevisionText() + "\n",
              test::Capture("udfinfo " + Quote(iso) + " | sed -n 's/^udfrev=//p'"));
  }
}

TEST(UdfFiles, EmptyMkudffsVolume) {
  if (!test::HaveTool("mkudffs")) GTEST_SKIP() << "no mkudffs (udftools)";
  test::TempDir dir;
  const std::string file = dir / "empty.udf";
  // 2048 blocks of 2048 bytes make a 4 MiB volume whose root has no children, so the listing holds
  // no items.
  ASSERT_EQ(test::Run("mkudffs --media-type=hd --blocksize=2048 --new-file " + Quote(file) +
                      " 2048 >/dev/null"),
            0);
  const Bytes image = test::ReadAll(file);
  Volume v;
  ASSERT_TRUE(ReadVolume(ReaderOf(image), image.size() / kBlockBytes, &v).ok());
  std::vector<TreeItem> items;
  std::vector<std::string> skipped;
  ASSERT_TRUE(ListTree(v, ReaderOf(image), &items, &skipped).ok());
  EXPECT_TRUE(items.empty());
  EXPECT_TRUE(skipped.empty());
}

// ---- metadata partitions ----

// genisoimage's UDF moved into a UDF 2.50 metadata partition (the file set,
// file entries and folders reachable only through the metadata file).
std::string MetadataImage(const test::TempDir& dir, const std::string& change = "") {
  const std::string iso = dir / "bridge.iso";
  const std::string out = dir / ("metadata" + change + ".iso");
  // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void.
  EXPECT_EQ(test::Run("genisoimage -quiet -udf -o " + Quote(iso) + " " + Quote(dir / "src")), 0);
  // DRAVO_UDF_PATCH names the patcher script; "metadata" rebuilds the image around a metadata
  // partition, and "damage-metadata" does so with the named part spoiled.
  const std::string patch = std::string("python3 ") + DRAVO_UDF_PATCH;
  if (change.empty())
    EXPECT_EQ(test::Run(patch + " metadata " + Quote(iso) + " " + Quote(out)), 0);
  else
    EXPECT_EQ(test::Run(patch + " damage-metadata " + change + " " + Quote(iso) + " " + Quote(out)),
              0);
  return out;
}

TEST(UdfFiles, MetadataPartitionReadsThroughItsFile) {
  if (!test::HaveTool("genisoimage") || !test::HaveTool("7z")) GTEST_SKIP() << "no genisoimage/7z";
  test::TempDir dir;
  MakeSource(dir);
  // The main metadata file whole, its entry damaged, every block of its
  // main copy damaged: the same tree each time, the mirror standing in.
  for (const char* change : {"", "file", "blocks"}) {
    SCOPED_TRACE(change);
    const std::string path = MetadataImage(dir, change);
    const Bytes image = test::ReadAll(path);
    Volume v;
    const Result r = ReadVolume(ReaderOf(image), image.size() / kBlockBytes, &v);
    ASSERT_TRUE(r.ok()) << r.reason;
    EXPECT_EQ(v.RevisionText(), "2.50");
    ASSERT_EQ(v.maps.size(), 2u);
    EXPECT_EQ(v.maps[1].kind, kMetadataPartition);
    EXPECT_EQ(v.file_set_location.partition, 1);
    EXPECT_EQ(v.maps[1].from_mirror, std::string(change) == "file");
    std::vector<TreeItem> items;
    std::vector<std::string> skipped;
    ASSERT_TRUE(ListTree(v, ReaderOf(image), &items, &skipped).ok());
    EXPECT_TRUE(skipped.empty()) << skipped.front();
    std::map<std::string, Listed> mine;
    for (const TreeItem& item : items) {
      mine[item.path] = {item.entry.IsDirectory(), item.entry.IsDirectory() ? 0 : item.entry.size};
      if (item.entry.IsDirectory()) continue;
      std::vector<uint8_t> bytes;
      ASSERT_TRUE(ReadFileBytes(v, ReaderOf(image), item.entry, 0, item.entry.size, &bytes).ok());
      // File bytes are checked against the source files, so the damaged images need no 7z run.
      EXPECT_TRUE(bytes == test::ReadAll(dir / ("src" + item.path))) << item.path;
    }
    // The eight are a.txt, zero.bin, empty, dir, dir/big.bin, dir/sub, dir/sub/deeper and
    // dir/sub/deeper/leaf.c.
    EXPECT_EQ(mine.size(), 8u);
    // Tests for the empty change string: only the intact image is listed by 7z.
    if (*change == '\0') {
      EXPECT_EQ(mine, SevenZipList(path));
    }
  }
  // Both copies of the metadata file damaged: refused, saying why.
  const std::string path = MetadataImage(dir, "both");
  const Bytes image = test::ReadAll(path);
  Volume v;
  const Result r = ReadVolume(ReaderOf(image), image.size() / kBlockBytes, &v);
  // The reason must name both the main entry's failed checksum and the mirror.
  EXPECT_NE(
      r.reason.find("metadata file: file entry: descriptor tag checksum is wrong; its mirror"),
      std::string::npos)
      << r.reason;
}

// Sparable and virtual partitions (mkudffs for rewritable and recordable
// discs) are refused by name, not misread.
TEST(UdfFiles, SparableAndVirtualPartitionsAreRefused) {
  if (!test::HaveTool("mkudffs")) GTEST_SKIP() << "no mkudffs (udftools)";
  test::TempDir dir;
  // cdrw media gives a sparable partition map and dvdr a virtual one; each pair holds the expected
  // word in the map's name.
  for (const auto& [media, kind] :
       {std::pair<const char*, const char*>{"cdrw", "Sparable"}, {"dvdr", "Virtual"}}) {
    const std::string file = dir / (std::string(media) + ".udf");
    ASSERT_EQ(test::Run(std::string("mkudffs --media-type=") + media + " --new-file " +
                        Quote(file) + " 8192 >/dev/null"),
              0);
    const Bytes image = test::ReadAll(file);
    Volume v;
    const Result r = ReadVolume(ReaderOf(image), image.size() / kBlockBytes, &v);
    // The whole reason text is compared, so any rewording of the refusal changes the expected
    // string here.
    EXPECT_EQ(r.reason, std::string("partition map \"*UDF ") + kind +
                            " Partition\" is not supported (sparable and virtual partitions are "
                            "not read)");
  }
}

// ---- hostile records ----

void Retag(uint8_t* d) {
  // The CRC covers the CRC length given at bytes 10-11, starting after the 16-byte tag; it is
  // stored little-endian at bytes 8-9.
  const uint16_t crc = Crc16(d + 16, Le16(d + 10));
  d[8] = static_cast<uint8_t>(crc);
  d[9] = static_cast<uint8_t>(crc >> 8);
  // The checksum comes last because it sums the tag bytes, including the new CRC.
  d[4] = TagChecksum(d);
}

// The file identifier naming `name` (8-bit CS0) in a directory's sector.
uint8_t* FindIdentifier(Bytes& image, const std::string& name) {
  // Byte 8 is the CS0 compression ID for 8-bit names, so "a.txt" is sought as 6 bytes; f[19] must
  // hold that same 6.
  const std::string needle = '\x08' + name;
  for (size_t at = 0; at + needle.size() < image.size(); at += 1) {
    if (std::memcmp(image.data() + at, needle.data(), needle.size()) != 0) continue;
    // From the match, candidate starts step back 4 bytes at a time from at least 38 bytes before
    // it, for at most about 300 bytes.
    for (size_t start = at >= 38 ? at - 38 : 0; start + 300 > at && start > 0; start -= 4) {
      uint8_t* f = image.data() + start;
      // A candidate fits when it carries the file identifier tag, its name starts 38 bytes plus
      // its implementation-use length (at f+36) after it, and its length byte matches.
      if (Le16(f) == kTagFileIdentifier && start + 38 + Le16(f + 36) == at &&
          f[19] == needle.size())
        return f;
      // Stops before start -= 4 would wrap below zero in the unsigned counter.
      if (start < 4) break;
    }
  }
  return nullptr;
}

TEST(UdfFiles, HostileRecordsAreBoundedAndReported) {
  if (!test::HaveTool("genisoimage")) GTEST_SKIP() << "no genisoimage";
  test::TempDir dir;
  MakeSource(dir);
  const std::string iso = dir / "bridge.iso";
  ASSERT_EQ(test::Run("genisoimage -quiet -udf -o " + Quote(iso) + " " + Quote(dir / "src")), 0);
  const Bytes good = test::ReadAll(iso);
  const uint64_t sectors = good.size() / kBlockBytes;
  Volume v;
  // v is read from the good image once and reused for every damaged copy; the changes touch only
  // folder records and file entries.
  ASSERT_TRUE(ReadVolume(ReaderOf(good), sectors, &v).ok());

  auto list = [&](const Bytes& image, std::vector<std::string>* skipped) {
    std::vector<TreeItem> items;
    EXPECT_TRUE(ListTree(v, ReaderOf(image), &items, skipped).ok());
    std::vector<std::string> paths;
    for (const TreeItem& i : items) paths.push_back(i.path);
    return paths;
  };
  auto has = [](const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  };

  struct Case {
    const char* what;
    const char* name;  // the identifier changed
    std::function<void(uint8_t* fid)> change;
    const char* skipped;  // expected in the skipped lines
  } cases[] = {
      {"a folder that names the root", "dir",
       [&](uint8_t* f) {
         // Writes the root's block little-endian into the ICB location at f[24..27], so "dir"
         // points at the root's own entry.
         for (int i = 0; i < 4; ++i) f[24 + i] = static_cast<uint8_t>(v.root.block >> (8 * i));
       },
       "/dir: a directory already listed"},
      {"a name with a slash", "a.txt", [](uint8_t* f) { f[39] = '/'; }, "not a usable file name"},
      {"a name with NUL", "a.txt", [](uint8_t* f) { f[40] = 0; }, "not a usable file name"},
      {"a name \"..\"", "empty", [](uint8_t* f) { f[19] = 3, f[39] = '.', f[40] = '.'; },
       "not a usable file name"},
      {"an ICB past the partition", "zero.bin",
       [](uint8_t* f) { f[24] = f[25] = f[26] = 0xFF, f[27] = 0x7F; }, "outside its partition"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = good;
    uint8_t* f = FindIdentifier(image, c.name);
    ASSERT_NE(f, nullptr);
    c.change(f);
    // Retagging keeps tag checks passing, so the reported skip comes from the changed field
    // itself.
    Retag(f);
    std::vector<std::string> skipped;
    const std::vector<std::string> paths = list(image, &skipped);
    EXPECT_TRUE(has(skipped, c.skipped)) << (skipped.empty() ? "" : skipped.front());
    // big.bin still listed shows the walk went on past the bad record. In the "dir" case /dir is
    // itself skipped, so its contents are not expected.
    EXPECT_TRUE(has(paths, "/dir/big.bin") || std::string(c.name) == "dir");
  }

  // A file entry claiming more bytes than its extents hold, and a bad CRC.
  Bytes image = good;
  uint8_t* f = FindIdentifier(image, "a.txt");
  ASSERT_NE(f, nullptr);
  const uint32_t block = Le32(f + 24);
  // Sector maps partition 0's logical block to an image sector; the pointer addresses that sector
  // inside the copy.
  uint8_t* fe = image.data() + uint64_t{*v.Sector(0, block)} * kBlockBytes;
  ASSERT_EQ(Le16(fe), kTagFileEntry);
  // Byte 5 of the 8-byte little-endian length makes it 0x10 × 2^40, far more than a.txt's one
  // short extent holds.
  fe[56 + 5] = 0x10;  // 2^44 bytes
  Retag(fe);
  std::vector<std::string> skipped;
  list(image, &skipped);
  EXPECT_TRUE(has(skipped, "/a.txt: file size beyond its extents"));
  // Flipping a byte after the retag leaves the CRC stale, while the tag checksum, which covers
  // only the first 16 bytes, still matches.
  fe[100] ^= 1;  // under the CRC, not retagged
  skipped.clear();
  list(image, &skipped);
  EXPECT_TRUE(has(skipped, "/a.txt: file entry: descriptor CRC is wrong"));

  // An allocation extent whose descriptors chain back to itself.
  image = good;
  f = FindIdentifier(image, "big.bin");
  ASSERT_NE(f, nullptr);
  fe = image.data() + uint64_t{*v.Sector(0, Le32(f + 24))} * kBlockBytes;
  ASSERT_EQ(Le16(fe), kTagFileEntry);
  ASSERT_EQ(Le16(fe + 34) & 7, 0);  // short allocation descriptors
  // The allocation descriptors follow the extended attributes, whose length is stored at fe+168.
  uint8_t* ad = fe + 176 + Le32(fe + 168);
  // A short descriptor holds a 4-byte length then a 4-byte block; data is big.bin's first data
  // block, which is overwritten below.
  const uint32_t data = Le32(ad + 4);
  auto put32 = [](uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
  };
  // big.bin's first data block is rewritten as an allocation extent descriptor.
  uint8_t* aed = image.data() + uint64_t{*v.Sector(0, data)} * kBlockBytes;
  std::memset(aed, 0, kBlockBytes);
  aed[0] = kTagAllocationExtent & 0xFF;
  aed[1] = kTagAllocationExtent >> 8;
  aed[2] = 2;
  aed[10] = 16;  // the CRC covers the length field and one descriptor
  // The tag location equals the block it sits in, so a location check on the tag passes.
  put32(aed + 12, data);
  // Eight bytes of descriptors, that is one short descriptor.
  put32(aed + 20, 8);
  put32(aed + 24, 3u << 30 | kBlockBytes);
  put32(aed + 28, data);
  Retag(aed);
  // Turns the file entry's first descriptor into a next-extent pointer, keeping its block, so the
  // chain runs entry → data → data → and so on.
  put32(ad, 3u << 30 | kBlockBytes);
  Retag(fe);
  skipped.clear();
  const std::vector<std::string> paths = list(image, &skipped);
  EXPECT_TRUE(has(skipped, "/dir/big.bin: allocation extents chain in a loop"))
      << (skipped.empty() ? "" : skipped.front());
  // A file in another folder still being listed shows the loop cost only big.bin.
  EXPECT_TRUE(has(paths, "/dir/sub/deeper/leaf.c"));
}

// Folders that all list the root's records name each other again at every
// level, each time with a longer path: the walk stops within a small
// multiple of the image, saying where, instead of holding (and printing)
// hundreds of times the image.
// genisoimage's UDF of dir/src with the patcher's hostile `change`.
Bytes HostileImage(const test::TempDir& dir, const std::string& change) {
  const std::string iso = dir / "source.iso";
  const std::string out = dir / (change + ".iso");
  EXPECT_EQ(test::Run("genisoimage -quiet -udf -o " + Quote(iso) + " " + Quote(dir / "src")), 0);
  EXPECT_EQ(test::Run(std::string("python3 ") + DRAVO_UDF_PATCH + " hostile " + change + " " +
                      Quote(iso) + " " + Quote(out)),
            0);
  return test::ReadAll(out);
}

TEST(UdfFiles, FoldersSharingOneListingStayBounded) {
  if (!test::HaveTool("genisoimage")) GTEST_SKIP() << "no genisoimage";
  test::TempDir dir;
  // 300 folders whose names are 195 characters each (d, four digits, 190 x's), so each level of
  // repeated naming adds about 196 bytes to a path.
  test::Run("mkdir " + Quote(dir / "src") + " && cd " + Quote(dir / "src") +
            " && for i in $(seq 1000 1299); do mkdir d${i}" + std::string(190, 'x') + "; done");
  test::WriteText(dir / "src/f.txt", "f\n");
  const Bytes image = HostileImage(dir, "shared-folders");
  Volume v;
  ASSERT_TRUE(ReadVolume(ReaderOf(image), image.size() / kBlockBytes, &v).ok());
  std::vector<TreeItem> items;
  std::vector<std::string> skipped;
  ASSERT_TRUE(ListTree(v, ReaderOf(image), &items, &skipped).ok());
  uint64_t held = 0;
  for (const TreeItem& i : items) held += i.path.size();
  for (const std::string& line : skipped) held += line.size();
  // Every byte of every held path and skipped line is summed, and the total must stay under four
  // times the image.
  EXPECT_LT(held, 4 * image.size());
  ASSERT_FALSE(skipped.empty());
  EXPECT_NE(skipped.back().find(": listing stopped here: "), std::string::npos) << skipped.back();
  // The listing keeps its order up to the stop, beginning with the first of the folders.
  EXPECT_EQ(items.front().path.substr(0, 6), "/d1000");
}

// Thousands of links to one file entry whose allocation descriptors run
// through a chain of thousands of allocation extents: each link walks the
// chain again. The listing stops once it has read a small multiple of the
// image's sectors.
TEST(UdfFiles, LinksToALongChainStayBounded) {
  if (!test::HaveTool("genisoimage")) GTEST_SKIP() << "no genisoimage";
  test::TempDir dir;
  // 8,000,000 bytes span about 3907 sectors, giving the patcher room for a long extent chain.
  test::Run("mkdir " + Quote(dir / "src") + " && head -c 8000000 /dev/zero > " +
            Quote(dir / "src/big.bin"));
  test::WriteText(dir / "src/a.txt", "hello\n");
  const Bytes image = HostileImage(dir, "linked-chain");
  const uint64_t sectors = image.size() / kBlockBytes;
  uint64_t reads = 0;
  const SectorReader plain = ReaderOf(image);
  const SectorReader counted = [&](uint32_t sector, uint8_t* out) {
    ++reads;
    return plain(sector, out);
  };
  Volume v;
  // ReadVolume also uses the counted reader, so the bound below covers volume reading too.
  ASSERT_TRUE(ReadVolume(counted, sectors, &v).ok());
  std::vector<TreeItem> items;
  std::vector<std::string> skipped;
  ASSERT_TRUE(ListTree(v, counted, &items, &skipped).ok());
  // The bound grows with the image's size plus a fixed allowance, not with the number of links
  // times the chain's length.
  EXPECT_LT(reads, 20 * sectors + 70000);
  ASSERT_FALSE(skipped.empty());
  EXPECT_NE(skipped.back().find("listing stopped here: more sectors to read than the image has"),
            std::string::npos)
      << skipped.back();
  ASSERT_FALSE(items.empty());
  // The first link is listed in full before the stop, with its 6-byte size read through the chain.
  EXPECT_EQ(items.front().path, "/f00000");
  EXPECT_EQ(items.front().entry.size, 6u);
}

}  // namespace
}  // namespace dravo::udf
