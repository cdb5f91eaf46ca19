/*
 * Tests the disc-image containers: NewImageContainer picks a container type from a path's
 * extension, and an opened container maps logical ISO offsets onto its file. The DerivedImages
 * fixture derives headered, headerless, raw and strided files from a sample ISO with a marked
 * system area. It checks that each reads back the sample from sector 16 on, with the first 16
 * sectors either passed through or zero-filled. Other tests pin the descriptor scan limits, the
 * seek and close rules, where writes land, BIN padding, and that raw sectors touched by writes
 * come out whole.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "containers/bin_file.h"
#include "containers/cif_file.h"
#include "containers/dravo_file.h"
#include "containers/iso_file.h"
#include "support/fixtures.h"
#include "support/raw_check.h"

namespace dravo {
namespace {

using test::Bytes;
using test::TempDir;

// The 0xEE fill exposes any byte that Read counts but never writes, and the resize keeps only what
// Read returned, so a short read gives a shorter result.
Bytes ReadLogical(DravoFile& f, uint64_t pos, size_t n) {
  Bytes out(n, 0xEE);
  EXPECT_EQ(f.Seek(static_cast<int64_t>(pos), kSeekBegin), 0);
  out.resize(f.Read(out.data(), n));
  return out;
}

using test::Concat;

// Only the final extension of the last path component counts, and case is ignored: "dir.iso/image"
// has no extension, and "x.tar.bin" is BIN. Any other extension, or none, falls to CIF.
TEST(NewImageContainer, ChoosesByExtension) {
  struct Case {
    const char* path;
    const char* kind;  // before Open, every ISO container reports "iso-mapped"
  } cases[] = {{"image.ISO", "iso-mapped"},
               {"image.iso", "iso-mapped"},
               {"image.Bin", "bin"},
               {"image.nrg", "cif"},
               {"image.img", "cif"},
               {"image.cif", "cif"},
               {"image", "cif"},
               {"dir.iso/image", "cif"},
               {"x.tar.bin", "bin"}};
  for (const Case& c : cases) EXPECT_STREQ(NewImageContainer(c.path)->KindName(), c.kind) << c.path;
}

// A sample image and files derived from it, each of which must read back the
// sample's sectors 16 and up through the container its name selects.
class DerivedImages : public ::testing::Test {
 protected:
  // Every derived file is built from iso_ after this, and writing it back keeps iso_path_ equal to
  // iso_ byte for byte.
  void SetUp() override {
    iso_path_ = test::MakeSampleIso(dir_);
    iso_ = test::ReadAll(iso_path_);
    // Mark the system area so pass-through and virtual reads can be told apart.
    std::memset(iso_.data(), 0xAB, 16 * kSectorSize);
    test::WriteAll(iso_path_, iso_);
  }

  // data_offset is the file offset where logical sector 16 (byte 32768) starts, and stride is the
  // file bytes per sector. file_size must equal the sample's logical size, whatever framing the
  // file has.
  void ExpectReadsLikeSample(const std::string& path, const char* kind, uint64_t data_offset,
                             uint32_t stride, bool virtual_system_area = true) {
    SCOPED_TRACE(path);
    auto f = NewImageContainer(path);
    ASSERT_TRUE(f->Open(path, "rb"));
    EXPECT_STREQ(f->KindName(), kind);
    EXPECT_EQ(f->DataOffset(), data_offset);
    EXPECT_EQ(f->Stride(), stride);
    EXPECT_EQ(f->Tell(), 0u);
    EXPECT_EQ(f->file_size(), iso_.size());
    const uint64_t sectors = iso_.size() / kSectorSize;
    EXPECT_EQ(ReadLogical(*f, 16 * kSectorSize, (sectors - 16) * kSectorSize),
              test::Sector(iso_, 16, sectors - 16));
    Bytes system = ReadLogical(*f, 0, 16 * kSectorSize);
    EXPECT_EQ(system, virtual_system_area ? Bytes(16 * kSectorSize, 0) : test::Sector(iso_, 0, 16));
    // Reading at the end gives nothing more.
    EXPECT_EQ(ReadLogical(*f, iso_.size(), kSectorSize).size(), 0u);
  }

  TempDir dir_;
  std::string iso_path_;
  Bytes iso_;
};

TEST_F(DerivedImages, PlainIsoIsPassedThrough) {
  // Unmapped: sector 16 lies at 16 * 2048 = 32768, and the 0xAB system area is read from the file.
  ExpectReadsLikeSample(iso_path_, "iso", 32768, 2048, /*virtual_system_area=*/false);
}

