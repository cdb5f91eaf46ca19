// Writes the hostile image corpus into a folder: hand-made images that
// once hung, crashed, exhausted memory or lost entries. Each is a few
// sectors beyond the 32 KB system area.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/mini_iso.h"

namespace {

using dravo::test::Bytes;
using dravo::test::MiniIso;
using dravo::test::RecordFields;

RecordFields File(const std::string& id, uint32_t extent, uint32_t length) {
  return RecordFields{id, extent, length, false};
}
RecordFields Dir(const std::string& id, uint32_t extent, uint32_t length = 2048) {
  return RecordFields{id, extent, length, true};
}

// Directories pointing back at the root and at themselves.
MiniIso Cycle() {
  MiniIso iso;
  const uint32_t data = iso.AddData("payload");
  const uint32_t root = iso.NewSector();
  const uint32_t sub = iso.NewSector();
  iso.WriteDirectory(sub, {Dir("UP", root), Dir("SELF", sub), File("F.TXT;1", data, 7)}, root);
  iso.WriteDirectory(root, {Dir("SUB", sub), Dir("ROOT", root), File("A.TXT;1", data, 7)}, root);
  iso.SetRoot(root, 2048);
  return iso;
}

// Each level's directory referenced 40 times by the level above: 40^8
// entries if every reference were followed.
MiniIso SharedLevels() {
  return dravo::test::SharedLevelsIso(8, 40);
}

// Directories and files whose extents lie past the end, one file whose
// data the image holds only in part, and the good entries around them.
MiniIso FarExtents() {
  MiniIso iso;
  const uint32_t good = iso.AddData("good");
  const uint32_t root = iso.NewSector();
  const uint32_t cut = iso.AddData(std::string(140000, 'c'));
  iso.WriteDirectory(root,
                     {File("A.TXT;1", good, 4), Dir("FAR", 200000, 0xFFFFF800),
                      File("HUGE.BIN;1", 400, 0xFFFFFFFF), File("CUT.BIN;1", cut, 400000),
                      File("Z.TXT;1", good, 4)},
                     root);
  iso.SetRoot(root, 2048);
  return iso;
}

// Records no mastering tool writes, and names that are no safe path
// component (empty, "..", "A/B", an embedded NUL).
MiniIso BadRecords() {
  MiniIso iso;
  const uint32_t data = iso.AddData("x");
  const uint32_t root = iso.NewSector();
  const uint32_t sub = iso.AddDirectory({File("IN.TXT;1", data, 1)}, root);
  RecordFields long_id = File("LONGID;1", data, 1);
  long_id.id_length = 200;
  RecordFields short_rec = File("S", data, 1);
  short_rec.record_length = 20;
  iso.WriteDirectory(
      root,
      {long_id, short_rec, File("OK.TXT;1", data, 1), File(std::string("A\0B", 3), data, 1),
       File("..", data, 1), File("A/B", data, 1), File(";1", data, 1), Dir("..", sub),
       Dir("../../ESCAPE", sub), File("LAST.TXT;1", data, 1)},
      root);
  iso.SetRoot(root, 2048);
  return iso;
}

// The root claims 4 GiB; the script makes the file that long (sparse).
MiniIso ClaimedSize() {
  MiniIso iso;
  const uint32_t data = iso.AddData("q");
  const uint32_t root = iso.NewSector();
  iso.WriteDirectory(root, {File("Q.TXT;1", data, 1)}, root);
  iso.SetRoot(root, 0xFFFFF800);
  return iso;
}

// Nested past the depth the loader keeps.
MiniIso Deep() {
  return dravo::test::NestedIso(1100);
}

// A boot record whose catalog runs its sections past the block (a count
// of 65535, headers that never end), an entry past the end of the file, a
// no-emulation image no file holds, and a system area with an MBR
// partition past the file and a GPT asking for 2^32-1 entries.
MiniIso HostileBoot() {
  MiniIso iso;
  Bytes& b = iso.bytes();
  const uint32_t terminator = iso.NewSector();  // 18: the set is 16-18
  std::copy(b.begin() + 17 * 2048, b.begin() + 18 * 2048, b.begin() + terminator * 2048);
  const uint32_t catalog = iso.NewSector();
  const uint32_t hidden = iso.AddData(std::string(3000, 'h'));
  const uint32_t data = iso.AddData("boot");
  const uint32_t root = iso.NewSector();
  iso.WriteDirectory(root, {File("A.TXT;1", data, 4)}, root);
  iso.SetRoot(root, 2048);
  uint8_t* record = &b[17 * 2048];
  std::fill(record, record + 2048, 0);
  record[0] = 0;
  std::memcpy(record + 1, "CD001", 5);
  record[6] = 1;
  std::memcpy(record + 7, "EL TORITO SPECIFICATION", 23);
  auto le32 = [](uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  };
  le32(record + 71, catalog);
  uint8_t* c = &b[catalog * 2048];
  c[0] = 1;
  c[30] = 0x55;
  c[31] = 0xAA;
  c[32] = 0x88;          // initial entry: no emulation, no file
  c[38] = 4;             // sector count
  le32(c + 40, hidden);  // load RBA
  for (size_t at = 64; at + 32 <= 2048; at += 64) {
    c[at] = 0x90;  // a header that is never the last
    c[at + 1] = 0xEF;
    c[at + 2] = 0xFF;  // 65535 entries
    c[at + 3] = 0xFF;
    c[at + 32] = 0x88;
    c[at + 33] = 0x20;               // extension records follow: none do
    le32(c + at + 40, 0xFFFFFF00u);  // past the end
  }
  b[510] = 0x55;
  b[511] = 0xAA;
  b[446 + 4] = 0x83;
  le32(&b[446 + 8], hidden * 4);
  le32(&b[446 + 12], 0x7FFFFFFF);  // far past the file
  std::memcpy(&b[512], "EFI PART", 8);
  le32(&b[512 + 12], 92);
  b[512 + 24] = 1;
  le32(&b[512 + 72], 2);
  le32(&b[512 + 80], 0xFFFFFFFFu);  // entries
  le32(&b[512 + 84], 128);
  return iso;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_hostile FOLDER\n");
    return 64;
  }
  const std::string dir = argv[1];
  Cycle().Save(dir + "/cycle.iso");
  SharedLevels().Save(dir + "/shared-levels.iso");
  FarExtents().Save(dir + "/far-extents.iso");
  BadRecords().Save(dir + "/bad-records.iso");
  ClaimedSize().Save(dir + "/claimed-4g.iso");
  Deep().Save(dir + "/deep.iso");
  HostileBoot().Save(dir + "/hostile-boot.iso");
  return 0;
}
