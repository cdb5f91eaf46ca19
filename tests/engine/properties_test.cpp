/*
 * Tests volume descriptor properties. Serial number correction is checked on seeded random
 * descriptors. Publisher and system texts are stored in a new image's primary and Joliet
 * descriptors, saved, and then read back as raw bytes and through isoinfo. Sector 16 is the
 * primary descriptor and sector 17 the Joliet one, with the publisher field at byte 318 and the
 * system identifier at byte 8, as ISO 9660 lays them out.
 */
#include <gtest/gtest.h>

#include <random>

#include "base/text.h"
#include "engine/control.h"
#include "engine/volume_properties.h"
#include "iso/descriptor_checksum.h"
#include "support/fixtures.h"

namespace dravo {
namespace {

TEST(VolumeProperties, SerialNumberCorrection) {
  std::mt19937 rng(3);
  // Both ends of the 32-bit range are included. Each descriptor gets fresh random bytes, so the
  // correction must work from any starting checksum.
  for (uint32_t target : {1u, 305419896u, 0xFFFFFFFFu, 0u}) {
    uint8_t d[2048];
    for (auto& b : d) b = static_cast<uint8_t>(rng());
    EXPECT_EQ(ApplySerialNumber(d, sizeof d, target), target);
    EXPECT_EQ(DescriptorChecksum(d, sizeof d), target);
  }
}

TEST(VolumeProperties, TextsAsEditedAndWritten) {
  test::TempDir dir;
  DravoISOControl c;
  ASSERT_EQ(c.NewImage(), 0);
  // A new image's copyright field is 36 spaces: shown empty.
  EXPECT_EQ(LoadVolumeText(c.primary_text, 6, false), "");
  EXPECT_EQ(LoadVolumeText(c.joliet_text, 3, true), "DravoISO v4.0 from DravoISO");
  const int publisher = VolumeTextIndex("publisher");
  ASSERT_EQ(publisher, 3);
  EXPECT_EQ(VolumeTextIndex("nonsense"), -1);
  // Stores UTF-8 text in the primary descriptor, which the raw read at 404 expects back byte for
  // byte.
  StoreVolumeText(c.primary_text, 3,
                  "ACME \xc3\xa9"
                  "ditions",
                  false);
  StoreVolumeText(c.joliet_text, 3,
                  "ACME \xc3\xa9"
                  "ditions",
                  true);
  StoreVolumeText(c.joliet_text, 1, "LINUX", true);  // the system identifier stays 8-bit
  StoreVolumeText(c.primary_text, 4, std::string(300, 'p'), false);
  // 300 characters are cut to the 128-byte size of the field.
  EXPECT_EQ(LoadVolumeText(c.primary_text, 4, false).size(), 128u);
  ASSERT_EQ(c.SaveImageAs(dir / "t.iso", nullptr, nullptr), 0);
  test::Bytes img = test::ReadAll(dir / "t.iso");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&img[16 * 2048 + 318]), 14),
            "ACME \xc3\xa9"
            "ditions");
  // Joliet keeps UCS-2 big-endian, so its 128 bytes are converted back before they are compared
  // with the stored text.
  EXPECT_EQ(Ucs2BeToAnsi(std::string_view(reinterpret_cast<char*>(&img[17 * 2048 + 318]), 128)),
            "ACME \xc3\xa9"
            "ditions");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&img[17 * 2048 + 8]), 5), "LINUX");
  std::string d = test::Capture("isoinfo -d -J -i " + test::Quote(dir / "t.iso"));
  EXPECT_NE(d.find("Publisher id: ACME"), std::string::npos) << d;
}

}  // namespace
}  // namespace dravo