// Offsets are the header plus 32768: 512 + 32768 = 33280, and 307200 + 32768 for 300 KiB. CIF
// finds the same offsets in the .img files. nosys.iso begins at sector 16, so its offset is 0.
TEST_F(DerivedImages, HeadersAndMissingSystemArea) {
  Bytes h512(512, 0x11), h300k(300 * 1024, 0x22);
  test::WriteAll(dir_ / "h512.iso", Concat(h512, iso_));
  test::WriteAll(dir_ / "h300k.iso", Concat(h300k, iso_));
  test::WriteAll(dir_ / "h300k.img", Concat(h300k, iso_));
  test::WriteAll(dir_ / "plain.img", iso_);
  test::WriteAll(dir_ / "nosys.iso", Bytes(iso_.begin() + 32768, iso_.end()));
  ExpectReadsLikeSample(dir_ / "h512.iso", "iso-mapped", 33280, 2048);
  ExpectReadsLikeSample(dir_ / "h300k.iso", "iso-mapped", 307200 + 32768, 2048);
  ExpectReadsLikeSample(dir_ / "h300k.img", "cif", 307200 + 32768, 2048);
  ExpectReadsLikeSample(dir_ / "plain.img", "cif", 32768, 2048);
  ExpectReadsLikeSample(dir_ / "nosys.iso", "iso-mapped", 0, 2048);
}

