// A UDF volume as far as its descriptors go: the volume recognition
// sequence, the anchor, the volume descriptor sequences (primary,
// partition and logical volume descriptors with their partition maps) and
// the file set descriptor that names the root directory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "udf/records.h"

namespace dravo::udf {

// The NSR descriptor of the recognition sequence: 2 (NSR02, ECMA-167 2nd
// edition, UDF up to 1.50) or 3 (NSR03, UDF 2.00 on); 0 when there is none
// between a BEA01 and its TEA01. Walks the structure descriptors from
// sector 16 (ISO 9660, El Torito and CD-W descriptors included) and stops
// at the first sector that is none.
int FindRecognitionSequence(const SectorReader& read, uint64_t sectors);

// The anchor volume descriptor pointer: at sector 256, else N-256, else
// N (N the last sector), with a good tag recorded where it stands.
struct Anchor {
  uint32_t sector = 0;
  ExtentAd main;
  ExtentAd reserve;
};
Result FindAnchor(const SectorReader& read, uint64_t sectors, Anchor* anchor);

inline constexpr const char* kMetadataPartition = "*UDF Metadata Partition";

// A run of a metadata partition's logical blocks and where they lie in
// its physical partition.
struct MetadataRun {
  uint32_t first = 0;     // logical block of the metadata partition
  uint32_t blocks = 0;    // how many
  uint32_t physical = 0;  // first block in the physical partition
};

struct PartitionMap {
  uint8_t type = 0;  // 1, or 2 for the maps a regid names
  std::string kind;  // "" for type 1, else the regid ("*UDF Metadata Partition", ...)
  uint16_t partition_number = 0;
  uint32_t metadata_file = 0;  // the metadata partition's file and mirror
  uint32_t mirror_file = 0;
  // A metadata partition: the reference of the type 1 map of the same
  // partition, and the runs of the metadata file and of its mirror, in
  // logical block order. `runs` is the mirror's own when the metadata file
  // cannot be read.
  uint16_t physical_reference = 0;
  std::vector<MetadataRun> runs;
  std::vector<MetadataRun> mirror_runs;
  bool from_mirror = false;
};

struct Partition {
  uint16_t number = 0;
  uint32_t start = 0;    // first sector
  uint32_t length = 0;   // sectors
  std::string contents;  // "+NSR02", "+NSR03"
};

struct Volume {
  uint64_t image_sectors = 0;
  int nsr = 0;
  Anchor anchor;
  bool from_reserve = false;  // the main sequence was unusable
  std::string volume_id;      // the primary volume descriptor's
  std::string logical_volume_id;
  uint32_t block_bytes = 0;
  EntityId domain;
  // The OSTA UDF revision the domain names (0x0102, 0x0201, 0x0250 ...);
  // 0 when the domain is not OSTA's.
  uint16_t revision = 0;
  std::vector<Partition> partitions;
  std::vector<PartitionMap> maps;
  Allocation file_set_location;
  // From the file set descriptor.
  std::string file_set_id;
  Allocation root;
  Timestamp recorded;

  // The image sector of logical block `block` in the partition the map at
  // `reference` names (a metadata partition's blocks through its metadata
  // file); nullopt for a reference with no such map behind it or a block
  // past that partition or the image.
  std::optional<uint32_t> Sector(uint16_t reference, uint32_t block) const;
  // Whether a metadata partition at `reference` has a mirror file to read
  // its blocks from instead, and this volume reading them from it (itself
  // when ReadVolume found no mirror).
  bool HasMirror(uint16_t reference) const;
  const Volume& Mirrored() const;
  std::shared_ptr<const Volume> mirror_volume;
  // "2.01"; "NSR02" / "NSR03" when no OSTA revision is named.
  std::string RevisionText() const;
};

// The descriptor at logical block `block` of the partition the map at
// `reference` names, its tag checked (recorded where it stands); a block
// of a metadata partition whose main copy fails is read from the mirror.
// The reason is the main copy's.
Result ReadDescriptor(const Volume& volume, const SectorReader& read, uint16_t reference,
                      uint32_t block, std::vector<uint8_t>* out, Tag* tag);

// Reads the anchor, the volume descriptor sequence (the reserve one when
// the main one is unusable), the metadata file of a metadata partition
// (its mirror when the main one is unusable) and the file set descriptor.
// Sparable and virtual partitions are reported as unsupported.
Result ReadVolume(const SectorReader& read, uint64_t sectors, Volume* volume);

}  // namespace dravo::udf
