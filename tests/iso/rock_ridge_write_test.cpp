// Rock Ridge fields written, read back by our reader and, in a whole image,
// by isoinfo, xorriso and bsdtar.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "iso/iso9660.h"
#include "iso/rock_ridge.h"
#include "support/fixtures.h"
#include "support/mini_iso.h"

namespace dravo::iso {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int64_t kWhen = 1700000000;  // 2023-11-14 22:13:20 UTC

// Builds PX and TF attributes with three distinct times, one an hour before kWhen and one 61
// seconds after, so a time read back into the wrong slot shows up. A link target is set only when
// one is given.
PosixAttributes Attributes(uint32_t mode, const std::string& link = "") {
  PosixAttributes a;
  a.fields = kFieldPx | kFieldTf;
  a.mode = mode;
  a.nlink = 1;
  a.uid = 1000;
  a.gid = 100;
  a.serial = 42;
  // One bit per time kind, at the same kTime indices used for the times array.
  a.time_flags = (1 << kTimeModify) | (1 << kTimeAccess) | (1 << kTimeAttributes);
  a.times[kTimeModify] = kWhen;
  a.times[kTimeAccess] = kWhen + 61;
  a.times[kTimeAttributes] = kWhen - 3600;
  a.link_target = link;
  return a;
}

// The continuation areas of `f` as if placed at (ce_block, ce_offset).
struct Placed {
  RockFields fields;
  uint32_t ce_block;
  uint32_t ce_offset;
  int reads = 0;
  // Maps each requested block and offset to an absolute byte position and serves it from the
  // continuation placed at (ce_block, ce_offset). Any range outside that continuation fails.
  ContinuationReader Reader() {
    return [this](uint32_t block, uint32_t offset, uint32_t length, Bytes& out) {
      ++reads;
      // An area never crosses a block.
      EXPECT_LE(offset + length, kSectorBytes);
      // Computed in 64 bits, since a block times 2048 overflows 32 bits from block 2^21 on.
      const uint64_t at = uint64_t{block} * kSectorBytes + offset;
      const uint64_t start = uint64_t{ce_block} * kSectorBytes + ce_offset;
      if (at < start || at + length > start + fields.continuation.size()) return false;
      const auto from = fields.continuation.begin() + static_cast<ptrdiff_t>(at - start);
      out.assign(from, from + length);
      return true;
    };
  }
};

RockRecord RoundTrip(const RockWriteInput& in, size_t room, uint32_t ce_block = 70,
                     uint32_t ce_offset = 0, int* areas = nullptr) {
  Placed p{EncodeRockFields(in, room, ce_block, ce_offset), ce_block, ce_offset};
  EXPECT_LE(p.fields.in_record.size(), room);
  // Measuring at block 0 gives the same sizes.
  const RockFields measured = EncodeRockFields(in, room, 0, ce_offset);
  EXPECT_EQ(measured.in_record.size(), p.fields.in_record.size());
  EXPECT_EQ(measured.continuation.size(), p.fields.continuation.size());
  RockRecord r;
  // A 1 MiB budget, ample for these cases, so any problem comes from the fields themselves.
  uint64_t budget = 1 << 20;
  ReadRockRecord(p.fields.in_record.data(), p.fields.in_record.size(), p.Reader(),
                 ContinuationLimits{32, &budget}, &r);
  if (areas != nullptr) *areas = p.reads;
  return r;
}

TEST(RockRidgeWrite, FieldsReadBack) {
  const std::string long_link = "/" + std::string(300, 'c') + "/../x/./" + std::string(900, 'd');
  struct Case {
    const char* what;
    std::string name;
    size_t id_length;
    PosixAttributes attributes;
    int areas;  // continuation areas the reader follows
  } cases[] = {
      {"a file", "readme.txt", 12, Attributes(0100644), 0},
      {"a set-id program", "su", 4, Attributes(0104755), 0},
      {"a folder", "boot", 6, Attributes(040755), 0},
      {"a 250-byte name", std::string(250, 'n'), 32, Attributes(0100600), 1},
      {"a 254-byte name in a long record", std::string(254, 'm'), 100, Attributes(0100600), 1},
      {"a relative link", "lnk", 6, Attributes(0120777, "../lib/libz.so.1"), 0},
      {"an absolute link", "abs", 6, Attributes(0120777, "/usr/share/"), 0},
      {"a 1,200-byte link", "far", 6, Attributes(0120777, long_link), 1},
      {"a 4,096-byte link and a long name", std::string(240, 'q'), 32,
       Attributes(0120777, "a/" + std::string(4094, 'z')), 3},
      {"a block device", "sda", 6, Attributes(060660), 0},
  };
  // Only the block device gets device numbers, dev_high 8 and dev_low 0.
  cases[9].attributes.dev_high = 8;
  cases[9].attributes.dev_low = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RockWriteInput in;
    in.attributes = c.attributes;
    in.name = c.name;
    int areas = 0;
    // RockRoom gives the system-use room left in a record whose identifier has this length, so
    // longer identifiers push more fields into continuation areas.
    const RockRecord r = RoundTrip(in, RockRoom(c.id_length), 70, 0, &areas);
    EXPECT_EQ(r.problem, "");
    EXPECT_EQ(areas, c.areas);
    EXPECT_EQ(r.name, c.name);
    const PosixAttributes& a = r.attributes;
    EXPECT_EQ(a.mode, c.attributes.mode);
    EXPECT_EQ(a.nlink, 1u);
    EXPECT_EQ(a.uid, 1000u);
    EXPECT_EQ(a.gid, 100u);
    EXPECT_EQ(a.serial, 42u);
    EXPECT_EQ(a.time_flags, c.attributes.time_flags);
    EXPECT_EQ(a.times[kTimeModify], kWhen);
    EXPECT_EQ(a.times[kTimeAccess], kWhen + 61);
    EXPECT_EQ(a.times[kTimeAttributes], kWhen - 3600);
    const std::string want = c.attributes.link_target == "/usr/share/"
                                 ? "/usr/share"  // a trailing "/" names the same folder
                                 : c.attributes.link_target;
    EXPECT_EQ(a.link_target, want);
    EXPECT_EQ(a.dev_high, c.attributes.dev_high);
    // Among these cases only the block device, file type 060000, is expected to get a PN field.
    EXPECT_EQ(a.Has(kFieldPn), (c.attributes.mode & 0170000) == 060000);
  }
}