// Where a container says logical bytes lie in one run of its file, the file
// must hold there exactly what a read of them gives: the kernel copies them
// from there without the container.
TEST_F(DerivedImages, ContiguousRunsHoldWhatReadsGive) {
  test::WriteAll(dir_ / "h512.iso", Concat(Bytes(512, 0x11), iso_));
  test::WriteAll(dir_ / "nosys.iso", Bytes(iso_.begin() + 32768, iso_.end()));
  test::WriteAll(dir_ / "mode1.bin", test::MakeRawImage(iso_, test::RawMode::kMode1));
  test::WriteAll(dir_ / "plain.img", iso_);
  // 34816 + 5 with 4000 bytes starts in the middle of sector 17 and ends inside sector 18, at
  // 38821.
  const uint64_t s17 = 17 * kSectorSize;
  struct Case {
    std::string path;
    uint64_t pos, length;
    bool contiguous;
    uint64_t file_offset;
  } cases[] = {
      {iso_path_, 0, 3 * kSectorSize, true, 0},  // its system area is in the file
      {iso_path_, s17 + 5, 4000, true, s17 + 5},
      {dir_ / "h512.iso", s17 + 5, 4000, true, s17 + 512 + 5},
      {dir_ / "h512.iso", 100, 10, false, 0},  // a virtual system area
      {dir_ / "nosys.iso", s17, kSectorSize, true, kSectorSize},
      {dir_ / "mode1.bin", s17, kSectorSize, false, 0},
      {dir_ / "plain.img", s17, kSectorSize, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " at " + std::to_string(c.pos));
    auto f = NewImageContainer(c.path);
    uint64_t at = 0;
    EXPECT_FALSE(f->ContiguousAt(c.pos, c.length, &at));  // closed
    ASSERT_TRUE(f->Open(c.path, "rb"));
    // A closed container reports no run. A contiguous answer is checked by a pread on the raw
    // descriptor at the reported offset; the strided BIN and the CIF report no run at all.
    ASSERT_EQ(f->ContiguousAt(c.pos, c.length, &at), c.contiguous);
    if (!c.contiguous) continue;
    EXPECT_EQ(at, c.file_offset);
    Bytes raw(c.length);
    ASSERT_EQ(::pread(f->fd(), raw.data(), raw.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(raw.size()));
    EXPECT_EQ(raw, ReadLogical(*f, c.pos, c.length));
  }
}

// Raw offsets are 16 * 2352 = 37632 plus 16 bytes of sync and header in Mode 1 (37648), or plus 24
// with the Mode 2 sub-header (37656). The .nrg copy goes through CIF to the same layout. The
// 2336-stride image has its user data 8 bytes into each sector.
TEST_F(DerivedImages, RawAndStridedImages) {
  Bytes mode1 = test::MakeRawImage(iso_, test::RawMode::kMode1);
  test::WriteAll(dir_ / "mode1.bin", mode1);
  test::WriteAll(dir_ / "mode1.nrg", mode1);
  test::WriteAll(dir_ / "mode2.bin", test::MakeRawImage(iso_, test::RawMode::kMode2Form1));
  test::WriteAll(dir_ / "s2336.cif", test::MakeStrideImage(iso_, 2336, 8));
  ExpectReadsLikeSample(dir_ / "mode1.bin", "bin", 37648, 2352);
  ExpectReadsLikeSample(dir_ / "mode2.bin", "bin", 37656, 2352);
  ExpectReadsLikeSample(dir_ / "mode1.nrg", "cif", 37648, 2352);
  ExpectReadsLikeSample(dir_ / "s2336.cif", "cif", 16 * 2336 + 8, 2336);

  // Subchannel data makes the stride 2448: refused as CIF.
  test::WriteAll(dir_ / "sub.img", test::MakeStrideImage(iso_, 2448, 16));
  DravoCIFFile cif;
  // A failed Open must also leave the container closed.
  EXPECT_FALSE(cif.Open(dir_ / "sub.img", "rb"));
  EXPECT_FALSE(cif.IsOpen());
}

TEST_F(DerivedImages, BinWithoutSystemArea) {
  // Raw sectors from logical sector 16 on: the descriptor's user data is at 16.
  Bytes raw = test::MakeRawImage(iso_, test::RawMode::kMode1, 16);
  test::WriteAll(dir_ / "late.bin", raw);
  DravoBINFile bin;
  ASSERT_TRUE(bin.Open(dir_ / "late.bin", "rb"));
  EXPECT_EQ(bin.DataOffset(), 16u);
  EXPECT_EQ(ReadLogical(bin, 0, 32768), Bytes(32768, 0));
  EXPECT_EQ(ReadLogical(bin, 16 * 2048, 2048), test::Sector(iso_, 16));
}

TEST_F(DerivedImages, BinPartialAndStraddlingReads) {
  test::WriteAll(dir_ / "m.bin", test::MakeRawImage(iso_, test::RawMode::kMode1));
  DravoBINFile bin;
  ASSERT_TRUE(bin.Open(dir_ / "m.bin", "rb"));
  // 4096 bytes at logical 36864: sectors 18 and 19 without what lies between.
  EXPECT_EQ(ReadLogical(bin, 36864, 4096), test::Sector(iso_, 18, 2));
  const Bytes s16 = test::Sector(iso_, 16), s17 = test::Sector(iso_, 17);
  // 32868 is byte 100 of sector 16. The 2000 bytes from there are its last 1948 and the first 52
  // of sector 17, with the raw trailer and the next header skipped.
  EXPECT_EQ(ReadLogical(bin, 32868, 100), Bytes(s16.begin() + 100, s16.begin() + 200));
  Bytes expect(s16.begin() + 100, s16.end());
  expect.insert(expect.end(), s17.begin(), s17.begin() + 52);
  EXPECT_EQ(ReadLogical(bin, 32868, 2000), expect);
  EXPECT_EQ(bin.Tell(), 32868u + 2000);
  // A read straddling the end of the system area.
  Bytes straddle = ReadLogical(bin, 32768 - 10, 20);
  // Logical bytes 32758 to 32777 are ten virtual zeros, then the first ten bytes of sector 16.
  EXPECT_EQ(straddle, Concat(Bytes(10, 0), Bytes(s16.begin(), s16.begin() + 10)));
  // Seek relative to the end and the current position.
  EXPECT_EQ(bin.Seek(-2048, kSeekEnd), 0);
  // kSeekEnd counts from the logical size, not from the raw file's size.
  EXPECT_EQ(bin.Tell(), iso_.size() - 2048);
  EXPECT_EQ(bin.Seek(-2048, kSeekCurrent), 0);
  EXPECT_EQ(bin.Tell(), iso_.size() - 4096);
}

TEST_F(DerivedImages, TruncatedBinReadsShort) {
  Bytes raw = test::MakeRawImage(iso_, test::RawMode::kMode1);
  raw.resize(raw.size() - 2352 - 1000);  // last sector gone, the one before cut
  test::WriteAll(dir_ / "cut.bin", raw);
  DravoBINFile bin;
  ASSERT_TRUE(bin.Open(dir_ / "cut.bin", "rb"));
  const uint64_t sectors = iso_.size() / 2048;
  // file_size counts only whole sectors, here all but the last two.
  EXPECT_EQ(bin.file_size(), (sectors - 2) * 2048);
  // Sector sectors-2 has its first 2352-1000-16 user bytes on disk.
  Bytes got = ReadLogical(bin, (sectors - 4) * 2048, 4 * 2048);
  // The result is two whole sectors plus the cut sector's 1336 bytes, 5432 in all, rather than a
  // failure.
  EXPECT_EQ(got.size(), 2 * 2048u + 2352 - 1000 - 16);
}

TEST(IsoFile, SignatureScanRules) {
  TempDir dir;
  auto descriptor = [](uint8_t type) {
    Bytes d(2048, 0);
    d[0] = type;
    std::memcpy(&d[1], "CD001", 5);
    d[6] = 1;
    return d;
  };
  // A supplementary descriptor ahead of the primary makes Open fail. At 2045, "CD001" spans bytes
  // 2046 to 2050, across 2048, and is still found. 1046528 (1 MiB less 2048) is found, but 1049600
  // (1 MiB plus 1024) is not. DataOffset is where the descriptor lies.
  struct Case {
    const char* name;
    Bytes data;
    bool iso_opens;
    uint64_t data_offset;
  } cases[] = {
      {"supplementary-first", Concat(Concat(Bytes(32768, 0), descriptor(2)), descriptor(1)), false,
       0},
      {"primary-at-0", Concat(descriptor(1), descriptor(255)), true, 0},
      // Seven signature bytes crossing the first 2048-byte chunk boundary.
      {"straddle", Concat(Concat(Bytes(2045, 0), descriptor(1)), descriptor(255)), true, 2045},
      {"beyond-1MiB", Concat(Bytes(1049600, 0), descriptor(1)), false, 0},
      {"just-inside-1MiB", Concat(Bytes(1046528, 0), descriptor(1)), true, 1046528},
      {"wrong-version",
       [&] {
         Bytes d = descriptor(1);
         d[6] = 2;
         return Concat(Bytes(32768, 0), d);
       }(),
       false, 0},
      {"empty", Bytes(), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteAll(dir / "x.iso", c.data);
    DravoISOFile f;
    EXPECT_EQ(f.Open(dir / "x.iso", "rb"), c.iso_opens);
    EXPECT_EQ(f.IsOpen(), c.iso_opens);
    if (c.iso_opens) {
      EXPECT_EQ(f.DataOffset(), c.data_offset);
    }
  }
}

TEST(CifFile, ScanLimitAndBinWithoutLimit) {
  TempDir dir;
  Bytes d(2048, 0);
  std::memcpy(&d[1], "CD001", 5);
  d[0] = 1;
  d[6] = 1;
  Bytes t = d;
  t[0] = 255;
  // 4 MiB + 4096 is past the range CIF scans, so CIF refuses the file. BIN scans further and takes
  // that offset as its DataOffset.
  Bytes far = Concat(Concat(Bytes(4 * 1024 * 1024 + 4096, 0), d), t);
  test::WriteAll(dir / "far.img", far);
  test::WriteAll(dir / "far.bin", far);
  DravoCIFFile cif;
  EXPECT_FALSE(cif.Open(dir / "far.img", "rb"));
  DravoBINFile bin;
  EXPECT_TRUE(bin.Open(dir / "far.bin", "rb"));
  EXPECT_EQ(bin.DataOffset(), 4u * 1024 * 1024 + 4096);
  // A primary descriptor without a second one is not enough for CIF.
  test::WriteAll(dir / "one.img", Concat(Bytes(32768, 0), d));
  EXPECT_FALSE(cif.Open(dir / "one.img", "rb"));
}

TEST(DravoFile, ModesSeekAndClose) {
  TempDir dir;
  const std::string path = test::MakeSampleIso(dir);
  const Bytes before = test::ReadAll(path);
  // All four types, the base DravoFile included, must refuse mode "r" and a missing file, and must
  // return 1 for whence 3 while keeping the position. A second Close must be allowed, and once
  // closed they report size 0 and read nothing.
  for (auto& f :
       {std::unique_ptr<DravoFile>(new DravoISOFile), std::unique_ptr<DravoFile>(new DravoBINFile),
        std::unique_ptr<DravoFile>(new DravoCIFFile), std::unique_ptr<DravoFile>(new DravoFile)}) {
    EXPECT_FALSE(f->Open(path, "r"));
    EXPECT_FALSE(f->IsOpen());
    EXPECT_FALSE(f->Open(dir / "missing.iso", "rb"));
    ASSERT_TRUE(f->Open(path, "rb"));
    EXPECT_EQ(f->Seek(100, kSeekBegin), 0);
    EXPECT_EQ(f->Seek(5, 3), 1);
    EXPECT_EQ(f->Tell(), 100u);
    f->Close();
    EXPECT_FALSE(f->IsOpen());
    EXPECT_EQ(f->file_size(), 0u);
    f->Close();
    EXPECT_EQ(f->Read(nullptr, 0), 0u);
  }
  // Opening with "rb" must leave the file untouched.
  EXPECT_EQ(test::ReadAll(path), before);
}

TEST(IsoFile, MappedWritesLandAtTheMappedOffset) {
  TempDir dir;
  const std::string sample = test::MakeSampleIso(dir);
  Bytes img = Concat(Bytes(512, 0x11), test::ReadAll(sample));
  test::WriteAll(dir / "h.iso", img);
  DravoISOFile f;
  ASSERT_TRUE(f.Open(dir / "h.iso", "rb+"));
  // The 512-byte header plus 32768 gives 33280, so logical 32768 lands there and the two writes
  // follow each other. The dropped writes leave the header and the file size as they were.
  ASSERT_EQ(f.DataOffset(), 33280u);
  Bytes a(4096, 0xA1), b(4096, 0xB2);
  EXPECT_EQ(f.Seek(32768, kSeekBegin), 0);
  EXPECT_EQ(f.Write(a.data(), a.size()), 4096u);
  EXPECT_EQ(f.Write(b.data(), b.size()), 4096u);
  // Bytes written into the virtual system area are counted but dropped.
  EXPECT_EQ(f.Seek(0, kSeekBegin), 0);
  EXPECT_EQ(f.Write(a.data(), 100), 100u);
  EXPECT_EQ(f.Tell(), 100u);
  f.Close();
  Bytes after = test::ReadAll(dir / "h.iso");
  EXPECT_EQ(Bytes(after.begin() + 33280, after.begin() + 33280 + 4096), a);
  EXPECT_EQ(Bytes(after.begin() + 33280 + 4096, after.begin() + 33280 + 8192), b);
  EXPECT_EQ(Bytes(after.begin(), after.begin() + 512), Bytes(512, 0x11));
  EXPECT_EQ(after.size(), img.size());
}

// Writing sector 17 at 34816 gives 18 plain sectors, the first 16 of them zeros.
TEST(IsoFile, CreateWritesSystemAreaThenPassesThrough) {
  TempDir dir;
  DravoISOFile f;
  ASSERT_TRUE(f.Create(dir / "new.iso"));
  EXPECT_STREQ(f.KindName(), "iso");
  EXPECT_EQ(f.file_size(), 0u);
  EXPECT_EQ(f.Tell(), 0u);
  Bytes s(2048, 0x5C);
  f.Seek(17 * 2048, kSeekBegin);
  EXPECT_EQ(f.Write(s.data(), s.size()), 2048u);
  f.Close();
  Bytes out = test::ReadAll(dir / "new.iso");
  ASSERT_EQ(out.size(), 18u * 2048);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 32768), Bytes(32768, 0));
  EXPECT_EQ(test::Sector(out, 17), s);
}

