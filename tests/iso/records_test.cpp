// Records typed byte by byte from ECMA-119 and El Torito 1.0, with the
// standards' 1-based byte positions (BP) turned into 0-based offsets by
// hand, so that our reader and writer cannot share a wrong offset.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "iso/el_torito.h"
#include "iso/iso9660.h"
#include "iso/primary_check.h"
#include "support/fixtures.h"

namespace dravo::iso {
namespace {

using test::Bytes;

void Both32(Bytes& d, size_t at, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  const uint8_t bytes[8] = {b0, b1, b2, b3, b3, b2, b1, b0};
  std::memcpy(&d[at], bytes, 8);
}

// ECMA-119 8.4, table 4: a primary descriptor of a 200-sector volume with
// its path tables at 19 (L) and 21 (M) and the root at 23.
Bytes TypedPrimary() {
  Bytes d(2048, 0);
  d[0] = 0x01;                             // BP 1 type
  std::memcpy(&d[1], "CD001", 5);          // BP 2-6
  d[6] = 0x01;                             // BP 7 version
  std::memcpy(&d[40], "TYPED", 5);         // BP 41-72 volume identifier
  Both32(d, 80, 0xC8, 0x00, 0x00, 0x00);   // BP 81-88 volume space size 200
  d[120] = 0x01, d[123] = 0x01;            // BP 121-124 volume set size 1
  d[124] = 0x01, d[127] = 0x01;            // BP 125-128 sequence number 1
  d[128] = 0x00, d[129] = 0x08;            // BP 129-132 block size 2048
  d[130] = 0x08, d[131] = 0x00;            //
  Both32(d, 132, 0x0A, 0x00, 0x00, 0x00);  // BP 133-140 path table size 10
  d[140] = 0x13;                           // BP 141-144 type L at 19
  d[151] = 0x15;                           // BP 149-152 type M at 21
  d[156] = 0x22;                           // BP 157-190 root record, length 34
  Both32(d, 158, 0x17, 0x00, 0x00, 0x00);  //   extent 23
  Both32(d, 166, 0x00, 0x08, 0x00, 0x00);  //   data length 2048
  d[181] = 0x02;                           //   flags: directory
  d[184] = 0x01, d[187] = 0x01;            //   volume sequence 1
  d[188] = 0x01;                           //   identifier length 1
  d[881] = 0x01;                           // BP 882 file structure version
  return d;
}

TEST(TypedRecords, PrimaryDescriptorFieldsAtTheirClauses) {
  const Bytes d = TypedPrimary();
  EXPECT_EQ(d[kVdType], kVdPrimary);
  EXPECT_TRUE(HasStandardId(d.data()));
  EXPECT_EQ(d[kVdVersion], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&d[kVdVolumeId]), 5), "TYPED");
  bool agree = false;
  EXPECT_EQ(GetBoth32(&d[kVdVolumeSpaceSize], &agree), 200u);
  EXPECT_TRUE(agree);
  EXPECT_EQ(GetBoth16(&d[kVdVolumeSetSize], &agree), 1u);
  EXPECT_TRUE(agree);
  EXPECT_EQ(GetBoth16(&d[kVdVolumeSequenceNumber], &agree), 1u);
  EXPECT_EQ(GetBoth16(&d[kVdLogicalBlockSize], &agree), kSectorBytes);
  EXPECT_TRUE(agree);
  EXPECT_EQ(GetBoth32(&d[kVdPathTableSize]), 10u);
  EXPECT_EQ(GetLe32(&d[kVdTypeLPathTable]), 19u);
  EXPECT_EQ(GetBe32(&d[kVdTypeMPathTable]), 21u);
  EXPECT_EQ(d[kVdRootRecord + kDrLength], kDrMinLength);
  EXPECT_EQ(GetBoth32(&d[kVdRootRecord + kDrExtent]), 23u);
  EXPECT_EQ(GetBoth32(&d[kVdRootRecord + kDrDataLength]), kSectorBytes);
  EXPECT_EQ(d[kVdRootRecord + kDrFileFlags], kFlagDirectory);
  EXPECT_EQ(GetBoth16(&d[kVdRootRecord + kDrVolumeSequence]), 1u);
  EXPECT_EQ(d[kVdRootRecord + kDrIdLength], 1);
  EXPECT_EQ(d[kVdFileStructureVersion], 1);
  EXPECT_TRUE(CheckPrimaryDescriptor(d.data(), 200).empty());
}