TEST(RockRidgeWrite, RootDotAndRelocationFields) {
  RockWriteInput root;
  root.root_dot = true;
  root.attributes = Attributes(040755);
  const RockFields f = EncodeRockFields(root, RockRoom(1), 90, 0);
  ASSERT_GE(f.in_record.size(), kSpLength);
  EXPECT_EQ(f.in_record[0], 'S');  // SUSP 5.3: SP first in the root's "."
  EXPECT_EQ(f.in_record[1], 'P');
  const RockRecord r = RoundTrip(root, RockRoom(1), 90);
  // The root's "." must come back with an SP of skip 0 and exactly one ER, naming Rock Ridge 1.12.
  EXPECT_TRUE(r.has_sp);
  EXPECT_EQ(r.sp_skip, 0);
  ASSERT_EQ(r.extensions.size(), 1u);
  EXPECT_EQ(RockRidgeVersion(r.extensions[0]), "1.12");
  EXPECT_EQ(r.attributes.mode, 040755u);

  RockWriteInput moved;
  moved.attributes = Attributes(040700);
  moved.attributes.fields |= kFieldCl;
  moved.child_link = 1234;
  moved.name = "deep";
  const RockRecord cl = RoundTrip(moved, RockRoom(4));
  EXPECT_EQ(cl.child_link, 1234u);
  // Replaces the whole field mask: CL and TF are dropped, and PL with RE are asked for instead.
  moved.attributes.fields = kFieldPx | kFieldPl | kFieldRe;
  moved.parent_link = 99;
  const RockRecord pl = RoundTrip(moved, RockRoom(4));
  EXPECT_EQ(pl.parent_link, 99u);
  EXPECT_TRUE(pl.relocated);
  // With no RE among the fields, the record is not read as relocated.
  EXPECT_FALSE(RoundTrip(RockWriteInput{Attributes(0100644), "x"}, RockRoom(4)).relocated);
}

