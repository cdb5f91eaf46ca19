// A UDF 1.02 bridge written beside ISO 9660: the volume recognition
// sequence, the anchors, both volume descriptor sequences, the integrity
// descriptor, the file set and a file entry and identifiers for every
// folder and file, the files' data being the sectors the ISO 9660 layout
// already placed (each written once). One type 1 partition from
// kPartitionStart to the trailing anchor covers all of it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "udf/records.h"

namespace dravo::udf {

// Fixed places of the bridge, in image sectors: the three recognition
// descriptors go right after the ISO 9660 set's terminator (at most sector
// 22 with a four-sector set); the sectors from kFirstFixed to
// kPartitionStart (the file set descriptor) must be kept free by the layout.
inline constexpr uint32_t kFirstFixed = 23;
inline constexpr uint32_t kMainSequence = 32;
inline constexpr uint32_t kReserveSequence = 48;
inline constexpr uint32_t kSequenceSectors = 16;
inline constexpr uint32_t kIntegritySequence = 64;
inline constexpr uint32_t kAnchorSector = 256;
inline constexpr uint32_t kPartitionStart = 257;

// One extent of a file's data: image sector and length in bytes.
struct DataExtent {
  uint32_t sector = 0;
  uint64_t bytes = 0;
};

enum class NodeType : uint8_t { kFolder, kFile, kSymlink };

// A folder or file of the tree; node 0 is the root, every node's parent
// comes before it.
struct WriteNode {
  uint32_t parent = 0;
  std::string name;  // UTF-8; the root's is unused
  NodeType type = NodeType::kFile;
  uint32_t mode = 0;  // the 0777 permission bits, setuid, setgid and sticky
  // Owner and group; UINT32_MAX: not recorded.
  uint32_t uid = UINT32_MAX;
  uint32_t gid = UINT32_MAX;
  int64_t modified = 0;  // UTC seconds
  int64_t accessed = 0;
  int64_t changed = 0;
  uint64_t size = 0;
  std::vector<DataExtent> data;  // sectors at or after kPartitionStart
  std::string link_target;       // a symbolic link's target, a POSIX path
};

struct BridgeVolume {
  std::string volume_id;        // the primary and logical volume identifier
  int64_t recorded = 0;         // UTC seconds
  uint32_t metadata_start = 0;  // first sector of the file entries and identifiers
  uint32_t end_anchor = 0;      // the last sector of the volume: the trailing anchor
};

// The sectors the file entries and identifier streams of `nodes` take.
uint32_t MetadataSectors(const std::vector<WriteNode>& nodes);

// Sectors to write: `count` sectors from `sector`, `bytes` holding them.
struct WriteRun {
  uint32_t sector = 0;
  std::vector<uint8_t> bytes;
};

// Takes the runs of sectors in turn; false stops the bridge.
using RunSink = std::function<bool(WriteRun&& run)>;

// Everything of the bridge but the recognition sequence, handed to `sink`
// run after run: the fixed descriptors, the metadata area in runs of about
// 64 sectors, the trailing anchor. Fails for a name or link the records
// cannot hold, data before the partition, a file of more allocation
// descriptors than its entry holds (after the runs before it were handed
// on), or a run the sink refused.
Result BuildBridge(const std::vector<WriteNode>& nodes, const BridgeVolume& volume,
                   const RunSink& sink);

// An anchor volume descriptor pointer recorded at `sector`, naming the
// descriptor sequences BuildBridge writes.
std::array<uint8_t, kBlockBytes> AnchorSector(uint32_t sector);

// BEA01, NSR02 and TEA01, for the sectors after the ISO 9660 terminator.
std::array<std::array<uint8_t, kBlockBytes>, 3> RecognitionSequence();

// OSTA CS0 for a UTF-8 name: 8-bit when every character fits, else 16-bit
// (UTF-16 big-endian); at most `max_bytes`, cut at a character. Bytes that
// are no UTF-8 become U+FFFD.
std::vector<uint8_t> Utf8ToCs0(const std::string& name, size_t max_bytes);

}  // namespace dravo::udf