TEST(TypedRecords, BothByteOrdersWrittenAndCompared) {
  uint8_t put[8];
  PutBoth32(put, 0x01020304);
  const uint8_t typed32[8] = {0x04, 0x03, 0x02, 0x01, 0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(0, std::memcmp(put, typed32, 8));
  PutBoth16(put, 0x0102);
  const uint8_t typed16[4] = {0x02, 0x01, 0x01, 0x02};
  EXPECT_EQ(0, std::memcmp(put, typed16, 4));

  const uint8_t split[8] = {0x04, 0x03, 0x02, 0x01, 0x01, 0x02, 0x03, 0x05};
  bool agree = true;
  EXPECT_EQ(GetBoth32(split, &agree), 0x01020304u);  // the little-endian half wins
  EXPECT_FALSE(agree);
  const uint8_t split16[4] = {0x02, 0x01, 0x01, 0x03};
  EXPECT_EQ(GetBoth16(split16, &agree), 0x0102u);
  EXPECT_FALSE(agree);
}

TEST(TypedRecords, PrimaryCheckReportsEachDeparture) {
  struct Case {
    const char* name;
    void (*spoil)(Bytes&);
    uint64_t image_sectors;
    const char* finding;
  };
  const Case cases[] = {
      {"space halves", [](Bytes& d) { d[87] = 0xC9; }, 200,
       "volume space size: byte orders disagree"},
      {"block size", [](Bytes& d) { d[129] = 0x02, d[130] = 0x02; }, 200,
       "logical block size not 2048"},
      {"block halves", [](Bytes& d) { d[130] = 0x04; }, 200,
       "logical block size: byte orders disagree"},
      {"table halves", [](Bytes& d) { d[139] = 0x0B; }, 200,
       "path table size: byte orders disagree"},
      {"type L outside", [](Bytes& d) { d[141] = 0x01; }, 200,
       "type L path table beyond the volume"},
      {"type M outside", [](Bytes& d) { d[150] = 0x01; }, 200,
       "type M path table beyond the volume"},
      {"optional M outside", [](Bytes& d) { d[155] = 0xC8; }, 200,
       "optional type M path table beyond the volume"},
      {"root outside", [](Bytes& d) { Both32(d, 158, 0xC8, 0, 0, 0); }, 200,
       "root directory beyond the volume"},
      {"root length", [](Bytes& d) { d[156] = 0x23; }, 200, "root directory record length not 34"},
      {"root not a folder", [](Bytes& d) { d[181] = 0; }, 200,
       "root record not flagged a directory"},
      {"unused 73-80", [](Bytes& d) { d[75] = 1; }, 200, "unused field 73-80 not zero"},
      {"escape in a primary", [](Bytes& d) { d[88] = '%'; }, 200, "unused field 89-120 not zero"},
      {"structure version", [](Bytes& d) { d[881] = 2; }, 200, "file structure version not 1"},
      {"reserved tail", [](Bytes& d) { d[2047] = 1; }, 200, "reserved field 1396-2048 not zero"},
      {"truncated file", [](Bytes&) {}, 100, "volume space size beyond the image file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes d = TypedPrimary();
    c.spoil(d);
    const std::vector<std::string> findings = CheckPrimaryDescriptor(d.data(), c.image_sectors);
    ASSERT_EQ(findings.size(), 1u) << (findings.empty() ? "" : findings[0]);
    EXPECT_EQ(findings[0], c.finding);
  }
  // The application use field is the writer's own.
  Bytes d = TypedPrimary();
  std::memset(&d[883], 'X', 512);
  EXPECT_TRUE(CheckPrimaryDescriptor(d.data(), 200).empty());
}

TEST(TypedRecords, DescriptorsOfOtherToolsPassTheCheck) {
  if (!test::HaveTool("genisoimage") || !test::HaveTool("xorriso")) GTEST_SKIP();
  test::TempDir dir;
  const std::string genisoimage = test::MakeSampleIso(dir);
  test::WriteText(dir / "one.txt", "one\n");
  const std::string xorriso = dir / "x.iso";
  ASSERT_EQ(0, test::Run("xorriso -outdev " + test::Quote(xorriso) + " -map " +
                         test::Quote(dir / "one.txt") + " /one.txt >/dev/null 2>&1"));
  for (const std::string& path : {genisoimage, xorriso}) {
    SCOPED_TRACE(path);
    const Bytes image = test::ReadAll(path);
    const Bytes pvd = test::Sector(image, 16);
    const std::vector<std::string> findings =
        CheckPrimaryDescriptor(pvd.data(), image.size() / 2048);
    EXPECT_TRUE(findings.empty()) << findings[0];
  }
}

TEST(TypedRecords, DirectoryAndPathTableRecords) {
  // ECMA-119 9.1, table 8: "A.TXT;1" (7 bytes) at extent 24, 5 bytes long.
  const uint8_t record[40] = {
      0x28, 0x00,                                      // BP 1 length 40, BP 2 ext. attr.
      0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x18,  // BP 3-10 extent 24
      0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05,  // BP 11-18 data length 5
      0x7C, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x04,        // BP 19-25 2024-12-13 14:15:16 +01:00
      0x00, 0x00, 0x00,                                // BP 26-28 flags, unit size, gap
      0x01, 0x00, 0x00, 0x01,                          // BP 29-32 volume sequence 1
      0x07,                                            // BP 33 identifier length
      'A',  '.',  'T',  'X',  'T',  ';',  '1'};        // BP 34-40, no pad (odd length)
  EXPECT_EQ(DirectoryRecordLength(7), record[kDrLength]);
  EXPECT_EQ(DirectoryRecordLength(1), kDrMinLength);
  EXPECT_EQ(DirectoryRecordLength(8), 42u);  // even length: one pad byte
  bool agree = false;
  EXPECT_EQ(GetBoth32(record + kDrExtent, &agree), 24u);
  EXPECT_TRUE(agree);
  EXPECT_EQ(GetBoth32(record + kDrDataLength, &agree), 5u);
  EXPECT_TRUE(agree);
  EXPECT_EQ(record[kDrRecordingTime], 124);  // years since 1900
  EXPECT_EQ(record[kDrGmtOffset], 4);
  EXPECT_EQ(record[kDrFileFlags], 0);
  EXPECT_EQ(GetBoth16(record + kDrVolumeSequence), 1u);
  EXPECT_EQ(record[kDrIdLength], 7);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record + kDrId), 7), "A.TXT;1");

  // ECMA-119 9.4, table 10: the type L record of "DOCS" at 25, parent 1.
  const uint8_t path_record[12] = {0x04, 0x00,  // BP 1 identifier length, BP 2 ext. attr.
                                   0x19, 0x00, 0x00, 0x00,  // BP 3-6 extent 25
                                   0x01, 0x00,              // BP 7-8 parent directory number
                                   'D',  'O',  'C',  'S'};  // BP 9-12, no pad (even length)
  EXPECT_EQ(PathTableRecordLength(path_record[kPtIdLength]), sizeof path_record);
  EXPECT_EQ(PathTableRecordLength(1), 10u);  // the root's: one pad byte
  EXPECT_EQ(path_record[kPtExtAttrLength], 0);
  EXPECT_EQ(GetLe32(path_record + kPtExtent), 25u);
  EXPECT_EQ(GetLe16(path_record + kPtParent), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(path_record + kPtId), 4), "DOCS");
}