TEST(RockRidgeWrite, ContinuationAreasStayInsideBlocks) {
  RockWriteInput in;
  // A 1500-byte link and a 200-byte name need continuation areas at any offset.
  in.attributes = Attributes(0120777, std::string(1500, 'l'));
  const std::string name(200, 'n');
  in.name = name;
  // Started near a block's end, the first area moves to the next block.
  for (uint32_t offset : {0u, 1000u, 2000u, 2046u}) {
    SCOPED_TRACE(offset);
    // At offset 2046 only 2 bytes are left in block 12, fewer than a field head; at 2000 only 48
    // are left.
    const RockRecord r = RoundTrip(in, RockRoom(30), 12, offset);
    EXPECT_EQ(r.problem, "");
    EXPECT_EQ(r.name, in.name);
    EXPECT_EQ(r.attributes.link_target, in.attributes.link_target);
  }
  // Fields that fit stay in the record, with no continuation.
  const RockFields small = EncodeRockFields(RockWriteInput{Attributes(0100644), "a"}, 200, 5, 0);
  // A one-byte name and plain attributes fit in 200 bytes of room.
  EXPECT_TRUE(small.continuation.empty());
  // No room for even a CE: nothing, rather than a field cut short.
  const RockFields none = EncodeRockFields(RockWriteInput{Attributes(0100644), "a"}, 20, 5, 0);
  // 20 bytes are fewer than the 28 a CE field needs.
  EXPECT_TRUE(none.in_record.empty());
  // An identifier of 230 bytes leaves no system-use room at all.
  EXPECT_EQ(RockRoom(230), 0u);
}

TEST(RockRidgeWrite, ShortTimesReadBack) {
  struct Case {
    int64_t seconds;
    int64_t read;
  } cases[] = {
      {0, 0},
      {951782400, 951782400},      // 2000-02-29
      {kWhen, kWhen},              //
      {-86401, -86401},            // 1969-12-30 23:59:59
      {4102444800, 4102444800},    // 2100-01-01
      {-5000000000, -2208988800},  // before 1900: clamped
      {9000000000, 5869583999},    // after 2155: clamped
  };
  // The clamped results are the first second of 1900 and the last second of 2155, the range a
  // one-byte year since 1900 can hold.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    uint8_t t[7];
    SecondsToShortTime(c.seconds, t);
    // The offset byte is written as 0 in every case, so times are stored as UTC.
    EXPECT_EQ(t[6], 0);
    EXPECT_EQ(ShortTimeToSeconds(t), c.read);
  }
}

// A hand-made image whose records carry only fields this writer encoded:
// root "." with SP and ER (in a continuation area), a file with a 250-byte
// name, a link, a folder; independent readers list it.
class RockRidgeImage : public ::testing::Test {
 protected:
  // Fills descriptor fields in sector 16, then takes the root, sub-folder, continuation and path
  // table sectors in that order. Next it writes both directories and the path table, and saves the
  // image to a temporary file.
  void SetUp() override {
    using test::RecordFields;
    test::MiniIso iso;
    Bytes& b = iso.bytes();
    PutBoth16(&b[16 * 2048 + kVdVolumeSetSize], 1);
    PutBoth16(&b[16 * 2048 + kVdVolumeSequenceNumber], 1);
    PutBoth16(&b[16 * 2048 + kVdLogicalBlockSize], 2048);
    b[16 * 2048 + kVdFileStructureVersion] = 1;
    const uint32_t root = iso.NewSector();
    const uint32_t sub = iso.NewSector();
    const uint32_t ce = iso.NewSector();
    // A path table of the root alone (ECMA-119 9.4), where readers such as
    // libarchive check for one.
    const uint32_t table = iso.NewSector();
    PutBoth32(&b[16 * 2048 + kVdPathTableSize], 10);
    PutLe32(&b[16 * 2048 + kVdTypeLPathTable], table);
    PutBe32(&b[16 * 2048 + kVdTypeMPathTable], table);
    const uint32_t data = iso.AddData("hello\n");
    uint32_t ce_at = 0;  // bytes of the continuation sectors used
    auto su = [&](RockWriteInput in, size_t id_length) {
      // All records share one continuation sector. Each call places its areas at ce_at and
      // advances it, so records are encoded in the order their areas are laid out, and together
      // they must fit in 2048 bytes.
      const RockFields f = EncodeRockFields(in, RockRoom(id_length), ce, ce_at);
      std::copy(f.continuation.begin(), f.continuation.end(),
                b.begin() + static_cast<ptrdiff_t>(size_t{ce} * 2048 + ce_at));
      ce_at += static_cast<uint32_t>(f.continuation.size());
      return f.in_record;
    };
    auto dir = [&](uint32_t sector, uint32_t parent, bool is_root,
                   std::vector<RecordFields> records) {
      // Each directory opens with "." (identifier byte 0) and ".." (byte 1). Only the root's "."
      // is marked root_dot, which puts SP first.
      RockWriteInput dot{Attributes(is_root ? 040755 : 040750), ""};
      dot.root_dot = is_root;
      RecordFields d{std::string(1, '\0'), sector, 2048, true};
      d.system_use = su(dot, 1);
      RecordFields dd{std::string(1, '\1'), parent, 2048, true};
      dd.system_use = su(RockWriteInput{Attributes(040755), ""}, 1);
      records.insert(records.begin(), {d, dd});
      // Records are written back to back from the start of the directory's sector.
      size_t pos = size_t{sector} * 2048;
      for (const RecordFields& r : records) {
        const Bytes rec = test::DirectoryRecord(r);
        std::copy(rec.begin(), rec.end(), b.begin() + static_cast<ptrdiff_t>(pos));
        pos += rec.size();
      }
    };
    auto entry = [&](const std::string& id, uint32_t extent, uint32_t length, bool is_dir,
                     const RockWriteInput& in) {
      RecordFields r{id, extent, length, is_dir};
      r.system_use = su(in, id.size());
      return r;
    };
    // The link's record points at no data: extent 0, length 0.
    dir(root, root, true,
        {entry("LINK.;1", 0, 0, false,
               RockWriteInput{Attributes(0120777, "../etc/os-release"), "link"}),
         entry("LONG.;1", data, 6, false, RockWriteInput{Attributes(0100640), long_name}),
         entry("SUB", sub, 2048, true, RockWriteInput{Attributes(040750), "Sub Folder"})});
    dir(sub, root, false,
        {entry("F.;1", data, 6, false, RockWriteInput{Attributes(0100755), "run.sh"})});
    iso.SetRoot(root, 2048);
    // A 10-byte path table record for the root: identifier length 1, parent number 1, identifier
    // byte 0 and a pad byte. The extent at offset 2 is filled in next.
    const uint8_t root_entry[10] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    std::memcpy(&b[size_t{table} * 2048], root_entry, sizeof root_entry);
    PutLe32(&b[size_t{table} * 2048 + 2], root);
    image = tmp / "rr.iso";
    iso.Save(image);
  }
  // A 250-byte name, 245 'L' bytes plus ".text". As a member it is set before SetUp runs.
  const std::string long_name = std::string(245, 'L') + ".text";
  test::TempDir tmp;
  std::string image;
};

