// The UDF bridge writer against the records layer's own reader: every
// descriptor's tag (checksum, CRC, location) good, the tree, sizes, names
// and data extents read back as written; CS0 names in 8 and 16 bits.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "udf/files.h"
#include "udf/volume.h"
#include "udf/writer.h"

namespace dravo::udf {
namespace {

// A sparse image: the sectors written, zeros elsewhere.
struct Image {
  uint32_t count = 0;
  std::map<uint32_t, std::vector<uint8_t>> sectors_written;
  void Put(uint32_t sector, const uint8_t* data, size_t bytes) {
    for (size_t at = 0; at < bytes; at += kBlockBytes)
      sectors_written[sector + static_cast<uint32_t>(at / kBlockBytes)].assign(
          data + at, data + at + kBlockBytes);
  }
  const uint8_t* At(uint32_t sector) const {
    static const std::vector<uint8_t> zeros(kBlockBytes, 0);
    const auto found = sectors_written.find(sector);
    return found == sectors_written.end() ? zeros.data() : found->second.data();
  }
  SectorReader Reader() const {
    return [this](uint32_t sector, uint8_t* out) {
      if (sector >= count) return false;
      std::memcpy(out, At(sector), kBlockBytes);
      return true;
    };
  }
  uint32_t sectors() const { return count; }
};

// An image with a two-sector ISO 9660 set at 16, the recognition sequence
// after it and the bridge's runs.
Image Write(const std::vector<WriteNode>& nodes, uint32_t data_end, Result* result,
            std::vector<WriteRun>* runs_out = nullptr) {
  BridgeVolume v;
  v.volume_id = "Bridge Test";
  v.recorded = 1700000000;
  v.metadata_start = data_end;
  v.end_anchor = data_end + MetadataSectors(nodes);
  Image image;
  image.count = v.end_anchor + 1;
  uint8_t d[kBlockBytes] = {1, 'C', 'D', '0', '0', '1', 1};
  image.Put(16, d, kBlockBytes);
  d[0] = 255;
  image.Put(17, d, kBlockBytes);
  const auto vrs = RecognitionSequence();
  for (uint32_t i = 0; i < vrs.size(); ++i) image.Put(18 + i, vrs[i].data(), kBlockBytes);
  std::vector<WriteRun> runs;
  *result = BuildBridge(nodes, v, [&runs](WriteRun&& run) {
    runs.push_back(std::move(run));
    return true;
  });
  for (const WriteRun& run : runs) image.Put(run.sector, run.bytes.data(), run.bytes.size());
  if (runs_out) *runs_out = runs;
  return image;
}

WriteNode Folder(uint32_t parent, std::string name) {
  WriteNode n;
  n.parent = parent;
  n.name = std::move(name);
  n.type = NodeType::kFolder;
  n.mode = 0755;
  return n;
}

WriteNode File(uint32_t parent, std::string name, uint64_t size, std::vector<DataExtent> data) {
  WriteNode n;
  n.parent = parent;
  n.name = std::move(name);
  n.size = size;
  n.data = std::move(data);
  n.mode = 0644;
  n.modified = 1600000000;
  return n;
}

TEST(UdfWriter, OwnReaderReadsTheTreeAndEveryTagIsGood) {
  std::vector<WriteNode> nodes = {Folder(0, ""),
                                  Folder(0, "docs"),
                                  File(0, "empty", 0, {}),
                                  File(1, "caf\xC3\xA9.txt", 5000, {{300, 5000}}),
                                  File(1, "\xE6\x97\xA5\xE6\x9C\xAC", 3, {{303, 3}}),
                                  Folder(1, "deep")};
  // A folder with enough entries for its identifiers to cross blocks, and
  // for the metadata to come in several runs.
  for (int i = 0; i < 150; ++i)
    nodes.push_back(File(5, "file number " + std::to_string(i) + " of many", 1,
                         {{static_cast<uint32_t>(304 + i), 1}}));
  Result r;
  std::vector<WriteRun> runs;
  const Image image = Write(nodes, 500, &r, &runs);
  ASSERT_TRUE(r.ok()) << r.reason;

  EXPECT_EQ(FindRecognitionSequence(image.Reader(), image.sectors()), 2);
  Volume volume;
  r = ReadVolume(image.Reader(), image.sectors(), &volume);
  ASSERT_TRUE(r.ok()) << r.reason;
  EXPECT_EQ(volume.revision, 0x0102);
  EXPECT_EQ(volume.volume_id, "Bridge Test");
  ASSERT_EQ(volume.partitions.size(), 1u);
  EXPECT_EQ(volume.partitions[0].start, kPartitionStart);

  std::vector<TreeItem> items;
  std::vector<std::string> skipped;
  r = ListTree(volume, image.Reader(), &items, &skipped);
  ASSERT_TRUE(r.ok()) << r.reason;
  EXPECT_TRUE(skipped.empty());
  std::map<std::string, const FileEntry*> by_path;
  for (const TreeItem& item : items) by_path[item.path] = &item.entry;
  ASSERT_EQ(by_path.size(), nodes.size() - 1);
  ASSERT_TRUE(by_path.count("/docs/caf\xC3\xA9.txt"));
  const FileEntry& cafe = *by_path["/docs/caf\xC3\xA9.txt"];
  EXPECT_EQ(cafe.size, 5000u);
  EXPECT_EQ(cafe.mode, 0644u);
  EXPECT_EQ(cafe.modification.UnixSeconds(), 1600000000);
  ASSERT_EQ(cafe.extents.size(), 1u);
  EXPECT_EQ(volume.Sector(cafe.extents[0].partition, cafe.extents[0].block), 300u);
  ASSERT_TRUE(by_path.count("/docs/\xE6\x97\xA5\xE6\x9C\xAC"));
  EXPECT_TRUE(by_path["/docs/deep"]->IsDirectory());
  EXPECT_EQ(by_path["/empty"]->size, 0u);
  EXPECT_TRUE(by_path["/empty"]->extents.empty());
  EXPECT_TRUE(by_path.count("/docs/deep/file number 149 of many"));

  // Every descriptor the writer put down has a good tag where it stands
  // (file identifiers are checked by the reader above).
  for (const WriteRun& run : runs)
    for (size_t at = 0; at < run.bytes.size(); at += kBlockBytes) {
      // Sectors of identifier streams start with an identifier or inside one.
      const uint16_t id = Le16(&run.bytes[at]);
      if (!(id >= kTagPrimaryVolume && id <= kTagIntegrity) && id != kTagFileSet &&
          id != kTagFileEntry)
        continue;
      Tag tag;
      const uint32_t sector = run.sector + static_cast<uint32_t>(at / kBlockBytes);
      // Descriptors in the partition (the file set and its terminator, the
      // entries) name their logical block; the others their sector.
      const bool in_partition = sector >= kPartitionStart && id != kTagAnchor;
      const Result t = ReadTag(&run.bytes[at], kBlockBytes, &tag,
                               in_partition ? sector - kPartitionStart : sector);
      EXPECT_TRUE(t.ok()) << "sector " << sector << ": " << t.reason;
    }
  // The trailing anchor is the last sector.
  Tag last;
  EXPECT_TRUE(ReadTag(image.At(image.sectors() - 1), kBlockBytes, &last, image.sectors() - 1).ok());
  EXPECT_EQ(last.id, kTagAnchor);
}

// Files of 4 GiB and more: several allocation descriptors, each but the
// last a whole number of blocks, none past 2^30 - 1 bytes.
TEST(UdfWriter, LargeFilesTakeSeveralExtents) {
  const uint64_t size = 5ull * 1024 * 1024 * 1024 + 123;
  const uint32_t first = 1000;
  // As the ISO 9660 layout puts it: sections of 0xFFFFF800 bytes, in a row.
  std::vector<DataExtent> data = {{first, 0xFFFFF800ull},
                                  {first + 0xFFFFF800u / kBlockBytes, size - 0xFFFFF800ull}};
  std::vector<WriteNode> nodes = {Folder(0, ""), File(0, "big", size, data)};
  Result r;
  const Image image = Write(nodes, first + static_cast<uint32_t>((size + 2047) / 2048), &r);
  ASSERT_TRUE(r.ok()) << r.reason;
  Volume volume;
  ASSERT_TRUE(ReadVolume(image.Reader(), image.sectors(), &volume).ok());
  std::vector<TreeItem> items;
  std::vector<std::string> skipped;
  ASSERT_TRUE(ListTree(volume, image.Reader(), &items, &skipped).ok());
  ASSERT_EQ(items.size(), 1u);
  const FileEntry& e = items[0].entry;
  EXPECT_EQ(e.size, size);
  uint64_t total = 0;
  uint32_t next = volume.Sector(0, e.extents[0].block).value();
  for (const Allocation& a : e.extents) {
    EXPECT_LT(a.length, 1u << 30);
    EXPECT_EQ(volume.Sector(0, a.block).value(), next);  // one run, as placed
    next += a.length / kBlockBytes;
    total += a.length;
  }
  EXPECT_EQ(total, size);
  EXPECT_EQ(next, first + size / kBlockBytes);
}

// A symbolic link: its target as path components embedded in its entry.
TEST(UdfWriter, SymbolicLinksAsPathComponents) {
  WriteNode link;
  link.parent = 0;
  link.name = "link";
  link.type = NodeType::kSymlink;
  link.link_target = "/a/../b/./c";
  Result r;
  const Image image = Write({Folder(0, ""), link}, 400, &r);
  ASSERT_TRUE(r.ok()) << r.reason;
  Volume volume;
  ASSERT_TRUE(ReadVolume(image.Reader(), image.sectors(), &volume).ok());
  std::vector<TreeItem> items;
  std::vector<std::string> skipped;
  ASSERT_TRUE(ListTree(volume, image.Reader(), &items, &skipped).ok());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].entry.file_type, 12);
  ASSERT_TRUE(items[0].entry.embedded);
  // Root, "a", "..", "b", ".", "c" (ECMA-167 4/14.16.1).
  const std::vector<uint8_t> want = {2, 0, 0, 0, 5,   2, 0, 0, 8, 'a', 3, 0, 0, 0, 5,
                                     2, 0, 0, 8, 'b', 4, 0, 0, 0, 5,   2, 0, 0, 8, 'c'};
  EXPECT_EQ(items[0].entry.data, want);
}