TEST(BinFile, CreatePadsOnCloseAndReadOnlyCloseKeepsSize) {
  TempDir dir;
  DravoBINFile f;
  ASSERT_TRUE(f.Create(dir / "new.bin"));
  // A created BIN reports a DataOffset of 16 * 2352. The 2048 bytes written at logical 32768
  // appear at that file offset, followed by 304 zeros that fill the stride.
  EXPECT_EQ(f.DataOffset(), 37632u);
  Bytes s(2048, 0x77);
  f.Seek(32768, kSeekBegin);
  ASSERT_EQ(f.Write(s.data(), s.size()), 2048u);
  ASSERT_EQ(f.Write(s.data(), 100), 100u);  // sector 17 starts at 37632 + 2352
  f.Close();
  Bytes out = test::ReadAll(dir / "new.bin");
  EXPECT_EQ(out.size(), 18u * 2352);  // 37632 + 2352 + 100, padded
  EXPECT_EQ(Bytes(out.begin() + 37632, out.begin() + 37632 + 2048), s);
  EXPECT_EQ(Bytes(out.begin() + 37632 + 2048, out.begin() + 37632 + 2352), Bytes(304, 0));

  // A 40000-byte file written through the container grows to 42336 bytes;
  // one that is only read keeps its size.
  Bytes raw(40000, 0);
  // Type 1, "CD001" and version 1 at byte 16, where raw Mode 1 user data starts, make the file
  // open as a BIN.
  std::memcpy(&raw[16],
              "\x01"
              "CD001\x01",
              7);
  test::WriteAll(dir / "odd.bin", raw);
  ASSERT_TRUE(f.Open(dir / "odd.bin", "rb"));
  f.Close();
  EXPECT_EQ(test::ReadAll(dir / "odd.bin").size(), 40000u);
  ASSERT_TRUE(f.Open(dir / "odd.bin", "rb+"));
  f.Seek(32768, kSeekBegin);
  ASSERT_EQ(f.Write("\x01", 1), 1u);
  f.Close();
  // 40000 bytes is 17 whole sectors (39984) plus 16 bytes, so after a write Close rounds the file
  // up to 18 * 2352 = 42336.
  EXPECT_EQ(test::ReadAll(dir / "odd.bin").size(), 42336u);
}