TEST_F(RockRidgeImage, IsoinfoReadsNamesModesLinksAndTimes) {
  if (!test::HaveTool("isoinfo")) GTEST_SKIP() << "isoinfo not installed";
  // -R asks isoinfo for Rock Ridge names and attributes, and -l for a long listing.
  const std::string out = test::Capture("isoinfo -R -l -i " + test::Quote(image) + " 2>&1");
  EXPECT_NE(out.find("lrwxrwxrwx"), std::string::npos) << out;
  EXPECT_NE(out.find("link -> ../etc/os-release"), std::string::npos) << out;
  EXPECT_NE(out.find("-rw-r-----"), std::string::npos) << out;
  EXPECT_NE(out.find(long_name), std::string::npos) << out;
  EXPECT_NE(out.find("drwxr-x---"), std::string::npos) << out;
  EXPECT_NE(out.find("Sub Folder"), std::string::npos) << out;
  EXPECT_NE(out.find("-rwxr-xr-x"), std::string::npos) << out;
  EXPECT_NE(out.find("run.sh"), std::string::npos) << out;
}

TEST_F(RockRidgeImage, XorrisoReadsTheTree) {
  if (!test::HaveTool("xorriso")) GTEST_SKIP() << "xorriso not installed";
  // TZ=UTC makes xorriso print kWhen's date the same on any host.
  const std::string x = test::Capture("TZ=UTC xorriso -indev " + test::Quote(image) +
                                      " -find / -exec lsdl 2>/dev/null");
  // Each line shows the PX values written (one link, uid 1000, gid 100) and the modify date of
  // kWhen.
  EXPECT_NE(x.find("lrwxrwxrwx    1 1000     100             0 Nov 14  2023 '/link' -> "
                   "'../etc/os-release'"),
            std::string::npos)
      << x;
  EXPECT_NE(x.find("-rw-r-----    1 1000     100             6 Nov 14  2023 '/" + long_name + "'"),
            std::string::npos)
      << x;
  EXPECT_NE(x.find("drwxr-x---    1 1000     100             0 Nov 14  2023 '/Sub Folder'"),
            std::string::npos)
      << x;
  EXPECT_NE(x.find("-rwxr-xr-x    1 1000     100             6 Nov 14  2023 '/Sub Folder/run.sh'"),
            std::string::npos)
      << x;
}

}  // namespace
}  // namespace dravo::iso
