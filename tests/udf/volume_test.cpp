// The UDF volume reader against images made by genisoimage -udf (a UDF
// 1.02 bridge) and mkudffs (an empty UDF 2.01 volume), and the same images
// with their descriptors damaged.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "image_reader.h"
#include "support/fixtures.h"
#include "udf/volume.h"

namespace dravo::udf {
namespace {

using test::Bytes;

uint64_t Sectors(const Bytes& image) {
  return image.size() / kBlockBytes;
}

Bytes MakeBridge(const test::TempDir& dir) {
  test::Run("mkdir -p " + test::Quote(dir / "src"));
  test::WriteText(dir / "src/a.txt", "hello\n");
  const std::string iso = dir / "bridge.iso";
  EXPECT_EQ(test::Run("genisoimage -quiet -udf -J -R -V BRIDGE -o " + test::Quote(iso) + " " +
                      test::Quote(dir / "src")),
            0);
  return test::ReadAll(iso);
}

Bytes MakeEmptyUdf(const test::TempDir& dir) {
  const std::string file = dir / "empty.udf";
  EXPECT_EQ(test::Run("mkudffs --media-type=hd --blocksize=2048 --udfrev=0x0201 --label=EMPTY "
                      "--new-file " +
                      test::Quote(file) + " 4096 >/dev/null"),
            0);
  return test::ReadAll(file);
}

TEST(UdfVolume, GenisoimageBridge) {
  if (!test::HaveTool("genisoimage")) GTEST_SKIP() << "no genisoimage";
  test::TempDir dir;
  const Bytes image = MakeBridge(dir);
  Volume v;
  const Result r = ReadVolume(ReaderOf(image), Sectors(image), &v);
  ASSERT_TRUE(r.ok()) << r.reason;
  EXPECT_EQ(v.nsr, 2);
  EXPECT_EQ(v.anchor.sector, 256u);
  EXPECT_EQ(v.revision, 0x0102);
  EXPECT_EQ(v.RevisionText(), "1.02");
  EXPECT_EQ(v.logical_volume_id, "BRIDGE");
  EXPECT_EQ(v.block_bytes, 2048u);
  ASSERT_EQ(v.maps.size(), 1u);
  EXPECT_EQ(v.maps[0].type, 1);
  ASSERT_EQ(v.partitions.size(), 1u);
  EXPECT_FALSE(v.from_reserve);
  EXPECT_TRUE(v.Sector(v.root.partition, v.root.block));
}

TEST(UdfVolume, MkudffsEmptyVolume) {
  if (!test::HaveTool("mkudffs")) GTEST_SKIP() << "no mkudffs (udftools)";
  test::TempDir dir;
  const Bytes image = MakeEmptyUdf(dir);
  EXPECT_EQ(FindRecognitionSequence(ReaderOf(image), Sectors(image)), 3);
  Volume v;
  const Result r = ReadVolume(ReaderOf(image), Sectors(image), &v);
  ASSERT_TRUE(r.ok()) << r.reason;
  EXPECT_EQ(v.RevisionText(), "2.01");
  EXPECT_EQ(v.logical_volume_id, "EMPTY");
  EXPECT_FALSE(v.from_reserve);
}

// The anchors at N-256 and N-1 stand in for a damaged one at 256, and the
// reserve sequence for a damaged main one; past that the volume is refused
// with a reason, never read from bad descriptors.
TEST(UdfVolume, FallbacksAndDamage) {
  if (!test::HaveTool("mkudffs")) GTEST_SKIP() << "no mkudffs (udftools)";
  test::TempDir dir;
  const Bytes good = MakeEmptyUdf(dir);
  const uint64_t n = Sectors(good);
  auto damage = [](Bytes& image, uint64_t sector, size_t byte) {
    image[sector * kBlockBytes + byte] ^= 0x5A;
  };

  Bytes image = good;
  damage(image, 256, 4);
  Volume v;
  ASSERT_TRUE(ReadVolume(ReaderOf(image), n, &v).ok());
  EXPECT_EQ(v.anchor.sector, n - 1 - 256);
  damage(image, n - 1 - 256, 20);  // CRC
  ASSERT_TRUE(ReadVolume(ReaderOf(image), n, &v).ok());
  EXPECT_EQ(v.anchor.sector, n - 1);
  damage(image, n - 1, 0);
  EXPECT_FALSE(ReadVolume(ReaderOf(image), n, &v).ok());

  // Every descriptor of the main sequence damaged: the reserve one is read.
  image = good;
  Anchor anchor;
  ASSERT_TRUE(FindAnchor(ReaderOf(image), n, &anchor).ok());
  for (uint32_t i = 0; i < anchor.main.length / kBlockBytes; ++i)
    damage(image, anchor.main.location + i, 4);
  Result r = ReadVolume(ReaderOf(image), n, &v);
  ASSERT_TRUE(r.ok()) << r.reason;
  EXPECT_TRUE(v.from_reserve);
  EXPECT_EQ(v.RevisionText(), "2.01");
  for (uint32_t i = 0; i < anchor.reserve.length / kBlockBytes; ++i)
    damage(image, anchor.reserve.location + i, 4);
  EXPECT_FALSE(ReadVolume(ReaderOf(image), n, &v).ok());

  // No recognition sequence: not UDF, whatever the anchors say.
  image = good;
  for (uint64_t s = 16; s < 19; ++s) damage(image, s, 1);
  EXPECT_EQ(FindRecognitionSequence(ReaderOf(image), n), 0);
  EXPECT_FALSE(ReadVolume(ReaderOf(image), n, &v).ok());
}

// A sequence whose volume descriptor pointer points back at itself ends.
TEST(UdfVolume, PointerLoopEnds) {
  if (!test::HaveTool("mkudffs")) GTEST_SKIP() << "no mkudffs (udftools)";
  test::TempDir dir;
  Bytes image = MakeEmptyUdf(dir);
  const uint64_t n = Sectors(image);
  Anchor anchor;
  ASSERT_TRUE(FindAnchor(ReaderOf(image), n, &anchor).ok());
  // Both sequences become one volume descriptor pointer to themselves.
  for (ExtentAd seq : {anchor.main, anchor.reserve}) {
    uint8_t* d = image.data() + uint64_t{seq.location} * kBlockBytes;
    std::memset(d, 0, kBlockBytes);
    d[0] = kTagVolumePointer;
    d[2] = 2;
    for (int i = 0; i < 4; ++i) {
      d[12 + i] = static_cast<uint8_t>(seq.location >> (8 * i));
      d[20 + i] = static_cast<uint8_t>(kBlockBytes >> (8 * i));
      d[24 + i] = static_cast<uint8_t>(seq.location >> (8 * i));
    }
    const uint16_t crc = Crc16(d + 16, 496);
    d[8] = static_cast<uint8_t>(crc);
    d[9] = static_cast<uint8_t>(crc >> 8);
    d[10] = 496 & 0xFF;
    d[11] = 496 >> 8;
    d[4] = TagChecksum(d);
  }
  Volume v;
  const Result r = ReadVolume(ReaderOf(image), n, &v);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.reason.find("too long"), std::string::npos) << r.reason;
}

}  // namespace
}  // namespace dravo::udf