TEST(UdfWriter, RefusesWhatItCannotRecord) {
  Result r;
  // Data before the partition.
  Write({Folder(0, ""), File(0, "f", 10, {{100, 10}})}, 400, &r);
  EXPECT_FALSE(r.ok());
  // Data shorter than the file.
  Write({Folder(0, ""), File(0, "f", 5000, {{300, 2048}})}, 400, &r);
  EXPECT_FALSE(r.ok());
  // A parent after its child.
  Write({Folder(0, ""), File(2, "f", 0, {}), Folder(0, "d")}, 400, &r);
  EXPECT_FALSE(r.ok());
}

TEST(UdfWriter, Cs0Names) {
  struct Case {
    std::string utf8;
    std::vector<uint8_t> cs0;
  };
  const Case cases[] = {
      {"a.txt", {8, 'a', '.', 't', 'x', 't'}},
      {"\xC3\xA9", {8, 0xE9}},                             // Latin-1 fits 8 bits
      {"\xD0\xB6", {16, 0x04, 0x36}},                      // Cyrillic needs 16
      {"\xF0\x9F\x98\x80", {16, 0xD8, 0x3D, 0xDE, 0x00}},  // a surrogate pair
      {"\xFF", {16, 0xFF, 0xFD}},                          // no UTF-8: U+FFFD
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToCs0(c.utf8, 255), c.cs0) << c.utf8;
    // Read back as written, but for the byte that was no UTF-8.
    if (!c.cs0.empty() && c.utf8 != "\xFF") {
      EXPECT_EQ(Cs0ToUtf8(c.cs0.data(), c.cs0.size()), c.utf8);
    }
  }
  // Cut at a character, never inside one.
  EXPECT_EQ(Utf8ToCs0(std::string(300, 'x'), 255).size(), 255u);
  EXPECT_EQ(Utf8ToCs0("\xD0\xB6\xD0\xB6\xD0\xB6", 6).size(), 5u);
  EXPECT_EQ(Utf8ToCs0("\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 7).size(), 5u);
}

}  // namespace
}  // namespace dravo::udf
