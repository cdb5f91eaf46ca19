/*
 * Builds the sectors of a UDF 1.02 bridge and hands them to a caller's sink as runs of whole
 * sectors. BuildBridge checks the node tree and lays out the metadata area with MakePlan: one file
 * entry block per node, with a folder's identifier stream right after its entry. It then emits
 * both volume descriptor sequences, the integrity sequence, the first anchor, the file set
 * descriptor, the metadata area in chunks and the trailing anchor. The Put helpers fill fields at
 * fixed offsets in zeroed buffers, and PutTag runs last for each descriptor because its CRC and
 * checksum cover what is already written.
 */
#include "udf/writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/byte_order.h"

namespace dravo::udf {

namespace {

// The OSTA revision goes into domain and UDF regids and into the integrity descriptor's three
// revision fields.
constexpr uint16_t kRevision = 0x0102;
constexpr uint16_t kTagVersion = 2;  // NSR02
// A short_ad holds at most 2^30 - 1 bytes; every extent but a file's last
// is a whole number of blocks.
constexpr uint32_t kMaxExtentBytes = 0x3FFFF800;
constexpr size_t kEntryHeader = 176;  // a file entry before its allocation descriptors
constexpr size_t kFidHeader = 38;
constexpr uint8_t kFileTypeFolder = 4;
constexpr uint8_t kFileTypeFile = 5;
constexpr uint8_t kFileTypeSymlink = 12;
// File characteristics bits; the nameless parent entry that opens each folder's stream carries
// both.
constexpr uint8_t kFidDirectory = 0x02;
constexpr uint8_t kFidParent = 0x08;
constexpr const char* kImplementation = "*Dravo ISO Maker";

// Little-endian, low half first.
void Put64(uint8_t* p, uint64_t v) {
  PutLe32(p, static_cast<uint32_t>(v));
  PutLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

// The tag of a descriptor of `total` bytes at `p`, its body already filled.
void PutTag(uint8_t* p, uint16_t id, uint32_t location, size_t total) {
  PutLe16(p, id);
  PutLe16(p + 2, kTagVersion);
  PutLe16(p + 6, 1);  // serial number
  // The CRC covers every byte after the 16-byte tag, and `total` counts the tag too, so a 512-byte
  // descriptor has a CRC length of 496. This is why the body must be complete before the call.
  const uint16_t crc_length = static_cast<uint16_t>(total - 16);
  PutLe16(p + 8, Crc16(p + 16, crc_length));
  PutLe16(p + 10, crc_length);
  PutLe32(p + 12, location);
  // The checksum goes last because it sums the tag's other bytes, including the CRC and location
  // just written.
  p[4] = TagChecksum(p);
}

// regid (ECMA-167 1/7.4) with the OSTA suffixes: the UDF revision for the
// domain and UDF identifiers, the operating system for implementations.
enum class Suffix { kNone, kDomain, kUdf, kImplementation };
void PutRegid(uint8_t* p, const char* identifier, Suffix suffix) {
  // Byte 0 (flags) stays zero. The identifier is copied without its terminator and cut at 23
  // bytes, which leaves bytes 24 to 31 for the suffix.
  std::memcpy(p + 1, identifier, std::min<size_t>(23, std::strlen(identifier)));
  if (suffix == Suffix::kDomain || suffix == Suffix::kUdf) PutLe16(p + 24, kRevision);
  // OS class UNIX, identifier Linux (OSTA UDF 6.3).
  if (suffix == Suffix::kUdf) {
    p[26] = 4;
    p[27] = 5;
  }
  // Implementation regids put OS class and identifier in the first two suffix bytes, while UDF
  // regids put them after the revision.
  if (suffix == Suffix::kImplementation) {
    p[24] = 4;
    p[25] = 5;
  }
}

void PutCharspec(uint8_t* p) {
  p[0] = 0;  // CS0
  std::memcpy(p + 1, "OSTA Compressed Unicode", 23);
}

void PutDstring(uint8_t* p, size_t width, const std::string& text) {
  // Passing width - 1 keeps the last byte free for the used length; "CD" in a 32-byte field gives
  // {8,'C','D'} and 3 in byte 31.
  const std::vector<uint8_t> cs0 = Utf8ToCs0(text, width - 1);
  if (cs0.size() <= 1) return;  // an empty dstring is all zeros
  std::memcpy(p, cs0.data(), cs0.size());
  p[width - 1] = static_cast<uint8_t>(cs0.size());
}

// timestamp (ECMA-167 1/7.3) in UTC.
void PutTimestamp(uint8_t* p, int64_t seconds) {
  // Floor division: -1 seconds gives days -1 and rest 86399, which the code below turns into
  // 1969-12-31 23:59:59.
  int64_t days = seconds / 86400, rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  const int64_t z = days + 719468;
  // Adding 719468 counts days from 0000-03-01, so years start in March and a leap day falls at a
  // year's end. An era is a 400-year cycle of 146097 days, floored for negative z.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March (0 March, 11 February). For days 0 the trace is z 719468, era 4,
  // doe 135080, yoe 369, doy 306, mp 10, day 1, month 1 and year 369 + 1600 + 1 = 1970.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  // Only the year is pinned, to what the field holds; month, day and time keep their computed
  // values.
  year = std::clamp<int64_t>(year, 1, 9999);
  PutLe16(p, 0x1000);  // local time, offset 0 from UTC
  PutLe16(p + 2, static_cast<uint16_t>(year));
  p[4] = static_cast<uint8_t>(month);
  p[5] = static_cast<uint8_t>(day);
  p[6] = static_cast<uint8_t>(rest / 3600);
  p[7] = static_cast<uint8_t>(rest / 60 % 60);
  p[8] = static_cast<uint8_t>(rest % 60);
}

// long_ad naming a file entry, with its UDF unique ID (OSTA UDF 2.3.4.3).
void PutIcb(uint8_t* p, uint32_t block, uint32_t unique_id) {
  // The extent length is one block, the size of a file entry; partition reference 0 is the single
  // partition.
  PutLe32(p, kBlockBytes);
  PutLe32(p + 4, block);
  PutLe16(p + 8, 0);
  PutLe32(p + 12, unique_id);
}

// ECMA-167 4/14.9.5 permissions for POSIX 0777 bits: read, write and
// execute; with write also the right to change attributes and to delete.
uint32_t Permissions(uint32_t mode) {
  uint32_t out = 0;
  // Each class takes five ECMA bits (execute 1, write 2, read 4, change attributes 8, delete 16),
  // so POSIX rwx maps onto the low three unchanged.
  const int shifts[3] = {0, 5, 10};  // other, group, owner
  for (int who = 0; who < 3; ++who) {
    uint32_t bits = (mode >> (3 * who)) & 7;
    // For 0755, owner gives 0x1F << 10 = 0x7C00, group 5 << 5 = 0xA0 and other 5, for 0x7CA5 in
    // all.
    if (bits & 2) bits |= 0x18;
    out |= bits << shifts[who];
  }
  return out;
}

uint32_t DecodeUtf8(const std::string& s, size_t& i) {
  const auto b = static_cast<uint8_t>(s[i]);
  // The lead byte gives the count of continuation bytes. The value -1 marks a byte that cannot
  // start a sequence.
  int extra = b < 0x80             ? 0
              : (b & 0xE0) == 0xC0 ? 1
              : (b & 0xF0) == 0xE0 ? 2
              : (b & 0xF8) == 0xF0 ? 3
                                   : -1;
  // If the string ends before the sequence does, only the lead byte is consumed and U+FFFD
  // returned; with extra 0 the test never holds.
  if (extra < 0 || i + static_cast<size_t>(extra) >= s.size() + (extra == 0 ? 1 : 0)) {
    ++i;
    return extra == 0 ? b : 0xFFFD;
  }
  // The lead byte keeps 5, 4 or 3 payload bits for extra 1, 2 or 3.
  uint32_t c = extra == 0 ? b : b & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    const auto n = static_cast<uint8_t>(s[i + k]);
    // A bad continuation consumes only the lead byte, so the offending byte is decoded anew on the
    // next call.
    if ((n & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = c << 6 | (n & 0x3F);
  }
  i += static_cast<size_t>(extra) + 1;
  const uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
  // Overlong forms, values above U+10FFFF and surrogates become U+FFFD, yet the whole sequence is
  // consumed; C0 80 decodes to 0 < 0x80 and so gives FFFD.
  if (c < least[extra] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return 0xFFFD;
  return c;
}

// ECMA-167 4/14.16 path components for a POSIX link target.
std::vector<uint8_t> PathComponents(const std::string& target) {
  std::vector<uint8_t> out;
  // Each component holds type, identifier length, a zero two-byte file version, then the CS0
  // identifier.
  auto component = [&](uint8_t type, const std::vector<uint8_t>& id) {
    out.push_back(type);
    out.push_back(static_cast<uint8_t>(id.size()));
    out.push_back(0);
    out.push_back(0);
    out.insert(out.end(), id.begin(), id.end());
  };
  size_t at = 0;
  if (!target.empty() && target[0] == '/') {
    component(2, {});  // the root of the file set
    at = 1;
  }
  // Empty parts from doubled or trailing slashes add nothing, and an empty target yields no bytes.
  // "/a/../b" gives root, "a", parent and "b": 4 + 6 + 4 + 6 = 20 bytes.
  while (at <= target.size()) {
    size_t slash = target.find('/', at);
    if (slash == std::string::npos) slash = target.size();
    const std::string part = target.substr(at, slash - at);
    if (part == "..")
      component(3, {});
    else if (part == ".")
      component(4, {});
    else if (!part.empty())
      component(5, Utf8ToCs0(part, 255));
    at = slash + 1;
  }
  return out;
}

// Per-node layout of the metadata area. fid_bytes stays 0 for every non-folder and is at least 40
// for a folder, which PutEntry uses to tell subfolders apart.
struct Plan {
  std::vector<std::vector<uint32_t>> children;
  std::vector<std::vector<uint8_t>> names;  // CS0
  std::vector<uint32_t> fid_bytes;          // folders: their identifier stream
  std::vector<uint32_t> entry_block;        // partition blocks
  std::vector<uint32_t> fid_block;
  uint32_t blocks = 0;
};

uint32_t FidLength(size_t name_bytes) {
  // The 38-byte header plus the name, rounded up to four: no name or a two-byte name gives 40, and
  // a three-byte name gives 44.
  return static_cast<uint32_t>((kFidHeader + name_bytes + 3) & ~size_t{3});
}

Plan MakePlan(const std::vector<WriteNode>& nodes, uint32_t first_block) {
  Plan plan;
  plan.children.resize(nodes.size());
  plan.names.resize(nodes.size());
  plan.fid_bytes.assign(nodes.size(), 0);
  plan.entry_block.assign(nodes.size(), 0);
  plan.fid_block.assign(nodes.size(), 0);
  // Children are listed in index order, which is also the order of their identifiers in the
  // folder's stream.
  for (uint32_t i = 1; i < nodes.size(); ++i) {
    plan.children[nodes[i].parent].push_back(i);
    plan.names[i] = Utf8ToCs0(nodes[i].name, 255);
  }
  uint32_t block = first_block;
  // Blocks go out in node order: an entry, then a folder's stream in whole blocks. From
  // first_block 10, a root with files "a" and "bb" takes entry 10, a 120-byte stream at 11, then
  // entries 12 and 13, for 4 blocks. BuildBridge appends sectors in this same order.
  for (uint32_t i = 0; i < nodes.size(); ++i) {
    plan.entry_block[i] = block++;
    if (nodes[i].type != NodeType::kFolder) continue;
    uint32_t bytes = FidLength(0);
    for (uint32_t child : plan.children[i]) bytes += FidLength(plan.names[child].size());
    plan.fid_bytes[i] = bytes;
    plan.fid_block[i] = block;
    block += (bytes + kBlockBytes - 1) / kBlockBytes;
  }
  plan.blocks = block - first_block;
  return plan;
}

uint32_t UniqueId(uint32_t node) {
  // Node 1 gets 16, so IDs 1 to 15 go unused.
  return node == 0 ? 0 : node + 15;
}

// One file identifier descriptor at `at` of a folder's stream whose first
// block is `first_block`.
size_t PutFid(std::vector<uint8_t>& stream, size_t at, uint32_t first_block, uint8_t flags,
              const std::vector<uint8_t>& name, uint32_t entry_block, uint32_t unique_id) {
  const uint32_t length = FidLength(name.size());
  uint8_t* p = stream.data() + at;
  PutLe16(p + 16, 1);  // file version number
  p[18] = flags;
  p[19] = static_cast<uint8_t>(name.size());
  PutIcb(p + 20, entry_block, unique_id);
  PutLe16(p + 36, 0);
  if (!name.empty()) std::memcpy(p + kFidHeader, name.data(), name.size());
  // The location is the block holding the descriptor's first byte, since one can start near a
  // block's end and run into the next. The length includes zero padding, so the CRC covers it.
  PutTag(p, kTagFileIdentifier, first_block + static_cast<uint32_t>(at / kBlockBytes), length);
  return at + length;
}

Result PutEntry(uint8_t* p, const WriteNode& node, uint32_t node_index, uint32_t block,
                const Plan& plan) {
  const bool folder = node.type == NodeType::kFolder;
  PutLe16(p + 20, 4);  // strategy type 4
  PutLe16(p + 24, 1);  // one entry
  p[27] = folder                            ? kFileTypeFolder
          : node.type == NodeType::kSymlink ? kFileTypeSymlink
                                            : kFileTypeFile;
  PutLe32(p + 36, node.uid);
  PutLe32(p + 40, node.gid);
  PutLe32(p + 44, Permissions(node.mode));
  PutTimestamp(p + 72, node.accessed);
  PutTimestamp(p + 84, node.modified);
  PutTimestamp(p + 96, node.changed);
  PutLe32(p + 108, 1);  // checkpoint
  PutRegid(p + 128, kImplementation, Suffix::kImplementation);
  Put64(p + 160, UniqueId(node_index));
  PutLe32(p + 168, 0);  // no extended attributes
  size_t ads = 0;
  uint64_t info_length = 0, recorded = 0;
  uint16_t flags = 0;  // short_ad
  // Descriptors or embedded data must fit in what remains of the entry's single block.
  const size_t room = kBlockBytes - kEntryHeader;
  // The lambda adds each extent's blocks, rounded up, to the recorded count, and returns false
  // once no descriptor fits.
  auto short_ad = [&](uint32_t bytes, uint32_t at) {
    if (ads + kShortAdBytes > room) return false;
    PutLe32(p + kEntryHeader + ads, bytes);
    PutLe32(p + kEntryHeader + ads + 4, at);
    ads += kShortAdBytes;
    recorded += (bytes + kBlockBytes - 1) / kBlockBytes;
    return true;
  };
  if (folder) {
    info_length = plan.fid_bytes[node_index];
    short_ad(plan.fid_bytes[node_index], plan.fid_block[node_index]);
  } else if (node.type == NodeType::kSymlink) {
    // The path components embedded in the entry (allocation type 3).
    const std::vector<uint8_t> path = PathComponents(node.link_target);
    if (path.size() > room) return Result::Fail("a symbolic link target too long for UDF");
    std::memcpy(p + kEntryHeader, path.data(), path.size());
    // The path bytes stand where allocation descriptors would, and their count fills the
    // descriptors' length field; no blocks are recorded for them.
    ads = path.size();
    info_length = path.size();
    flags = 3;
  } else {
    info_length = node.size;
    uint64_t left = node.size;
    // Each extent is cut to what remains, and extents after the size is reached are ignored.
    for (size_t k = 0; k < node.data.size() && left > 0; ++k) {
      const DataExtent& e = node.data[k];
      if (e.sector < kPartitionStart) return Result::Fail("file data before the UDF partition");
      const uint64_t bytes = std::min(e.bytes, left);
      if (bytes < left && bytes % kBlockBytes != 0)
        return Result::Fail("file data in extents that are not whole blocks");
      // Every piece but the last is whole blocks, so done / kBlockBytes is exact; 5000 bytes at
      // sector 300 give one short_ad of 5000 bytes at partition block 43.
      for (uint64_t done = 0; done < bytes;) {
        const uint32_t part =
            static_cast<uint32_t>(std::min<uint64_t>(kMaxExtentBytes, bytes - done));
        if (!short_ad(part, e.sector - kPartitionStart + static_cast<uint32_t>(done / kBlockBytes)))
          return Result::Fail("a file in more extents than a UDF file entry holds");
        done += part;
      }
      left -= bytes;
    }
    if (left != 0) return Result::Fail("file data shorter than the file");
  }
  // The low bits carry allocation type 0 (short_ad) or 3 (embedded), combined with what
  // ModeToIcbFlags derives from the mode.
  PutLe16(p + 34, static_cast<uint16_t>(flags | ModeToIcbFlags(node.mode)));
  Put64(p + 56, info_length);
  Put64(p + 64, recorded);
  PutLe32(p + 172, static_cast<uint32_t>(ads));
  uint16_t link_count = 1;
  // A folder counts 1 plus one per subfolder, whose parent entry links back, capped at 0xFFFF; two
  // subfolders and a file give 3.
  if (folder)
    for (uint32_t child : plan.children[node_index])
      if (plan.fid_bytes[child] != 0 && link_count < 0xFFFF) ++link_count;
  PutLe16(p + 48, link_count);
  // The tag length ends after the used bytes, so the CRC covers the header and the descriptors or
  // path only.
  PutTag(p, kTagFileEntry, block, kEntryHeader + ads);
  return {};
}

}  // namespace

std::vector<uint8_t> Utf8ToCs0(const std::string& name, size_t max_bytes) {
  std::vector<uint32_t> chars;
  bool wide = false;
  // The whole name is decoded first, because one character above U+00FF makes every character
  // 16-bit.
  for (size_t i = 0; i < name.size();) {
    const uint32_t c = DecodeUtf8(name, i);
    wide = wide || c > 0xFF;
    chars.push_back(c);
  }
  std::vector<uint8_t> out;
  // An empty result is what PutDstring leaves as zeros.
  if (chars.empty() || max_bytes < 2) return out;
  out.push_back(wide ? 16 : 8);
  for (uint32_t c : chars) {
    if (!wide) {
      if (out.size() + 1 > max_bytes) break;
      out.push_back(static_cast<uint8_t>(c));
      continue;
    }
    uint16_t units[2];
    size_t n = 1;
    // U+1F600 becomes the pair D83D DE00.
    if (c >= 0x10000) {
      units[0] = static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10));
      units[1] = static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      n = 2;
    } else {
      units[0] = static_cast<uint16_t>(c);
    }
    // A character that does not fit ends the output, so a pair is never split; "€" with max_bytes
    // 3 gives {16,0x20,0xAC}.
    if (out.size() + 2 * n > max_bytes) break;
    for (size_t k = 0; k < n; ++k) {
      out.push_back(static_cast<uint8_t>(units[k] >> 8));
      out.push_back(static_cast<uint8_t>(units[k]));
    }
  }
  return out;
}

uint32_t MetadataSectors(const std::vector<WriteNode>& nodes) {
  // The block count does not depend on first_block, so planning from 0 gives the size BuildBridge
  // uses.
  return MakePlan(nodes, 0).blocks;
}

std::array<uint8_t, kBlockBytes> AnchorSector(uint32_t sector) {
  std::array<uint8_t, kBlockBytes> sector_bytes{};
  uint8_t* d = sector_bytes.data();
  PutLe32(d + 16, kSequenceSectors * kBlockBytes);
  PutLe32(d + 20, kMainSequence);
  PutLe32(d + 24, kSequenceSectors * kBlockBytes);
  PutLe32(d + 28, kReserveSequence);
  // The location is the sector written to, so each anchor gets its own bytes.
  PutTag(d, kTagAnchor, sector, 512);
  return sector_bytes;
}

std::array<std::array<uint8_t, kBlockBytes>, 3> RecognitionSequence() {
  std::array<std::array<uint8_t, kBlockBytes>, 3> sectors{};
  const char* ids[3] = {"BEA01", "NSR02", "TEA01"};
  // Each sector gets structure type 0 in byte 0, the identifier in bytes 1 to 5 and version 1 in
  // byte 6.
  for (int i = 0; i < 3; ++i) {
    sectors[i][1] = 0;
    std::memcpy(sectors[i].data() + 1, ids[i], 5);
    sectors[i][6] = 1;  // structure version
  }
  return sectors;
}

Result BuildBridge(const std::vector<WriteNode>& nodes, const BridgeVolume& volume,
                   const RunSink& sink) {
  bool sunk = true;
  // After one refusal, && skips every later sink call; runs are still built, and the loop and the
  // final result check sunk.
  auto put = [&](WriteRun&& run) { sunk = sunk && sink(std::move(run)); };
  if (nodes.empty() || nodes[0].type != NodeType::kFolder) return Result::Fail("no root folder");
  // MakePlan's children lists and the parent identifiers depend on each parent coming first and
  // being a folder.
  for (uint32_t i = 1; i < nodes.size(); ++i)
    if (nodes[i].parent >= i || nodes[nodes[i].parent].type != NodeType::kFolder)
      return Result::Fail("a node before its folder");
  // Partition blocks 0 and 1 hold the file set descriptor and its terminator, so the metadata area
  // can start no earlier than kPartitionStart + 2.
  if (volume.metadata_start < kPartitionStart + 2 || volume.end_anchor <= volume.metadata_start)
    return Result::Fail("the UDF metadata area overlaps the fixed descriptors");
  const uint32_t first_block = volume.metadata_start - kPartitionStart;
  const Plan plan = MakePlan(nodes, first_block);
  if (volume.metadata_start + plan.blocks > volume.end_anchor)
    return Result::Fail("the UDF metadata area runs into the trailing anchor");
  // The partition ends just before the trailing anchor.
  const uint32_t partition_blocks = volume.end_anchor - kPartitionStart;
  uint32_t files = 0, folders = 0;
  // Symbolic links count as files, and the root counts as a folder.
  for (const WriteNode& n : nodes) (n.type == NodeType::kFolder ? folders : files) += 1;

  // Volume descriptor sequences, main and reserve.
  auto sequence = [&](uint32_t first) {
    // The six descriptors carry sequence numbers 0 to 4 at byte 16 and tag locations first to
    // first + 5; the two copies differ only there.
    WriteRun run;
    run.sector = first;
    run.bytes.assign(size_t{6} * kBlockBytes, 0);
    uint8_t* d = run.bytes.data();
    // Primary volume descriptor.
    PutLe32(d + 16, 0);
    PutDstring(d + 24, 32, volume.volume_id);
    PutLe16(d + 56, 1);
    PutLe16(d + 58, 1);
    PutLe16(d + 60, 2);
    PutLe16(d + 62, 2);
    PutLe32(d + 64, 1);
    PutLe32(d + 68, 1);
    char set_id[17];
    // The identifier starts with 16 hex digits of the time's low 48 bits, so the first four are
    // always 0. Recorded 0x12345678 gives "0000000012345678" before the volume id.
    std::snprintf(set_id, sizeof set_id, "%016llX",
                  static_cast<unsigned long long>(volume.recorded) & 0xFFFFFFFFFFFFULL);
    PutDstring(d + 72, 128, std::string(set_id) + volume.volume_id);
    PutCharspec(d + 200);
    PutCharspec(d + 264);
    PutTimestamp(d + 376, volume.recorded);
    PutRegid(d + 388, kImplementation, Suffix::kImplementation);
    PutTag(d, kTagPrimaryVolume, first, 512);
    // Implementation use volume descriptor: the logical volume information.
    d += kBlockBytes;
    PutLe32(d + 16, 1);
    PutRegid(d + 20, "*UDF LV Info", Suffix::kUdf);
    PutCharspec(d + 52);
    PutDstring(d + 116, 128, volume.volume_id);
    PutRegid(d + 352, kImplementation, Suffix::kImplementation);
    PutTag(d, kTagImplementationUse, first + 1, 512);
    // Partition descriptor: one read-only partition.
    d += kBlockBytes;
    PutLe32(d + 16, 2);
    PutLe16(d + 20, 1);  // allocated
    PutLe16(d + 22, 0);
    PutRegid(d + 24, "+NSR02", Suffix::kNone);
    PutLe32(d + 184, 1);  // read only
    PutLe32(d + 188, kPartitionStart);
    PutLe32(d + 192, partition_blocks);
    PutRegid(d + 196, kImplementation, Suffix::kImplementation);
    PutTag(d, kTagPartition, first + 2, 512);
    // Logical volume descriptor with one type 1 partition map.
    d += kBlockBytes;
    PutLe32(d + 16, 3);
    PutCharspec(d + 20);
    PutDstring(d + 84, 128, volume.volume_id);
    PutLe32(d + 212, kBlockBytes);
    PutRegid(d + 216, "*OSTA UDF Compliant", Suffix::kDomain);
    PutLe32(d + 248, kBlockBytes);  // the file set descriptor: block 0
    PutLe32(d + 264, 6);
    PutLe32(d + 268, 1);
    PutRegid(d + 272, kImplementation, Suffix::kImplementation);
    PutLe32(d + 432, 2 * kBlockBytes);
    PutLe32(d + 436, kIntegritySequence);
    // A type 1 map, 6 bytes, for volume sequence 1 and partition 0; the tag's 446 bytes end right
    // after it.
    d[440] = 1;
    d[441] = 6;
    PutLe16(d + 442, 1);
    PutLe16(d + 444, 0);
    PutTag(d, kTagLogicalVolume, first + 3, 446);
    // Unallocated space descriptor: none.
    d += kBlockBytes;
    PutLe32(d + 16, 4);
    PutTag(d, kTagUnallocatedSpace, first + 4, 24);
    d += kBlockBytes;
    PutTag(d, kTagTerminating, first + 5, 512);
    return run;
  };
  put(sequence(kMainSequence));
  put(sequence(kReserveSequence));

  // Logical volume integrity: closed, then a terminating descriptor.
  {
    WriteRun run;
    run.sector = kIntegritySequence;
    run.bytes.assign(size_t{2} * kBlockBytes, 0);
    uint8_t* d = run.bytes.data();
    PutTimestamp(d + 16, volume.recorded);
    PutLe32(d + 28, 1);
    // One past the largest ID given: nodes.size() - 1 + 15 is the largest.
    Put64(d + 40, UniqueId(static_cast<uint32_t>(nodes.size())));
    PutLe32(d + 72, 1);
    // One partition with 46 bytes of implementation use from byte 88, which is why the tag spans
    // 134.
    PutLe32(d + 76, 46);
    PutLe32(d + 80, 0);  // free space
    PutLe32(d + 84, partition_blocks);
    PutRegid(d + 88, kImplementation, Suffix::kImplementation);
    PutLe32(d + 120, files);
    PutLe32(d + 124, folders);
    PutLe16(d + 128, kRevision);
    PutLe16(d + 130, kRevision);
    PutLe16(d + 132, kRevision);
    PutTag(d, kTagIntegrity, kIntegritySequence, 134);
    PutTag(d + kBlockBytes, kTagTerminating, kIntegritySequence + 1, 512);
    put(std::move(run));
  }

  auto anchor = [](uint32_t sector) {
    const std::array<uint8_t, kBlockBytes> d = AnchorSector(sector);
    return WriteRun{sector, std::vector<uint8_t>(d.begin(), d.end())};
  };
  put(anchor(kAnchorSector));

  // The file set descriptor in block 0 of the partition and its terminator.
  {
    WriteRun run;
    run.sector = kPartitionStart;
    run.bytes.assign(size_t{2} * kBlockBytes, 0);
    uint8_t* d = run.bytes.data();
    PutTimestamp(d + 16, volume.recorded);
    PutLe16(d + 28, 3);
    PutLe16(d + 30, 3);
    PutLe32(d + 32, 1);
    PutLe32(d + 36, 1);
    PutCharspec(d + 48);
    PutDstring(d + 112, 128, volume.volume_id);
    PutCharspec(d + 240);
    PutDstring(d + 304, 32, volume.volume_id);
    PutIcb(d + 400, plan.entry_block[0], 0);
    PutRegid(d + 416, "*OSTA UDF Compliant", Suffix::kDomain);
    // Inside the partition, tag locations are partition blocks (0 and 1), whereas the volume
    // descriptors use image sectors.
    PutTag(d, kTagFileSet, 0, 512);
    PutTag(d + kBlockBytes, kTagTerminating, 1, 512);
    put(std::move(run));
  }
  // The metadata area: each node's file entry, a folder's identifiers after
  // it, handed on in runs of about 64 sectors.
  WriteRun chunk;
  chunk.sector = volume.metadata_start;
  for (uint32_t i = 0; i < nodes.size() && sunk; ++i) {
    // A folder's whole stream joins its entry's chunk, so a chunk can pass 64 sectors.
    if (chunk.bytes.size() >= size_t{64} * kBlockBytes) {
      // The next chunk starts where this one ends, keeping sectors in step with MakePlan's blocks.
      const uint32_t next = chunk.sector + static_cast<uint32_t>(chunk.bytes.size() / kBlockBytes);
      put(std::move(chunk));
      chunk = WriteRun{next, {}};
    }
    const uint32_t block = plan.entry_block[i];
    const size_t at = chunk.bytes.size();
    const bool folder = nodes[i].type == NodeType::kFolder;
    const size_t fid_sectors = folder ? (plan.fid_bytes[i] + kBlockBytes - 1) / kBlockBytes : 0;
    chunk.bytes.resize(at + (1 + fid_sectors) * kBlockBytes, 0);
    // Runs already handed to the sink stay written when this fails.
    if (Result r = PutEntry(chunk.bytes.data() + at, nodes[i], i, block, plan); !r.ok())
      return Result::Fail(nodes[i].name + ": " + r.reason);
    if (!folder) continue;
    // The stream has its exact size; padding up to a block boundary is the chunk's zeros.
    std::vector<uint8_t> stream(plan.fid_bytes[i], 0);
    const uint32_t parent = nodes[i].parent;
    // The root's parent is itself, node 0.
    size_t fid = PutFid(stream, 0, plan.fid_block[i], kFidDirectory | kFidParent, {},
                        plan.entry_block[parent], UniqueId(parent));
    for (uint32_t child : plan.children[i])
      fid = PutFid(stream, fid, plan.fid_block[i],
                   nodes[child].type == NodeType::kFolder ? kFidDirectory : 0, plan.names[child],
                   plan.entry_block[child], UniqueId(child));
    std::memcpy(chunk.bytes.data() + at + kBlockBytes, stream.data(), stream.size());
  }
  if (!chunk.bytes.empty()) put(std::move(chunk));
  put(anchor(volume.end_anchor));
  // The trailing anchor is still attempted; any earlier refusal fails the result.
  if (!sunk) return Result::Fail("a write failed");
  return {};
}

}  // namespace dravo::udf
