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

// ---- Rock Ridge (SUSP 1.12, RRIP 1.12) ------------------------------------

using dravo::test::Bytes;

Bytes Susp(const char* sig, const Bytes& body) {
  Bytes f{static_cast<uint8_t>(sig[0]), static_cast<uint8_t>(sig[1]),
          static_cast<uint8_t>(4 + body.size()), 1};
  for (uint8_t b : body) f.push_back(b);
  return f;
}

Bytes Both(uint32_t v) {
  return {static_cast<uint8_t>(v),       static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24),
          static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8),  static_cast<uint8_t>(v)};
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    for (uint8_t b : p) out.push_back(b);
  return out;
}

Bytes Nm(const std::string& name, uint8_t flags = 0) {
  Bytes body{flags};
  for (char c : name) body.push_back(static_cast<uint8_t>(c));
  return Susp("NM", body);
}

Bytes Ce(uint32_t block, uint32_t offset, uint32_t length) {
  return Susp("CE", Join({Both(block), Both(offset), Both(length)}));
}

Bytes Px(uint32_t mode) {
  return Susp("PX", Join({Both(mode), Both(1), Both(0), Both(0), Both(0)}));
}

RecordFields Rock(RecordFields r, Bytes system_use) {
  r.system_use = std::move(system_use);
  return r;
}

// A directory whose "." carries `dot` (the root's SP and ER).
void WriteRockDirectory(MiniIso& iso, uint32_t sector, uint32_t parent, const Bytes& dot,
                        const std::vector<RecordFields>& records) {
  iso.WriteDirectory(sector, records, parent);
  const Bytes first = dravo::test::DirectoryRecord(
      Rock(RecordFields{std::string(1, '\0'), sector, 2048, true}, dot));
  // "." grows: the records after it move up by as much.
  Bytes& image = iso.bytes();
  const size_t at = size_t{sector} * 2048;
  const size_t old_length = image[at];
  Bytes rest(image.begin() + static_cast<long>(at + old_length),
             image.begin() + static_cast<long>(at + 2048 - first.size() + old_length));
  std::copy(first.begin(), first.end(), image.begin() + static_cast<long>(at));
  std::copy(rest.begin(), rest.end(), image.begin() + static_cast<long>(at + first.size()));
}

// Every kind of hostile Rock Ridge field, each on its own entry, beside
// good ones: continuation areas that loop or lie past the image, a link
// target past 4,096 bytes, names with "/", NUL, ".", "..", two entries of
// one name, relocations to a file and to an ancestor, PX claiming a device
// and set-id bits for a file with data, and many records sharing one large
// continuation area.
MiniIso HostileRockRidge() {
  MiniIso iso;
  const uint32_t data = iso.AddData("payload");
  const uint32_t root = iso.NewSector();
  const uint32_t sub = iso.NewSector();
  const uint32_t loop = iso.NewSector();
  // Three sectors of SL fields, each continuing the link: 6,000 bytes.
  const uint32_t links = iso.NewSector();
  iso.NewSector();
  iso.NewSector();
  Bytes sl;
  while (sl.size() + 207 <= 3 * 2048) {
    Bytes body{1, 0, 200};
    body.resize(body.size() + 200, 'l');
    sl = Join({sl, Susp("SL", body)});
  }
  std::copy(sl.begin(), sl.end(), iso.bytes().begin() + long{links} * 2048);
  const Bytes loop_area = Join({Nm("looping", 1), Ce(loop, 0, 40)});
  std::copy(loop_area.begin(), loop_area.end(), iso.bytes().begin() + long{loop} * 2048);

  const std::string rrip = "RRIP_1991A";
  Bytes er{static_cast<uint8_t>(rrip.size()), 0, 0, 1};
  for (char c : rrip) er.push_back(static_cast<uint8_t>(c));
  const Bytes dot = Join({Susp("SP", {0xBE, 0xEF, 0}), Susp("ER", er)});

  std::vector<RecordFields> records = {
      Rock(File("A.TXT;1", data, 7), Nm("good name.txt")),
      Rock(File("B.TXT;1", data, 7), Join({Nm("ce-loop"), Ce(loop, 0, 40)})),
      Rock(File("C.TXT;1", data, 7), Join({Nm("ce-past-end"), Ce(4000000, 0, 100)})),
      Rock(File("D.TXT;1", 0, 0), Join({Px(0120777), Ce(links, 0, 3 * 2048)})),
      Rock(File("E.TXT;1", data, 7), Nm("../../escape")),
      Rock(File("F.TXT;1", data, 7), Nm(std::string("nul\0name", 8))),
      Rock(File("G.TXT;1", data, 7), Nm("", 0x02)),
      Rock(File("H.TXT;1", data, 7), Nm("", 0x04)),
      Rock(File("I.TXT;1", data, 7), Nm("twin")),
      Rock(File("J.TXT;1", data, 7), Nm("twin")),
      Rock(File("K.TXT;1", 0, 0), Join({Nm("cl-to-file"), Susp("CL", Both(data))})),
      Rock(File("L.TXT;1", 0, 0), Join({Nm("cl-to-root"), Susp("CL", Both(root))})),
      Rock(File("M.TXT;1", data, 7), Join({Nm("device"), Px(0020644)})),
      Rock(File("N.TXT;1", data, 7), Join({Nm("setid"), Px(0106777)})),
      Rock(Dir("SUB", sub), Nm("sub")),
  };
  // Records that all read the same 6 KB continuation area.
  for (int i = 0; i < 60; ++i)
    records.push_back(Rock(File("S" + std::to_string(i) + ".TXT;1", 0, 0),
                           Join({Px(0120777), Ce(links, 0, 3 * 2048)})));
  WriteRockDirectory(iso, root, root, dot, records);
  iso.WriteDirectory(sub, {Rock(Dir("UP", root), Join({Nm("up"), Susp("CL", Both(root))}))}, root);
  iso.SetRoot(root, 2048);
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
  HostileRockRidge().Save(dir + "/rock-ridge.iso");
  MultiExtent(4200).Save(dir + "/multi-extent.iso");
  MultiExtent(3).Save(dir + "/multi-extent-small.iso");
  return 0;
}
