// Writes the hostile image corpus into a folder: hand-made images that
// once hung, crashed, exhausted memory or lost entries. Each is a few
// sectors beyond the 32 KB system area.
#include <cstdio>
#include <string>
#include <vector>

#include "support/mini_iso.h"

namespace {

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

// Files recorded in sections (the multi-extent flag): one good, and
// chains that never end, change name, point past the end, add up to more
// than an image holds or, with `many` past 4096, have more sections than
// are kept.
MiniIso MultiExtent(int many) {
  MiniIso iso;
  const uint32_t data = iso.AddData(std::string(4096, 'm'));
  const uint32_t root = iso.NewSector();
  const uint32_t kRootSectors = 2 + static_cast<uint32_t>(many) * 40 / 2048;
  for (uint32_t i = 1; i < kRootSectors; ++i) iso.NewSector();
  auto part = [](const std::string& id, uint32_t extent, uint32_t length, bool more) {
    RecordFields r = File(id, extent, length);
    r.flags = more ? 0x80 : 0;
    return r;
  };
  std::vector<RecordFields> records = {
      part("GOOD.BIN;1", data + 1, 2048, true),   part("GOOD.BIN;1", data, 5, false),
      part("BROKEN.BIN;1", data, 2048, true),     part("OTHER.TXT;1", data, 3, false),
      part("FAR.BIN;1", data, 2048, true),        part("FAR.BIN;1", 0xFFFFF000, 0xFFFFF800, false),
      part("HUGE.BIN;1", data, 0xFFFFF800, true), part("HUGE.BIN;1", data, 0xFFFFF800, true),
      part("HUGE.BIN;1", data, 0xFFFFF800, true), part("HUGE.BIN;1", data, 0xFFFFF800, false)};
  for (int i = 0; i < many; ++i) records.push_back(part("MANY;1", data, 0, true));
  records.push_back(part("MANY;1", data, 1, false));
  records.push_back(part("ENDLESS.BIN;1", data, 2048, true));
  iso.WriteDirectory(root, records, root, kRootSectors);
  iso.SetRoot(root, kRootSectors * 2048);
  return iso;
}

// Nested past the depth the loader keeps.
MiniIso Deep() {
  return dravo::test::NestedIso(1100);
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
  MultiExtent(4200).Save(dir + "/multi-extent.iso");
  MultiExtent(3).Save(dir + "/multi-extent-small.iso");
  return 0;
}