// A raw sector as a drive would check it: sync, header address and mode,
// sub-header copies, EDC and both parity codes (ECMA-130 14, Annex A/B).
void ExpectWholeSector(const uint8_t* sector, uint32_t lba, test::RawMode mode) {
  static const uint8_t kSync[12] = {0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  EXPECT_EQ(std::memcmp(sector, kSync, 12), 0);
  uint8_t msf[3];
  LbaToBcdMsf(lba, msf);
  EXPECT_EQ(std::memcmp(sector + 12, msf, 3), 0);
  // A copy, so the Mode 2 header can be zeroed for the parity check without touching the caller's
  // sector.
  Bytes copy(sector, sector + kRawSectorSize);
  auto le32 = [&](size_t at) {
    return uint32_t{copy[at]} | uint32_t{copy[at + 1]} << 8 | uint32_t{copy[at + 2]} << 16 |
           uint32_t{copy[at + 3]} << 24;
  };
  // Mode 1 has an EDC over bytes 0 to 2063, stored little-endian at 2064, then 8 zero bytes. Mode
  // 2 Form 1 has the sub-header twice, at 16 and 20, and an EDC over the 2056 bytes from 16,
  // stored at 2072.
  if (mode == test::RawMode::kMode1) {
    EXPECT_EQ(copy[15], 1);
    EXPECT_EQ(le32(2064), test::BitwiseEdc(copy.data(), 2064));
    EXPECT_EQ(Bytes(copy.begin() + 2068, copy.begin() + 2076), Bytes(8, 0));
  } else {
    EXPECT_EQ(copy[15], 2);
    EXPECT_EQ(std::memcmp(&copy[16], &copy[20], 4), 0);
    EXPECT_EQ(le32(2072), test::BitwiseEdc(copy.data() + 16, 2056));
    std::memset(&copy[12], 0, 4);  // Form 1 parity leaves the header out
  }
  EXPECT_EQ(test::CountBadP(copy.data()), 0);
  EXPECT_EQ(test::CountBadQ(copy.data()), 0);
}

// Writes through a raw BIN: a part of one sector, two whole sectors and two
// sectors past the end; every touched sector must come out whole, the rest
// unchanged byte for byte.
TEST(BinFile, WritesMakeEveryTouchedSectorWhole) {
  TempDir dir;
  const Bytes iso = test::ReadAll(test::MakeSampleIso(dir));
  for (test::RawMode mode : {test::RawMode::kMode1, test::RawMode::kMode2Form1}) {
    SCOPED_TRACE(mode == test::RawMode::kMode1 ? "mode 1" : "mode 2 form 1");
    // User data starts after the sync and header (16), or after the sub-header as well (24).
    const size_t lead = mode == test::RawMode::kMode1 ? 16 : 24;
    const Bytes raw = test::MakeRawImage(iso, mode);
    const size_t sectors = raw.size() / kRawSectorSize;
    test::WriteAll(dir / "w.bin", raw);
    DravoBINFile f;
    ASSERT_TRUE(f.Open(dir / "w.bin", "rb+"));
    Bytes expected = iso;
    expected.resize((sectors + 2) * 2048, 0);
    struct Piece {
      uint64_t at;
      size_t bytes;
      uint8_t fill;
    };
    // The writes are 100 bytes inside sector 20, sectors 22 and 23 whole, and the two sectors past
    // the end, which must be appended. expected was grown by two zero sectors to hold them.
    for (const Piece& w : {Piece{20 * 2048 + 500, 100, 0x11}, Piece{22 * 2048, 4096, 0x22},
                           Piece{sectors * 2048, 4096, 0x33}}) {
      const Bytes data(w.bytes, w.fill);
      f.Seek(static_cast<int64_t>(w.at), kSeekBegin);
      ASSERT_EQ(f.Write(data.data(), data.size()), data.size());
      std::memcpy(&expected[w.at], data.data(), data.size());
    }
    f.Close();
    const Bytes after = test::ReadAll(dir / "w.bin");
    ASSERT_EQ(after.size(), raw.size() + 2 * kRawSectorSize);
    for (size_t s = 0; s < sectors + 2; ++s) {
      SCOPED_TRACE(s);
      const uint8_t* sector = &after[s * kRawSectorSize];
      // Untouched sectors must equal the original raw bytes.
      const bool touched = s == 20 || s == 22 || s == 23 || s >= sectors;
      if (!touched) {
        EXPECT_EQ(std::memcmp(sector, &raw[s * kRawSectorSize], kRawSectorSize), 0);
        continue;
      }
      ExpectWholeSector(sector, static_cast<uint32_t>(s), mode);
      EXPECT_EQ(std::memcmp(sector + lead, &expected[s * 2048], 2048), 0);
      // Appended sectors had no sub-header before, so only the existing ones are compared.
      if (mode == test::RawMode::kMode2Form1 && s < sectors) {  // the sub-header stays
        EXPECT_EQ(std::memcmp(sector + 16, &raw[s * kRawSectorSize + 16], 8), 0);
      }
    }
  }
}

}  // namespace
}  // namespace dravo
