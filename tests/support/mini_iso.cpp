/*
 * Writes ISO 9660 images byte by byte into a vector of 2048-byte sectors. The constructor lays out
 * the system area, primary descriptor and terminator, and NewSector appends zeroed sectors while
 * keeping the descriptor's volume space size current. DirectoryRecord encodes one record from
 * RecordFields, with optional overrides that let a record contradict itself. WriteDirectory packs
 * ".", ".." and the given records into an extent. Callers allocate every sector first, write the
 * directories that point at those sectors, and call SetRoot last. The free functions build fixed
 * shapes (chains, shared levels, an extent past the image's end) or patch images made by other
 * tools.
 */
#include "support/mini_iso.h"

#include <algorithm>
#include <cstring>

namespace dravo::test {

namespace {
void Le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Both-endian field: little-endian in the first four bytes, big-endian in the next four.
void Both32(uint8_t* p, uint32_t v) {
  Le32(p, v);
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
}  // namespace

Bytes DirectoryRecord(const RecordFields& s) {
  // A record has 33 fixed bytes plus the identifier, and a pad byte follows an odd-length
  // identifier; for example "README.TXT;1" gives 45, rounded up to 46, where the System Use field
  // starts.
  size_t natural = 33 + s.id.size();
  if (natural & 1) ++natural;
  const size_t use_at = natural;
  natural += s.system_use.size();
  if (natural & 1) ++natural;  // ECMA-119 9.1.13: records are of even length
  // The buffer is at least the natural size so every field fits, then it is cut to `len`;
  // record_length 10 writes a length byte of 10 and keeps only the first 10 bytes.
  const size_t len = s.record_length >= 0 ? static_cast<size_t>(s.record_length) : natural;
  Bytes r(std::max(len, natural), 0);
  r[0] = static_cast<uint8_t>(len);
  Both32(&r[2], s.extent);
  Both32(&r[10], s.length);
  std::memcpy(&r[18], s.time, 6);
  r[24] = s.gmt_offset;
  r[25] = static_cast<uint8_t>((s.directory ? 2 : 0) | s.flags);
  r[28] = 1;
  r[30] = 1;
  // With id_length set, the length byte can disagree with the identifier bytes actually written.
  r[32] = static_cast<uint8_t>(s.id_length >= 0 ? s.id_length : static_cast<int>(s.id.size()));
  std::memcpy(&r[33], s.id.data(), s.id.size());
  if (!s.system_use.empty()) std::memcpy(&r[use_at], s.system_use.data(), s.system_use.size());
  r.resize(len);
  return r;
}

// The volume identifier at offset 40 is space-padded; the volume space size stays zero until the
// first NewSector.
MiniIso::MiniIso() : image_(18 * 2048, 0) {
  uint8_t* pvd = &image_[16 * 2048];
  pvd[0] = 1;
  std::memcpy(pvd + 1, "CD001", 5);
  pvd[6] = 1;
  std::memset(pvd + 40, ' ', 32);
  std::memcpy(pvd + 40, "MINI", 4);
  uint8_t* term = &image_[17 * 2048];
  term[0] = 255;
  std::memcpy(term + 1, "CD001", 5);
  term[6] = 1;
}

uint32_t MiniIso::NewSector() {
  image_.resize(image_.size() + 2048, 0);
  // The new sector's number is the new count minus one: the first call returns 18 and records a
  // size of 19 sectors.
  const auto n = static_cast<uint32_t>(image_.size() / 2048 - 1);
  Both32(&image_[16 * 2048 + 80], n + 1);  // volume space size
  return n;
}

void MiniIso::WriteDirectory(uint32_t sector, const std::vector<RecordFields>& records,
                             uint32_t parent, uint32_t sectors) {
  std::vector<RecordFields> all;
  // "." gives the whole extent's length and ".." a fixed 2048; parent 0 makes ".." point at the
  // directory itself.
  RecordFields dot{std::string(1, '\0'), sector, sectors * 2048, true};
  RecordFields dotdot{std::string(1, '\1'), parent ? parent : sector, 2048, true};
  all.push_back(dot);
  all.push_back(dotdot);
  all.insert(all.end(), records.begin(), records.end());
  size_t pos = size_t{sector} * 2048;
  const size_t end = pos + size_t{sectors} * 2048;
  for (const RecordFields& fields : all) {
    Bytes r = DirectoryRecord(fields);
    // A record that would straddle a sector moves to the next sector: at pos 2000 a 100-byte
    // record would end at 2099, so it starts at 2048 instead.
    if (pos / 2048 != (pos + r.size() - 1) / 2048) pos = (pos / 2048 + 1) * 2048;
    // The first record that does not fit in the extent ends the loop, so it and every later record
    // are dropped.
    if (pos + r.size() > end) break;
    std::memcpy(&image_[pos], r.data(), r.size());
    pos += r.size();
  }
}

uint32_t MiniIso::AddDirectory(const std::vector<RecordFields>& records, uint32_t parent,
                               uint32_t sectors) {
  uint32_t first = NewSector();
  // The extra sectors follow the first one directly because NewSector only appends.
  for (uint32_t i = 1; i < sectors; ++i) NewSector();
  WriteDirectory(first, records, parent, sectors);
  return first;
}

uint32_t MiniIso::AddData(const std::string& data) {
  uint32_t first = 0;
  // The loop runs at least once, so empty data still gets one zeroed sector; 3000 bytes take two
  // sectors holding 2048 and 952 bytes.
  for (size_t done = 0; done < data.size() || first == 0; done += 2048) {
    uint32_t s = NewSector();
    if (first == 0) first = s;
    std::memcpy(&image_[size_t{s} * 2048], data.data() + done,
                std::min<size_t>(2048, data.size() - done));
    if (data.size() <= done + 2048) break;
  }
  return first;
}

void MiniIso::SetRoot(uint32_t extent, uint32_t length) {
  RecordFields root{std::string(1, '\0'), extent, length, true};
  Bytes r = DirectoryRecord(root);
  // A root record with a 1-byte identifier is exactly 34 bytes, which is the size of the slot in
  // the descriptor.
  std::memcpy(&image_[16 * 2048 + 156], r.data(), 34);
}

MiniIso NestedIso(size_t levels) {
  MiniIso iso;
  std::vector<uint32_t> sectors;
  // All sectors are allocated first so that each level can reference the next level before that
  // level is written.
  for (size_t i = 0; i <= levels; ++i) sectors.push_back(iso.NewSector());
  for (size_t i = 0; i <= levels; ++i) {
    std::vector<RecordFields> children;
    if (i < levels) children.push_back(RecordFields{"D", sectors[i + 1], 2048, true});
    iso.WriteDirectory(sectors[i], children, i ? sectors[i - 1] : sectors[0]);
  }
  iso.SetRoot(sectors[0], 2048);
  return iso;
}

MiniIso SharedLevelsIso(int levels, int fan) {
  MiniIso iso;
  std::vector<uint32_t> sectors;
  for (int i = 0; i <= levels; ++i) sectors.push_back(iso.NewSector());
  for (int i = 0; i <= levels; ++i) {
    std::vector<RecordFields> children;
    // The deepest level gets no children; every one of the `fan` records points at the same
    // next-level sector, and every ".." points at the root.
    for (int k = 0; i < levels && k < fan; ++k)
      children.push_back(RecordFields{"D" + std::to_string(k), sectors[i + 1], 2048, true});
    iso.WriteDirectory(sectors[i], children, sectors[0]);
  }
  iso.SetRoot(sectors[0], 2048);
  return iso;
}

Bytes SaveCutIso(const std::string& path) {
  MiniIso cut;
  const uint32_t data = cut.AddData("z");
  const uint32_t root = cut.NewSector();
  cut.WriteDirectory(
      root, {RecordFields{"FAR", 900000, 2048, true}, RecordFields{"OK.TXT;1", data, 1, false}},
      root);
  cut.SetRoot(root, 2048);
  cut.Save(path);
  return cut.bytes();
}

size_t FindRecord(const Bytes& image, const std::string& id) {
  // The scan moves byte by byte from sector 18 and returns the first offset whose identifier
  // length and bytes match and whose length byte is plausible; 0 cannot be a real match, so it
  // means none was found.
  for (size_t at = 18 * 2048; at + 34 < image.size(); ++at)
    if (image[at + 32] == id.size() && std::equal(id.begin(), id.end(), &image[at + 33]) &&
        image[at] >= 34 && image[at] < 255)
      return at;
  return 0;
}

uint32_t Le32(const Bytes& bytes, size_t at) {
  return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
         uint32_t{bytes[at + 3]} << 24;
}

void PutBoth32(Bytes& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    // The little-endian copy fills at..at+3 and the big-endian copy mirrors it from at+7 down to
    // at+4.
    bytes[at + 7 - i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

}  // namespace dravo::test