TEST(TypedRecords, RecordPlacementAtTheSectorEnd) {
  struct Case {
    uint64_t pos, length;
    SectorEnd rule;
    uint64_t start;
  } cases[] = {
      {68, 40, SectorEnd::kMustNotBeReached, 68},
      {2008, 40, SectorEnd::kMayBeReached, 2008},      // ends on the last byte
      {2008, 40, SectorEnd::kMustNotBeReached, 2048},  // the writer moves it
      {2009, 40, SectorEnd::kMayBeReached, 2048},      // would cross
      {2048, 40, SectorEnd::kMayBeReached, 2048},      // a fresh sector
      {4095, 34, SectorEnd::kMustNotBeReached, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pos << "+" << c.length);
    EXPECT_EQ(PlaceDirectoryRecord(c.pos, c.length, c.rule), c.start);
  }
}

// El Torito 1.0, 2.1 and 2.2: a validation entry (80x86, no identifier,
// checksum 0x55AA so that the words sum to 0) and a bootable no-emulation
// initial entry loading 4 virtual sectors from 32.
Bytes TypedCatalog() {
  Bytes c(2048, 0);
  const uint8_t validation[32] = {0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0,    0,    0,
                                  0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0x55, 0x55, 0xAA};
  const uint8_t initial[32] = {0x88, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x20, 0x00, 0x00};
  std::memcpy(&c[0], validation, 32);
  std::memcpy(&c[32], initial, 32);
  return c;
}

