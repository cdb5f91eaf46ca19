// SUSP/RRIP fields typed by hand from SUSP 1.12 and RRIP 1.12, read back;
// hostile fields bounded.
#include "iso/rock_ridge.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "iso/iso9660.h"

namespace dravo::iso {
namespace {

using Bytes = std::vector<uint8_t>;

// Lays out a SUSP field: two signature bytes, a one-byte length that counts the 4-byte head plus
// the body, then version 1. Because the length is one byte, a body fits only up to 251 bytes.
Bytes Field(const char* sig, Bytes body) {
  Bytes f{static_cast<uint8_t>(sig[0]), static_cast<uint8_t>(sig[1]),
          static_cast<uint8_t>(4 + body.size()), 1};
  for (uint8_t b : body) f.push_back(b);
  return f;
}

Bytes Both(uint32_t v) {
  Bytes b(8);
  PutBoth32(b.data(), v);
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    for (uint8_t b : p) out.push_back(b);
  return out;
}

Bytes Text(uint8_t flags, const std::string& text) {
  Bytes b{flags};
  for (char c : text) b.push_back(static_cast<uint8_t>(c));
  return b;
}

// A CE body is three both-order values, so each CE built here is 4 + 24 = 28 bytes, the length the
// hostile cases below ask for.
Bytes Ce(uint32_t block, uint32_t offset, uint32_t length) {
  return Field("CE", Cat({Both(block), Both(offset), Both(length)}));
}

// Continuation areas by block, each area at offset 0.
struct Areas {
  std::map<uint32_t, Bytes> blocks;
  // Counts every reader call, so tests can bound how many areas a read follows.
  int reads = 0;
  ContinuationReader Reader() {
    return [this](uint32_t block, uint32_t offset, uint32_t length, Bytes& out) {
      ++reads;
      auto it = blocks.find(block);
      // An unknown block, or a range past the block's stored bytes, makes the read fail.
      if (it == blocks.end() || offset + length > it->second.size()) return false;
      out.assign(it->second.begin() + offset, it->second.begin() + offset + length);
      return true;
    };
  }
};

// Passes an empty ContinuationReader when no areas are given, and ContinuationLimits{32, budget}
// in every case.
RockRecord Read(const Bytes& area, Areas* areas = nullptr, uint64_t* budget = nullptr) {
  RockRecord r;
  ReadRockRecord(area.data(), area.size(), areas ? areas->Reader() : ContinuationReader(),
                 ContinuationLimits{32, budget}, &r);
  return r;
}

TEST(RockRidgeFields, AttributesNamesLinksAndTimes) {
  // PX of RRIP 1.12: mode, links, uid, gid, serial.
  const Bytes px = Field("PX", Cat({Both(0104755), Both(2), Both(1000), Both(100), Both(77)}));
  // TF: modify and access, short form (ECMA-119 9.1.5), +1 hour.
  const Bytes tf = Field("TF", Bytes{0x06, 101, 2, 3, 4, 5, 6, 4, 99, 12, 31, 23, 59, 58, 0});
  const Bytes pn = Field("PN", Cat({Both(0), Both(0x0801)}));
  // A name in two NM fields (CONTINUE), a link in two SL fields.
  const Bytes nm = Cat({Field("NM", Text(1, "afsplitter")), Field("NM", Text(0, ".mod;1"))});
  // ROOT (0x08) gives "/", then "usr", then "lo" with CONTINUE (0x01) joined to "ng" from the next
  // SL. PARENT (0x04) and CURRENT (0x02) follow, giving "/usr/long/../.". The first SL's own flag
  // 1 says the link goes on in the next field.
  const Bytes sl = Cat({Field("SL", Bytes{1, 0x08, 0, 0, 3, 'u', 's', 'r', 0x01, 2, 'l', 'o'}),
                        Field("SL", Bytes{0, 0, 2, 'n', 'g', 0x04, 0, 0x02, 0})});
  const RockRecord r = Read(Cat({px, tf, pn, nm, sl}));
  EXPECT_EQ(r.problem, "");
  const PosixAttributes& a = r.attributes;
  EXPECT_EQ(a.mode, 0104755u);
  EXPECT_EQ(a.nlink, 2u);
  EXPECT_EQ(a.uid, 1000u);
  EXPECT_EQ(a.gid, 100u);
  EXPECT_EQ(a.serial, 77u);
  EXPECT_EQ(a.dev_low, 0x0801u);
  // TF flags 0x06 select modify and access. Each short time is the year since 1900, month, day,
  // hour, minute, second and a GMT offset in 15-minute units, so 4 means +1 hour.
  EXPECT_TRUE(a.HasTime(kTimeModify));
  EXPECT_TRUE(a.HasTime(kTimeAccess));
  EXPECT_FALSE(a.HasTime(kTimeCreation));
  // 981173106 is 2001-02-03 04:05:06 read as UTC. The +1 hour offset makes the instant 3600
  // seconds earlier.
  EXPECT_EQ(a.times[kTimeModify], 981173106 - 3600);  // 2001-02-03 04:05:06 +01:00
  EXPECT_EQ(a.times[kTimeAccess], 946684798);         // 1999-12-31 23:59:58 UTC
  EXPECT_EQ(r.name, "afsplitter.mod;1");
  EXPECT_EQ(a.link_target, "/usr/long/../.");
}

TEST(RockRidgeFields, LongFormTimesAndRelocation) {
  Bytes tf{0x82};  // modify, long form (ECMA-119 8.4.26.1)
  const std::string digits = "2020010203040500";
  tf.insert(tf.end(), digits.begin(), digits.end());
  tf.push_back(0xF8);  // -2 hours
  // CL points the record at block 40, and an RE with an empty body marks it relocated.
  const RockRecord r = Read(Cat({Field("TF", tf), Field("CL", Both(40)), Field("RE", {})}));
  // The digits read as 2020-01-02 03:04:05.00. An offset of -2 hours puts the UTC instant 7200
  // seconds later.
  EXPECT_EQ(r.attributes.times[kTimeModify], 1577934245 + 7200);
  EXPECT_EQ(r.child_link, 40u);
  EXPECT_TRUE(r.relocated);
}

// Reading for names passes over the attributes and reads the rest as a
// whole read does: the name across an NM split by a continuation area,
// CL, RE, and a problem of the name.
TEST(RockRidgeFields, NamesOnlyLeavesTheAttributesUndecoded) {
  const Bytes px = Field("PX", Cat({Both(0100644), Both(1), Both(0), Both(0), Both(9)}));
  const Bytes tf = Field("TF", Bytes{0x02, 101, 2, 3, 4, 5, 6, 0});
  const Bytes sl = Field("SL", Bytes{0, 0, 3, 'a', 'b', 'c'});
  Areas areas;
  areas.blocks[30] = Field("NM", Text(0, "-tail"));
  // The CE at the end leads to block 30, where the NM begun as "head" with CONTINUE ends with
  // "-tail".
  const Bytes area =
      Cat({px, tf, sl, Field("NM", Text(1, "head")), Field("CL", Both(40)), Field("RE", {}),
           Ce(30, 0, static_cast<uint32_t>(areas.blocks[30].size()))});
  RockRecord all;
  RockRecord names;
  ReadRockRecord(area.data(), area.size(), areas.Reader(), ContinuationLimits{}, &all);
  ReadRockRecord(area.data(), area.size(), areas.Reader(), ContinuationLimits{}, &names,
                 RockDecode::kNames);
  EXPECT_EQ(all.name, "head-tail");
  EXPECT_EQ(names.name, all.name);
  EXPECT_EQ(names.child_link, 40u);
  EXPECT_TRUE(names.relocated);
  EXPECT_EQ(names.problem, "");
  // Only NM, CL and RE are recorded as seen. PX, TF and SL are passed over, so mode, time flags
  // and link target keep their defaults.
  EXPECT_EQ(names.attributes.fields, kFieldNm | kFieldCl | kFieldRe);
  EXPECT_EQ(names.attributes.mode, 0u);
  EXPECT_EQ(names.attributes.time_flags, 0u);
  EXPECT_EQ(names.attributes.link_target, "");
  EXPECT_EQ(all.attributes.mode, 0100644u);
  EXPECT_EQ(all.attributes.link_target, "abc");

  const RockRecord dots = [] {
    RockRecord r;
    const Bytes bad = Field("NM", Text(0x02, ""));  // CURRENT: "." is no name
    ReadRockRecord(bad.data(), bad.size(), ContinuationReader(), ContinuationLimits{}, &r,
                   RockDecode::kNames);
    return r;
  }();
  EXPECT_EQ(dots.name, "");
  // A refused name leaves the name empty and sets a problem, in names-only mode as well.
  EXPECT_NE(dots.problem, "");
}

TEST(RockRidgeFields, ContinuationAreasAreFollowedAndBounded) {
  Areas areas;
  areas.blocks[30] = Cat({Field("NM", Text(0, "tail")), Field("ST", {})});
  RockRecord r = Read(Cat({Field("NM", Text(1, "head-")), Ce(30, 0, 12)}), &areas);
  EXPECT_EQ(r.name, "head-tail");

  struct Case {
    const char* what;
    Bytes area;
    std::map<uint32_t, Bytes> blocks;
    uint64_t budget;
  } cases[] = {
      {"a loop", Ce(5, 0, 28), {{5, Ce(5, 0, 28)}}, 1 << 20},
      {"past the image", Ce(900, 0, 28), {}, 1 << 20},
      {"over the budget", Ce(5, 0, 28), {{5, Field("NM", Text(0, "x"))}}, 20},
      {"a huge area", Ce(5, 0, 1u << 30), {}, uint64_t{1} << 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Areas hostile;
    hostile.blocks = c.blocks;
    uint64_t budget = c.budget;
    r = Read(c.area, &hostile, &budget);
    EXPECT_NE(r.problem, "");
    // However the chain is built, the reader is called at most 33 times. In "a loop" block 5
    // points back at itself, and "past the image" names an absent block. "Over the budget" asks
    // for 28 bytes against a budget of 20, and "a huge area" asks for 1 GiB.
    EXPECT_LE(hostile.reads, 33);
  }
}

TEST(RockRidgeFields, UnsafeFieldsAreDropped) {
  // 25 SL fields of one 200-byte component each: 5,025 bytes of target.
  Bytes long_sl;
  // Each SL body is flags byte 1 (CONTINUE), then one component with flags 0 and length 200.
  for (int i = 0; i < 25; ++i) {
    Bytes body{1, 0, 200};
    body.resize(body.size() + 200, 'a');
    long_sl = Cat({long_sl, Field("SL", body)});
  }
  const Bytes link_px = Field("PX", Cat({Both(0120777), Both(1), Both(0), Both(0), Both(0)}));
  struct Case {
    const char* what;
    Bytes area;
  } cases[] = {
      {"a slash", Field("NM", Text(0, "../etc/passwd"))},
      {"a NUL", Field("NM", Text(0, std::string("a\0b", 3)))},
      {"dot", Field("NM", Text(0x02, ""))},
      {"dot dot", Field("NM", Text(0x04, ""))},
      {"dot dot as text", Field("NM", Text(0, ".."))},
      {"a 300-byte name", Cat({Field("NM", Text(1, std::string(200, 'n'))),
                               Field("NM", Text(0, std::string(100, 'n')))})},
      {"a link over 4096 bytes", Cat({link_px, long_sl})},
  };
  // Every case must set a problem, leave no name and keep any link target within kMaxLinkTarget.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RockRecord r = Read(c.area);
    EXPECT_NE(r.problem, "");
    EXPECT_EQ(r.name, "");
    EXPECT_LE(r.attributes.link_target.size(), kMaxLinkTarget);
  }
  // A link whose target was dropped is plain data.
  const RockRecord r = Read(Cat({link_px, long_sl}));
  EXPECT_EQ(r.attributes.mode, 0100777u);
  EXPECT_FALSE(r.attributes.Has(kFieldSl));
}

TEST(RockRidgeFields, ShortAndBrokenFieldsEndTheArea) {
  // A field running past its area, and one shorter than its head.
  const Bytes px = Field("PX", Cat({Both(0100644), Both(1), Both(0), Both(0)}));
  // This PX carries four both-order values and no serial, 4 + 32 = 36 bytes.
  Bytes cut = px;
  // A length of 200 runs past the 36-byte area, so the field is not read.
  cut[2] = 200;
  EXPECT_FALSE(Read(cut).attributes.Has(kFieldPx));
  EXPECT_TRUE(Read(px).attributes.Has(kFieldPx));  // the 36-byte PX of RRIP 1.10
  // A length of 2 is shorter than the 4-byte head, which ends the area before the PX.
  EXPECT_FALSE(Read(Cat({Bytes{'N', 'M', 2, 1}, px})).attributes.Has(kFieldPx));
  // ST ends the area, so the PX after it is not read.
  EXPECT_FALSE(Read(Cat({Field("ST", {}), px})).attributes.Has(kFieldPx));
}

TEST(RockRidgeFields, ExtensionsAndVersions) {
  const std::string id = "IEEE_P1282";
  // ER body: identifier length, descriptor and source lengths of 0, extension version 1, then the
  // identifier.
  Bytes er{static_cast<uint8_t>(id.size()), 0, 0, 1};
  er.insert(er.end(), id.begin(), id.end());
  // SP carries the check bytes 0xBE 0xEF and a skip length of 0. A changed second check byte, as
  // below, means no SP is recognised.
  const RockRecord r = Read(Cat({Field("SP", Bytes{0xBE, 0xEF, 0}), Field("ER", er)}));
  EXPECT_TRUE(r.has_sp);
  ASSERT_EQ(r.extensions.size(), 1u);
  EXPECT_EQ(RockRidgeVersion(r.extensions[0]), "1.12");
  EXPECT_EQ(RockRidgeVersion("RRIP_1991A"), "1.10");
  EXPECT_EQ(RockRidgeVersion("AAIP_0200"), "");
  EXPECT_FALSE(Read(Field("SP", Bytes{0xBE, 0xEE, 0})).has_sp);
}

}  // namespace
}  // namespace dravo::iso
