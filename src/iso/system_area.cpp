#include "iso/system_area.h"

#include <algorithm>
#include <cstring>

#include "iso/iso9660.h"

namespace dravo::iso {

namespace {

constexpr size_t kMbrTable = 446;
constexpr size_t kGptHeaderAt = 512;
// Apple HFS+ as stored in a GPT entry (mixed-endian GUID 48465300-0000-11AA-AA11-00306543ECAC).
constexpr uint8_t kHfsPlusType[16] = {0x00, 0x53, 0x46, 0x48, 0x00, 0x00, 0xAA, 0x11,
                                      0xAA, 0x11, 0x00, 0x30, 0x65, 0x43, 0xEC, 0xAC};

uint64_t Le64(const uint8_t* p) {
  return uint64_t{GetLe32(p)} | (uint64_t{GetLe32(p + 4)} << 32);
}
void PutLe64(uint8_t* p, uint64_t v) {
  PutLe32(p, static_cast<uint32_t>(v));
  PutLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

// C/H/S of `lba` in a geometry; past 1023 cylinders the largest address.
void PutChs(uint8_t* p, uint64_t lba, unsigned heads, unsigned sectors) {
  uint64_t c = lba / (uint64_t{heads} * sectors);
  unsigned h = static_cast<unsigned>((lba / sectors) % heads);
  unsigned s = static_cast<unsigned>(lba % sectors) + 1;
  if (c > 1023) {
    c = 1023;
    h = heads - 1;
    s = sectors;
  }
  p[0] = static_cast<uint8_t>(h);
  p[1] = static_cast<uint8_t>(s | ((c >> 2) & 0xC0));
  p[2] = static_cast<uint8_t>(c & 0xFF);
}

// The C/H/S geometry the MBR's entries were written with: the one under
// which every entry's start and end C/H/S name its LBAs (common ones
// first: 64/32 of isohybrid, 255/63). None found: heads and sectors 0.
// FE FF FF (or FF FF FF): "past C/H/S", which xorriso writes for entries
// it does not align; it fits any geometry and is kept as it is.
bool ChsPast(const uint8_t* chs) {
  return chs[0] >= 0xFE && chs[1] == 0xFF && chs[2] == 0xFF;
}

bool ChsMatches(const uint8_t* chs, uint64_t lba, unsigned heads, unsigned sectors) {
  if (ChsPast(chs)) return true;
  const uint64_t c = chs[2] | (static_cast<uint64_t>(chs[1] & 0xC0) << 2);
  const unsigned h = chs[0], s = chs[1] & 0x3F;
  if (s == 0 || h >= heads || s > sectors) return false;
  const uint64_t at = (c * heads + h) * sectors + s - 1;
  return at == lba || (c == 1023 && lba >= at);
}

void InferGeometry(const uint8_t* a, SystemArea* sa) {
  auto fits = [&](unsigned heads, unsigned sectors) {
    bool any = false;
    for (size_t i = 0; i < 4; ++i) {
      const uint8_t* e = a + kMbrTable + 16 * i;
      const MbrEntry& m = sa->mbr_entries[i];
      if (m.count == 0) continue;
      any = true;
      if (!ChsMatches(e + 1, m.start, heads, sectors) ||
          !ChsMatches(e + 5, uint64_t{m.start} + m.count - 1, heads, sectors))
        return false;
    }
    return any;
  };
  auto take = [&](unsigned heads, unsigned sectors) {
    for (MbrEntry& m : sa->mbr_entries) {
      m.heads = static_cast<uint8_t>(heads);
      m.sectors = static_cast<uint8_t>(sectors);
    }
  };
  if (fits(64, 32)) return take(64, 32);
  if (fits(255, 63)) return take(255, 63);
  for (unsigned sectors = 63; sectors >= 1; --sectors)
    for (unsigned heads = 255; heads >= 1; --heads)
      if (fits(heads, sectors)) return take(heads, sectors);
}

}  // namespace

uint32_t Crc32(const uint8_t* data, size_t size) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

SystemArea ParseSystemArea(const uint8_t* a) {
  SystemArea sa;
  sa.blank = std::all_of(a, a + kSystemAreaBytes, [](uint8_t b) { return b == 0; });
  if (sa.blank) return sa;
  sa.mbr = a[510] == 0x55 && a[511] == 0xAA;
  if (sa.mbr) {
    for (size_t i = 0; i < 4; ++i) {
      const uint8_t* e = a + kMbrTable + 16 * i;
      MbrEntry& m = sa.mbr_entries[i];
      m.status = e[0];
      m.type = e[4];
      m.start = GetLe32(e + 8);
      m.count = GetLe32(e + 12);
    }
    InferGeometry(a, &sa);
  }
  if (std::memcmp(a + kGptHeaderAt, "EFI PART", 8) == 0) {
    const uint8_t* h = a + kGptHeaderAt;
    GptHeader g;
    g.header_size = GetLe32(h + 12);
    g.current = Le64(h + 24);
    g.backup = Le64(h + 32);
    g.first_usable = Le64(h + 40);
    g.last_usable = Le64(h + 48);
    g.array_lba = Le64(h + 72);
    g.entry_count = GetLe32(h + 80);
    g.entry_size = GetLe32(h + 84);
    // Only an array that lies whole in the system area is followed; a
    // header asking for more (huge counts, odd sizes) stays plain bytes.
    const bool sane =
        g.header_size >= 92 && g.header_size <= 512 && g.current == 1 && g.entry_size >= 128 &&
        g.entry_size <= 4096 && g.entry_size % 8 == 0 && g.array_lba >= 2 &&
        g.array_lba < kSystemAreaSectors &&
        uint64_t{g.entry_count} * g.entry_size <= kSystemAreaBytes - g.array_lba * 512 &&
        g.backup > g.last_usable && g.last_usable >= g.first_usable;
    if (sane) {
      sa.gpt = true;
      sa.gpt_header = g;
      for (uint32_t i = 0; i < g.entry_count; ++i) {
        const uint8_t* e = a + g.array_lba * 512 + size_t{i} * g.entry_size;
        GptEntry entry;
        entry.index = i;
        std::memcpy(entry.type.data(), e, 16);
        if (std::all_of(e, e + 16, [](uint8_t b) { return b == 0; })) continue;
        entry.first = Le64(e + 32);
        entry.last = Le64(e + 40);
        entry.hfs_plus = std::memcmp(e, kHfsPlusType, 16) == 0;
        sa.gpt_entries.push_back(entry);
      }
    } else {
      sa.gpt_unusable = true;
    }
  }
  // Apple partition map: a driver descriptor "ER" (block size BE16 at 2),
  // entries "PM" at each block from the first.
  if (a[0] == 'E' && a[1] == 'R') {
    const uint32_t block = GetBe16(a + 2);
    if (block >= 512 && block <= 4096 && block % 512 == 0 && a[block] == 'P' &&
        a[block + 1] == 'M') {
      sa.apm = true;
      sa.apm_block = block;
      sa.apm_entries = std::min<uint32_t>(GetBe32(a + block + 4),
                                          static_cast<uint32_t>(kSystemAreaBytes / block - 1));
    }
  }
  // SUN disk label (magic DABE at 508), MIPS volume header (0x0BE5A941).
  if (a[508] == 0xDA && a[509] == 0xBE) sa.other.push_back("SUN disk label");
  if (GetBe32(a) == 0x0BE5A941) sa.other.push_back("MIPS volume header");
  return sa;
}

Retargeted RetargetSystemArea(uint8_t* a, const SystemArea& sa, const BoundaryMap& map,
                              uint64_t new_total, bool drop_hfs) {
  Retargeted out;
  if (sa.mbr) {
    for (size_t i = 0; i < 4; ++i) {
      const MbrEntry& m = sa.mbr_entries[i];
      uint8_t* e = a + kMbrTable + 16 * i;
      if (m.type == 0 && m.start == 0 && m.count == 0) continue;
      uint64_t start = 0, end = 0;
      const bool ok = map(m.start, false, &start) && map(uint64_t{m.start} + m.count, true, &end);
      if (m.type == 0xEE) end = std::min(end, new_total);
      if (!ok || end < start || end > UINT32_MAX) {
        out.dropped.push_back("MBR partition " + std::to_string(i + 1));
        std::memset(e, 0, 16);
        continue;
      }
      if (start == m.start && end - start == m.count) continue;
      PutLe32(e + 8, static_cast<uint32_t>(start));
      PutLe32(e + 12, static_cast<uint32_t>(end - start));
      if (m.heads != 0 && m.sectors != 0) {
        if (!ChsPast(e + 1)) PutChs(e + 1, start, m.heads, m.sectors);
        if (!ChsPast(e + 5)) PutChs(e + 5, end > start ? end - 1 : start, m.heads, m.sectors);
      }
    }
  }
  // The GPT array may share blocks with the Apple map: kept aside first.
  std::vector<uint8_t> gpt_array;
  if (sa.gpt) {
    const uint8_t* from = a + sa.gpt_header.array_lba * 512;
    gpt_array.assign(from, from + size_t{sa.gpt_header.entry_count} * sa.gpt_header.entry_size);
  }
  if (sa.apm && drop_hfs) {
    std::memset(a + sa.apm_block, 0, size_t{sa.apm_block} * sa.apm_entries);
    out.dropped.push_back("Apple partition map (HFS+)");
  } else if (sa.apm) {
    // Apple map entries (from the second block on): start block at 8 and
    // block count at 12, big-endian in map blocks; the data count at 84
    // follows the block count when it was the same.
    const uint32_t per_block = sa.apm_block / 512;
    for (uint32_t i = 1; i <= sa.apm_entries; ++i) {
      uint8_t* e = a + size_t{sa.apm_block} * i;
      if (e[0] != 'P' || e[1] != 'M') continue;
      const uint32_t first = GetBe32(e + 8), count = GetBe32(e + 12);
      uint64_t start = 0, end = 0;
      if (!map(uint64_t{first} * per_block, false, &start) ||
          !map((uint64_t{first} + count) * per_block, true, &end) || end < start ||
          start % per_block != 0 || end % per_block != 0 || end / per_block > UINT32_MAX) {
        out.dropped.push_back("Apple partition map entry " + std::to_string(i));
        continue;
      }
      const auto new_count = static_cast<uint32_t>((end - start) / per_block);
      PutBe32(e + 8, static_cast<uint32_t>(start / per_block));
      PutBe32(e + 12, new_count);
      if (GetBe32(e + 84) == count) PutBe32(e + 84, new_count);
    }
  }
  if (sa.gpt) {
    const GptHeader& g = sa.gpt_header;
    const uint64_t old_total = g.backup + 1;
    const uint64_t array_bytes = uint64_t{g.entry_count} * g.entry_size;
    const uint64_t array_sectors = (array_bytes + 511) / 512;
    const uint64_t tail = old_total - g.last_usable;  // backup array and header after it
    const uint64_t last_usable =
        new_total > tail && new_total - tail >= g.first_usable ? new_total - tail : g.first_usable;
    uint8_t* array = a + g.array_lba * 512;
    std::memcpy(array, gpt_array.data(), gpt_array.size());
    for (const GptEntry& entry : sa.gpt_entries) {
      uint8_t* e = array + entry.index * g.entry_size;
      uint64_t first = 0, end = 0;
      if (entry.hfs_plus && drop_hfs) {
        std::memset(e, 0, g.entry_size);
        out.dropped.push_back("GPT partition " + std::to_string(entry.index + 1) + " (HFS+)");
        continue;
      }
      if (!map(entry.first, false, &first) || !map(entry.last + 1, true, &end) || end <= first) {
        std::memset(e, 0, g.entry_size);
        out.dropped.push_back("GPT partition " + std::to_string(entry.index + 1));
        continue;
      }
      PutLe64(e + 32, first);
      PutLe64(e + 40, std::min(end - 1, last_usable));
    }
    const uint32_t array_crc = Crc32(array, static_cast<size_t>(array_bytes));
    uint8_t* h = a + kGptHeaderAt;
    PutLe64(h + 32, new_total - 1);
    PutLe64(h + 48, last_usable);
    PutLe32(h + 88, array_crc);
    PutLe32(h + 16, 0);
    PutLe32(h + 16, Crc32(h, g.header_size));
    // The backup: its array just before it, the header in the last sector.
    out.backup_at = new_total - 1 - array_sectors;
    out.backup.assign((array_sectors + 1) * 512, 0);
    std::memcpy(out.backup.data(), array, static_cast<size_t>(array_bytes));
    uint8_t* b = out.backup.data() + array_sectors * 512;
    std::memcpy(b, h, 512);
    PutLe64(b + 24, new_total - 1);
    PutLe64(b + 32, 1);
    PutLe64(b + 72, out.backup_at);
    PutLe32(b + 16, 0);
    PutLe32(b + 16, Crc32(b, g.header_size));
  }
  return out;
}

}  // namespace dravo::iso