TEST(TypedRecords, RecordWalkFollowsTheSectorRules) {
  // Sector 0: a record named "A", a record shorter than its identifier says,
  // a record named "B", then a zero byte (the rest of the sector is unused).
  // Sector 1: a record that would cross the sector end, then "C" at the
  // start of sector 2.
  Bytes data(3 * kSectorBytes, 0);
  auto put = [&](size_t at, size_t length, char name) {
    data[at] = static_cast<uint8_t>(length);
    data[at + kDrIdLength] = 1;
    data[at + kDrId] = static_cast<uint8_t>(name);
  };
  put(0, 34, 'A');
  data[34] = 34;
  data[34 + kDrIdLength] = 9;  // 33 + 9 > 34
  put(68, 34, 'B');
  put(2 * kSectorBytes - 20, 34, 'X');
  put(2 * kSectorBytes, 34, 'C');
  std::string seen;
  ForEachDirectoryRecord(data.data(), data.size(), [&](const uint8_t* r, size_t length) {
    EXPECT_EQ(length, 34u);
    seen += static_cast<char>(r[kDrId]);
    return true;
  });
  EXPECT_EQ(seen, "ABC");
  seen.clear();
  ForEachDirectoryRecord(data.data(), data.size(), [&](const uint8_t* r, size_t) {
    seen += static_cast<char>(r[kDrId]);
    return r[kDrId] != 'B';
  });
  EXPECT_EQ(seen, "AB");
}

TEST(TypedRecords, RecordWalkerNamesEachFault) {
  // One sector: "A" of odd length (35, a pad byte follows), a record of
  // 20 bytes, "B" whose identifier runs past it, "C", records that fill the
  // sector up to 30 bytes before its end, then one that would cross it;
  // "D" opens the next sector.
  Bytes data(2 * kSectorBytes, 0);
  auto put = [&](size_t at, size_t length, size_t id_length, char name) {
    data[at] = static_cast<uint8_t>(length);
    data[at + kDrIdLength] = static_cast<uint8_t>(id_length);
    data[at + kDrId] = static_cast<uint8_t>(name);
  };
  struct Expected {
    size_t at;
    RecordFault fault;
  };
  std::vector<Expected> expected = {{0, RecordFault::kNone},
                                    {36, RecordFault::kTooShort},
                                    {56, RecordFault::kIdentifierTooLong},
                                    {90, RecordFault::kNone}};
  put(0, 35, 1, 'A');
  data[36] = 20;
  put(56, 34, 5, 'B');
  put(90, 34, 1, 'C');
  size_t at = 124;
  for (; at + 254 <= kSectorBytes - 30; at += 254) {
    put(at, 254, 1, 'F');
    expected.push_back({at, RecordFault::kNone});
  }
  put(at, kSectorBytes - 30 - at, 1, 'F');
  expected.push_back({at, RecordFault::kNone});
  put(kSectorBytes - 30, 34, 1, 'X');
  expected.push_back({kSectorBytes - 30, RecordFault::kCrossesSector});
  put(kSectorBytes, 34, 1, 'D');
  expected.push_back({kSectorBytes, RecordFault::kNone});
  DirectoryRecordWalker walk(data.data(), data.size());
  DirectoryRecord r;
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.at);
    ASSERT_TRUE(walk.Next(&r));
    EXPECT_EQ(static_cast<size_t>(r.data - data.data()), e.at);
    EXPECT_EQ(r.fault, e.fault);
  }
  EXPECT_FALSE(walk.Next(&r));
  // A sector after the first that starts without a record ends the
  // directory's bytes; the first sector always counts.
  EXPECT_EQ(DirectoryBytesInUse(data.data(), data.size(), true), data.size());
  data[kSectorBytes] = 0;
  EXPECT_EQ(DirectoryBytesInUse(data.data(), data.size(), true), kSectorBytes);
  data[0] = 0;
  EXPECT_EQ(DirectoryBytesInUse(data.data(), data.size(), false), 0u);
  EXPECT_EQ(SectorsFor(0), 0u);
  EXPECT_EQ(SectorsFor(1), 1u);
  EXPECT_EQ(SectorsFor(2048), 1u);
  EXPECT_EQ(SectorsFor(2049), 2u);
  EXPECT_EQ(SectorsFor(0xFFFFFFFFull), 0x200000u);
  EXPECT_EQ(SectorBytesFor(2049), 4096u);
}

