// What one save does, decided before it starts: where it writes, which data
// it copies, how it puts the volume descriptor set down and which serial
// numbers the descriptors get. Saving as a new file and saving in place run
// the same steps (save_steps.h) and differ only in their plan.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "containers/dravo_file.h"
#include "engine/volume_properties.h"

namespace dravo {

enum class SaveTarget {
  kNewFile,       // a new plain ISO file at `path`, replacing it on success
  kImageInPlace,  // the open image file, rewritten where it has room
};

enum class DescriptorOrder {
  // Sector 16 on, one after another: a new file is only seen once whole.
  kInSequence,
  // As PlanDescriptorCommit puts it, each write durable before the next,
  // after the data: every reader sees the old set or the new one.
  kEveryPrefixReadable,
};

struct SavePlan {
  SaveTarget target = SaveTarget::kNewFile;
  std::string path;  // the file a kNewFile save writes
  // Every entry's data is written; else only what the image lacks (in
  // place only: a new file has nothing to keep).
  bool copy_all = true;
  DescriptorOrder descriptor_order = DescriptorOrder::kInSequence;
  // The DescriptorChecksum the primary and the Joliet descriptor are given
  // (ApplySerialNumber); none: as their texts make it.
  std::optional<uint32_t> pvd_serial;
  std::optional<uint32_t> svd_serial;
  // A UDF bridge beside ISO 9660 over the same data (a new file only): set
  // by Save from the image's WritesUdf.
  bool write_udf = false;
  // When set, the save writes through what this returns for its output
  // file instead of the file itself (tests: an output that fails). Flushes
  // go to the file itself; an unmodified ISO saved as a new file is copied
  // whole, past it.
  std::function<std::unique_ptr<DravoFile>(DravoFile& output)> wrap_output;
};

// Save As: a new file at `path`, every entry copied, descriptors in
// sequence, serial numbers as the texts make them.
SavePlan NewFilePlan(const std::string& path);

// Save in place: only what changed written, the descriptors in an order
// that keeps the image readable, the serial numbers `settings` ask for
// (kept ones are the image's own checksums as opened).
SavePlan InPlacePlan(const VolumeSettings& settings, uint32_t pvd_checksum, uint32_t svd_checksum);

}  // namespace dravo
