/*
 * Locates and reads a UDF volume through a sector reader, in a fixed order. The recognition
 * sequence from sector 16 gives the NSR version, and an anchor at sector 256, N-256 or N names the
 * main and reserve descriptor sequences. Their prevailing logical volume, primary volume and
 * partition descriptors fill in the partition maps, each metadata partition gets block runs from
 * its metadata file or mirror, and the file set descriptor yields the root. Volume::Sector turns a
 * partition reference and logical block into an image sector, and ReadDescriptor reads tag-checked
 * descriptors through it, falling back to a mirrored copy of the volume.
 */
#include "udf/volume.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "udf/files.h"

namespace dravo::udf {

namespace {

// A volume descriptor sequence longer than this, or more pointers to a
// next extent than this, is not one a writer makes.
constexpr uint32_t kMaxSequenceSectors = 4096;
constexpr int kMaxSequenceHops = 16;
// Structure descriptors walked from sector 16 before giving up.
constexpr uint64_t kMaxStructureDescriptors = 512;

bool IsStructure(const uint8_t* s, const char* id) {
  return std::memcmp(s + 1, id, 5) == 0;
}

}  // namespace

int FindRecognitionSequence(const SectorReader& read, uint64_t sectors) {
  std::vector<uint8_t> sector(kBlockBytes);
  bool extended = false;
  int nsr = 0;
  // At most 512 sectors from 16 are examined. A read failure or an unrecognised identifier ends
  // the search with 0.
  for (uint64_t i = 16; i < sectors && i < 16 + kMaxStructureDescriptors; ++i) {
    if (!read(static_cast<uint32_t>(i), sector.data())) break;
    const uint8_t* s = sector.data();
    if (IsStructure(s, "BEA01")) {
      extended = true;
    } else if (IsStructure(s, "TEA01")) {
      // A version counts only once a TEA01 is met after it inside an open extended area, and an
      // NSR outside BEA01 is ignored. The digit after NSR0 is the version, so NSR03 gives 3.
      if (extended && nsr != 0) return nsr;
      extended = false;
    } else if (IsStructure(s, "NSR02") || IsStructure(s, "NSR03")) {
      if (extended) nsr = s[5] - '0';
    } else if (!IsStructure(s, "CD001") && !IsStructure(s, "CDW02") && !IsStructure(s, "BOOT2")) {
      break;
    }
  }
  return 0;
}

Result FindAnchor(const SectorReader& read, uint64_t sectors, Anchor* anchor) {
  std::vector<uint8_t> sector(kBlockBytes);
  // 256, and N-256 and N where N is the last sector.
  std::vector<uint64_t> places{256};
  // For a 1000-sector image the places are 256, 743 and 999. An image of 257 sectors or fewer gets
  // no N-256 place, and 256 is skipped below when it lies past the image.
  if (sectors > 257) places.push_back(sectors - 1 - 256);
  if (sectors > 0) places.push_back(sectors - 1);
  Result last = Result::Fail("no anchor volume descriptor pointer");
  for (uint64_t at : places) {
    if (at >= sectors || at > UINT32_MAX) continue;
    const auto where = static_cast<uint32_t>(at);
    if (!read(where, sector.data())) continue;
    Tag tag;
    Result r = ReadTag(sector.data(), sector.size(), &tag, where);
    if (r.ok() && tag.id != kTagAnchor) r = Result::Fail("no anchor volume descriptor pointer");
    if (!r.ok()) {
      // Only the latest failure is kept, so the error names the last place that gave a sector but
      // no valid anchor.
      last = Result::Fail("sector " + std::to_string(where) + ": " + r.reason);
      continue;
    }
    anchor->sector = where;
    anchor->main = ReadExtentAd(sector.data() + 16);
    anchor->reserve = ReadExtentAd(sector.data() + 24);
    return {};
  }
  return last;
}

std::optional<uint32_t> Volume::Sector(uint16_t reference, uint32_t block) const {
  if (reference >= maps.size()) return std::nullopt;
  const PartitionMap& map = maps[reference];
  // upper_bound needs runs sorted by first, which holds because ReadMetadataFile appends them in
  // increasing logical order.
  if (map.type == 2 && map.kind == kMetadataPartition) {
    // The run holding `block`: the last that starts at or before it.
    auto run = std::upper_bound(map.runs.begin(), map.runs.end(), block,
                                [](uint32_t b, const MetadataRun& r) { return b < r.first; });
    if (run == map.runs.begin()) return std::nullopt;
    --run;
    // Take runs {0, 32 blocks, at 100} and {32, 16 blocks, at 500}. Block 40 falls in the second
    // run at offset 8 and maps to physical block 508, while block 50 lies past its end and has no
    // sector.
    if (block - run->first >= run->blocks) return std::nullopt;
    const uint64_t physical = uint64_t{run->physical} + (block - run->first);
    // The physical block is resolved through the physical partition's own map. A metadata map
    // naming itself would recurse without end, so it is refused.
    if (physical > UINT32_MAX || map.physical_reference == reference) return std::nullopt;
    return Sector(map.physical_reference, static_cast<uint32_t>(physical));
  }
  if (map.type != 1) return std::nullopt;
  for (const Partition& p : partitions) {
    // The first partition descriptor with the map's number decides. A block past its length, or a
    // sector past the image, has no sector.
    if (p.number != maps[reference].partition_number) continue;
    if (block >= p.length) return std::nullopt;
    const uint64_t sector = uint64_t{p.start} + block;
    if (sector > UINT32_MAX || sector >= image_sectors) return std::nullopt;
    return static_cast<uint32_t>(sector);
  }
  return std::nullopt;
}

bool Volume::HasMirror(uint16_t reference) const {
  return reference < maps.size() && !maps[reference].mirror_runs.empty();
}

const Volume& Volume::Mirrored() const {
  return mirror_volume ? *mirror_volume : *this;
}

std::string Volume::RevisionText() const {
  if (revision == 0) return nsr == 0 ? std::string("unknown") : "NSR0" + std::to_string(nsr);
  char text[16];
  // The revision is printed as hex digits: 0x0250 gives 2.50. With no revision, the NSR version
  // stands in, such as NSR03.
  std::snprintf(text, sizeof text, "%x.%02x", revision >> 8, revision & 0xFF);
  return text;
}

namespace {

struct Sequence {
  // Each slot keeps the volume descriptor sequence number and a copy of the whole sector.
  std::map<uint16_t, std::pair<uint32_t, std::vector<uint8_t>>> prevailing;  // by tag id
  std::map<uint16_t, std::pair<uint32_t, std::vector<uint8_t>>> partitions;  // by number
};

// Collects the prevailing descriptors (the highest volume descriptor
// sequence number of each kind) of the sequence at `extent`.
Result ReadSequence(const SectorReader& read, uint64_t sectors, ExtentAd extent, Sequence* out) {
  std::vector<uint8_t> sector(kBlockBytes);
  uint32_t walked = 0;
  for (int hop = 0; hop < kMaxSequenceHops; ++hop) {
    const uint32_t count = extent.length / kBlockBytes;
    if (count == 0) return Result::Fail("empty volume descriptor sequence");
    bool next = false;
    for (uint32_t i = 0; i < count; ++i) {
      // The count spans every hop, so pointer chains together cannot exceed 4096 sectors.
      if (++walked > kMaxSequenceSectors)
        return Result::Fail("volume descriptor sequence too long");
      const uint64_t at = uint64_t{extent.location} + i;
      if (at >= sectors) return Result::Fail("volume descriptor sequence runs past the image");
      const auto where = static_cast<uint32_t>(at);
      if (!read(where, sector.data())) return Result::Fail("volume descriptor sequence unreadable");
      Tag tag;
      if (Result r = ReadTag(sector.data(), sector.size(), &tag, where); !r.ok())
        return Result::Fail("sector " + std::to_string(where) + ": " + r.reason);
      if (tag.id == kTagTerminating) return {};
      if (tag.id == kTagVolumePointer) {
        // A pointer replaces the extent, and the rest of the current extent is not read.
        extent = ReadExtentAd(sector.data() + 20);
        next = true;
        break;
      }
      const uint32_t number = Le32(sector.data() + 16);
      if (tag.id == kTagPartition) {
        const uint16_t partition = Le16(sector.data() + 22);
        auto& slot = out->partitions[partition];
        // An equal number replaces the earlier copy, so the last one read prevails. A slot with an
        // empty sector is one not yet filled.
        if (slot.second.empty() || number >= slot.first) slot = {number, sector};
      } else if (tag.id == kTagPrimaryVolume || tag.id == kTagLogicalVolume) {
        auto& slot = out->prevailing[tag.id];
        if (slot.second.empty() || number >= slot.first) slot = {number, sector};
      }
    }
    if (!next) return {};
  }
  return Result::Fail("volume descriptor pointers chain too long");
}

Result TakeSequence(const Sequence& seq, Volume* v) {
  auto lvd_slot = seq.prevailing.find(kTagLogicalVolume);
  if (lvd_slot == seq.prevailing.end()) return Result::Fail("no logical volume descriptor");
  if (seq.partitions.empty()) return Result::Fail("no partition descriptor");
  if (auto pvd = seq.prevailing.find(kTagPrimaryVolume); pvd != seq.prevailing.end())
    v->volume_id = DstringToUtf8(pvd->second.second.data() + 24, 32).value_or("");
  const uint8_t* lvd = lvd_slot->second.second.data();
  v->logical_volume_id = DstringToUtf8(lvd + 84, 128).value_or("");
  v->block_bytes = Le32(lvd + 212);
  v->domain = ReadEntityId(lvd + 216);
  // The revision is the first two suffix bytes, taken only from an OSTA UDF domain; otherwise it
  // is 0.
  v->revision = v->domain.identifier == "*OSTA UDF Compliant" ? Le16(v->domain.suffix) : 0;
  v->file_set_location = ReadLongAd(lvd + 248);
  const uint32_t table_bytes = Le32(lvd + 264);
  const uint32_t map_count = Le32(lvd + 268);
  // The table starts at byte 440, so at most 1608 bytes fit in the 2048-byte block. This bound
  // keeps every map read below inside the sector.
  if (table_bytes > kBlockBytes - 440)
    return Result::Fail("partition map table runs past its block");
  v->maps.clear();
  size_t at = 440;
  const size_t end = 440 + table_bytes;
  for (uint32_t i = 0; i < map_count; ++i) {
    if (at + 2 > end) return Result::Fail("partition maps run past their table");
    const uint8_t type = lvd[at];
    const uint8_t length = lvd[at + 1];
    // A length of at least 6 moves the cursor forward each time and covers the type 1 field at
    // offsets 4 and 5.
    if (length < 6 || at + length > end) return Result::Fail("partition map of a bad length");
    PartitionMap map;
    map.type = type;
    if (type == 1) {
      map.partition_number = Le16(lvd + at + 4);
    } else if (type == 2 && length >= 64) {
      map.kind = ReadEntityId(lvd + at + 4).identifier;
      map.partition_number = Le16(lvd + at + 38);
      map.metadata_file = Le32(lvd + at + 40);
      map.mirror_file = Le32(lvd + at + 44);
    } else {
      return Result::Fail("partition map of unknown type " + std::to_string(type));
    }
    v->maps.push_back(map);
    at += length;
  }
  v->partitions.clear();
  for (const auto& [number, slot] : seq.partitions) {
    const uint8_t* pd = slot.second.data();
    Partition p;
    p.number = number;
    p.contents = ReadEntityId(pd + 24).identifier;
    p.start = Le32(pd + 188);
    p.length = Le32(pd + 192);
    v->partitions.push_back(p);
  }
  return {};
}

// The runs of the metadata (or mirror) file at `block` of the physical
// partition behind `map`.
Result ReadMetadataFile(const Volume& v, const SectorReader& read, const PartitionMap& map,
                        uint32_t block, uint8_t file_type, std::vector<MetadataRun>* runs) {
  FileEntry file;
  // The metadata file entry is addressed through the physical partition, not through the metadata
  // map being built.
  const Allocation icb{ExtentKind::kRecorded, kBlockBytes, block, map.physical_reference};
  if (Result r = ReadFileEntry(v, read, icb, &file); !r.ok()) return r;
  if (file.file_type != file_type) return Result::Fail("not a metadata file");
  if (file.embedded) return Result::Fail("metadata embedded in its file entry");
  runs->clear();
  uint64_t logical = 0;
  for (const Allocation& a : file.extents) {
    if (a.partition != map.physical_reference)
      return Result::Fail("metadata outside its physical partition");
    // Lengths round up to whole blocks, and the logical counter advances over every extent,
    // recorded or not. With 3000 recorded bytes at 100, then 4096 allocated bytes, then 2048
    // recorded bytes at 300, the runs are {0, 2, 100} and {4, 1, 300}, and blocks 2 and 3 stay
    // unmapped.
    const uint32_t blocks = (a.length + kBlockBytes - 1) / kBlockBytes;
    // Extents allocated but not recorded hold nothing to read: their blocks
    // stay unmapped.
    if (a.kind == ExtentKind::kRecorded && blocks > 0)
      runs->push_back({static_cast<uint32_t>(logical), blocks, a.block});
    logical += blocks;
    if (logical > UINT32_MAX) return Result::Fail("metadata file larger than a partition");
  }
  if (runs->empty()) return Result::Fail("metadata file records nothing");
  return {};
}

// Fills in the runs of each metadata partition, from its metadata file or,
// when that cannot be read, its mirror. Other type 2 maps are refused.
Result ReadMetadataPartitions(Volume* v, const SectorReader& read) {
  for (size_t i = 0; i < v->maps.size(); ++i) {
    PartitionMap& map = v->maps[i];
    if (map.type == 1) continue;
    if (map.kind != kMetadataPartition)
      return Result::Fail("partition map \"" + map.kind +
                          "\" is not supported (sparable and virtual partitions are not read)");
    bool physical = false;
    // The first type 1 map with the same partition number becomes the physical reference.
    for (size_t j = 0; j < v->maps.size() && !physical; ++j) {
      if (v->maps[j].type == 1 && v->maps[j].partition_number == map.partition_number) {
        map.physical_reference = static_cast<uint16_t>(j);
        physical = true;
      }
    }
    if (!physical) return Result::Fail("metadata partition without its physical partition");
    // The metadata file is read with no map of its own in place yet.
    map.runs.clear();
    map.mirror_runs.clear();
    std::vector<MetadataRun> main, mirror;
    const Result main_read = ReadMetadataFile(*v, read, map, map.metadata_file, 250, &main);
    // A mirror at the same block as the metadata file counts as no mirror and is not read again.
    const Result mirror_read = map.mirror_file == map.metadata_file
                                   ? Result::Fail("no mirror")
                                   : ReadMetadataFile(*v, read, map, map.mirror_file, 251, &mirror);
    // The main file wins, and its mirror's runs are kept beside it only when both read. If the
    // main file fails, the mirror takes its place and from_mirror is set. Only both failing is an
    // error, and it gives both reasons.
    if (main_read.ok()) {
      map.runs = std::move(main);
      if (mirror_read.ok()) map.mirror_runs = std::move(mirror);
    } else if (mirror_read.ok()) {
      map.runs = std::move(mirror);
      map.from_mirror = true;
    } else {
      return Result::Fail("metadata file: " + main_read.reason +
                          "; its mirror: " + mirror_read.reason);
    }
  }
  return {};
}

}  // namespace

Result ReadDescriptor(const Volume& volume, const SectorReader& read, uint16_t reference,
                      uint32_t block, std::vector<uint8_t>* out, Tag* tag) {
  out->resize(kBlockBytes);
  Result r;
  const Volume* from = &volume;
  // There are two tries: the volume itself, then its mirrored copy when this reference has mirror
  // runs and a separate mirrored volume exists. A failure reports the first try's reason.
  for (int copy = 0; copy < 2; ++copy) {
    if (copy == 1) {
      if (!volume.HasMirror(reference) || &volume.Mirrored() == &volume) break;
      from = &volume.Mirrored();
    }
    const std::optional<uint32_t> at = from->Sector(reference, block);
    if (!at) {
      if (copy == 0)
        r = Result::Fail("block " + std::to_string(block) + " is outside its partition");
      continue;
    }
    if (!read(*at, out->data())) {
      if (copy == 0) r = Result::Fail("sector " + std::to_string(*at) + " unreadable");
      continue;
    }
    // The tag must record the logical block asked for, not the sector it was read from.
    const Result t = ReadTag(out->data(), out->size(), tag, block);
    if (t.ok()) return t;
    if (copy == 0) r = t;
  }
  return r;
}

Result ReadVolume(const SectorReader& read, uint64_t sectors, Volume* volume) {
  Volume v;
  v.image_sectors = sectors;
  v.nsr = FindRecognitionSequence(read, sectors);
  if (v.nsr == 0) return Result::Fail("no UDF volume recognition sequence");
  if (Result r = FindAnchor(read, sectors, &v.anchor); !r.ok()) return r;
  Sequence main;
  Result r = ReadSequence(read, sectors, v.anchor.main, &main);
  // The reserve sequence is read only when the main one fails to read or lacks a needed
  // descriptor. If both fail, the main sequence's reason is reported.
  if (r.ok()) r = TakeSequence(main, &v);
  if (!r.ok()) {
    Sequence reserve;
    Result second = ReadSequence(read, sectors, v.anchor.reserve, &reserve);
    if (second.ok()) second = TakeSequence(reserve, &v);
    if (!second.ok()) return Result::Fail("main volume descriptor sequence: " + r.reason);
    v.from_reserve = true;
  }
  *volume = v;  // what is known so far, even when the file set is not usable
  // Checked after the first publish, so a caller still gets the identifiers and partitions of a
  // volume with another block size.
  if (v.block_bytes != kBlockBytes)
    return Result::Fail("logical block size " + std::to_string(v.block_bytes) +
                        " (only 2048 is read)");
  if (Result m = ReadMetadataPartitions(&v, read); !m.ok()) {
    *volume = v;
    return m;
  }
  if (std::any_of(v.maps.begin(), v.maps.end(),
                  [](const PartitionMap& m) { return !m.mirror_runs.empty(); })) {
    // The copy is taken before mirror_volume is set, and its maps' mirror runs are cleared. So the
    // mirrored volume has no mirror of its own, and ReadDescriptor's second try never chains
    // further.
    auto mirrored = std::make_shared<Volume>(v);
    for (PartitionMap& map : mirrored->maps) {
      if (map.mirror_runs.empty()) continue;
      map.runs = std::move(map.mirror_runs);
      map.mirror_runs.clear();
      map.from_mirror = true;
    }
    v.mirror_volume = std::move(mirrored);
  }
  std::vector<uint8_t> fsd(kBlockBytes);
  Tag tag;
  // Reading through ReadDescriptor lets the file set descriptor fall back to the mirror's metadata
  // runs when the main copy fails.
  if (Result t = ReadDescriptor(v, read, v.file_set_location.partition, v.file_set_location.block,
                                &fsd, &tag);
      !t.ok())
    return Result::Fail("file set descriptor: " + t.reason);
  if (tag.id != kTagFileSet)
    return Result::Fail("no file set descriptor where the volume names it");
  v.recorded = ReadTimestamp(fsd.data() + 16);
  v.file_set_id = DstringToUtf8(fsd.data() + 304, 32).value_or("");
  v.root = ReadLongAd(fsd.data() + 400);
  *volume = v;
  return {};
}

}  // namespace dravo::udf