TEST(TypedRecords, ElToritoCatalog) {
  Bytes c = TypedCatalog();
  EXPECT_EQ(ValidationChecksum(c.data()), 0x55AA);
  EXPECT_EQ(GetLe16(&c[kValChecksum]), 0x55AA);
  EXPECT_EQ(c[kValKey], 0x55);
  EXPECT_EQ(GetLe16(&c[kInitialEntryOffset + kEntrySectorCount]), 4u);

  BootCatalog catalog = ParseBootCatalog(c.data());
  ASSERT_TRUE(catalog.valid);
  EXPECT_EQ(catalog.initial.offset, 32u);
  EXPECT_EQ(catalog.initial.indicator, kBootIndicatorBootable);
  EXPECT_EQ(catalog.initial.load_rba, 32u);
  EXPECT_EQ(catalog.initial.bytes, kFloppy144Bytes);  // no emulation reads as 1.44 MB
  EXPECT_TRUE(catalog.sections.empty());

  // El Torito 2.3 and 2.4: a final section header with two entries, the
  // first carrying one extension record (2.5).
  const uint8_t header[4] = {0x91, 0xEF, 0x02, 0x00};
  const uint8_t entry1[12] = {0x88, 0x03, 0, 0, 0, 0, 0x01, 0, 0x40, 0, 0, 0};
  const uint8_t extension[2] = {0x44, 0x00};
  const uint8_t entry2[12] = {0x00, 0x01, 0, 0, 0, 0, 0x01, 0, 0x50, 0, 0, 0};
  std::memcpy(&c[64], header, 4);
  std::memcpy(&c[96], entry1, 12);
  std::memcpy(&c[128], extension, 2);
  std::memcpy(&c[160], entry2, 12);
  catalog = ParseBootCatalog(c.data());
  ASSERT_EQ(catalog.sections.size(), 2u);
  EXPECT_EQ(catalog.sections[0].offset, 96u);
  EXPECT_EQ(catalog.sections[0].load_rba, 0x40u);
  EXPECT_EQ(catalog.sections[0].bytes, kFloppy288Bytes);
  EXPECT_EQ(catalog.sections[1].offset, 160u);
  EXPECT_EQ(catalog.sections[1].load_rba, 0x50u);
  EXPECT_EQ(catalog.sections[1].bytes, kFloppy12Bytes);

  struct Bad {
    const char* name;
    size_t at;
    uint8_t value;
  };
  for (const Bad& b : {Bad{"header id", 0, 2}, Bad{"indicator", 32, 0x44}, Bad{"media type", 33, 4},
                       Bad{"first key byte", 30, 0}, Bad{"second key byte", 31, 0x55}}) {
    SCOPED_TRACE(b.name);
    Bytes bad = TypedCatalog();
    bad[b.at] = b.value;
    EXPECT_FALSE(ParseBootCatalog(bad.data()).valid);
  }
}

TEST(TypedRecords, CatalogWalkStaysInsideItsBlock) {
  // A section header claiming 65535 entries, each followed by an extension
  // that announces another one: the walk stops at the block's end.
  Bytes c = TypedCatalog();
  c[64] = 0x90, c[66] = 0xFF, c[67] = 0xFF;
  for (size_t at = 96; at + 32 <= 2048; at += 64) {
    c[at] = 0x88, c[at + 1] = 0x02;
    if (at + 64 <= 2048) c[at + 32] = 0x44, c[at + 33] = 0x20;
  }
  const BootCatalog catalog = ParseBootCatalog(c.data());
  EXPECT_TRUE(catalog.valid);
  EXPECT_EQ(catalog.sections.size(), (2048 - 96) / 64 + 1u);
  for (const CatalogEntry& e : catalog.sections) EXPECT_LE(e.offset + 32, 2048u);
}

TEST(TypedRecords, FloppySizesByMediaType) {
  const struct {
    uint8_t media;
    uint32_t bytes;
  } table[] = {{1, 1228800}, {2, 1474560}, {3, 2949120}};
  for (const auto& row : table) {
    EXPECT_EQ(MediaTypeBytes(row.media), row.bytes);
    EXPECT_EQ(FloppyMediaType(row.bytes), row.media);
  }
  EXPECT_EQ(MediaTypeBytes(0), 1474560u);
  EXPECT_EQ(MediaTypeBytes(4), 0u);
  EXPECT_EQ(MediaTypeBytes(0x21), 1228800u);  // the high nibble is not the type
  EXPECT_EQ(FloppyMediaType(1474561), 0);
  EXPECT_EQ(FloppyMediaType(0), 0);
}

}  // namespace
}  // namespace dravo::iso
