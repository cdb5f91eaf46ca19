#include "engine/save_steps.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/control.h"
#include "engine/save_plan.h"
#include "engine/volume_properties.h"
#include "iso/iso9660.h"

namespace dravo {

int WriteVolume(DravoISOControl& image, DravoOuputControl& out, const SavePlan& plan,
                WrittenVolume* volume) {
  const bool with_joliet = image.joliet == 1;
  WrittenVolume& v = *volume;
  if (int rc = image.root->WriteToImage(out, v.iso_root.data(),
                                        with_joliet ? v.joliet_root.data() : nullptr, "", "");
      rc != 0)
    return rc;
  out.NotifyEntry(nullptr);

  // One type L path table per hierarchy, written at once.
  if (int rc = WritePathTable(out, out.iso_path_levels, &v.iso_table); rc != 0) return rc;
  if (with_joliet)
    if (int rc = WritePathTable(out, out.joliet_path_levels, &v.joliet_table); rc != 0) return rc;

  uint8_t descriptors[3][2048];
  v.bootable = image.HasBootImage();
  if (v.bootable)
    if (int rc = image.WriteBootStructures(out, descriptors[2]); rc != 0) return rc;
  v.space = out.Map().EndOfUsed();
  image.FillPrimaryDescriptor(descriptors[0]);
  SetDescriptorLayout(descriptors[0], v.space, v.iso_table.bytes, v.iso_table.sector,
                      v.iso_root.data());
  if (plan.pvd_serial) ApplySerialNumber(descriptors[0], 2048, *plan.pvd_serial);
  if (with_joliet) {
    image.FillSupplementaryDescriptor(descriptors[1]);
    SetDescriptorLayout(descriptors[1], v.space, v.joliet_table.bytes, v.joliet_table.sector,
                        v.joliet_root.data());
    if (plan.svd_serial) ApplySerialNumber(descriptors[1], 2048, *plan.svd_serial);
  }
  v.descriptors.clear();
  auto add = [&v](const uint8_t* d) {
    v.descriptors.emplace_back();
    std::memcpy(v.descriptors.back().data(), d, 2048);
  };
  add(descriptors[0]);
  if (v.bootable) add(descriptors[2]);
  if (with_joliet) add(descriptors[1]);
  uint8_t terminator[2048];
  MakeTerminator(terminator);
  add(terminator);
  return kOk;
}

void SetDescriptorLayout(uint8_t* d, uint32_t space, uint32_t table_bytes, uint32_t table_sector,
                         const uint8_t* root_record) {
  iso::PutBoth32(d + iso::kVdVolumeSpaceSize, space);
  iso::PutBoth16(d + iso::kVdVolumeSequenceNumber, 1);
  iso::PutBoth16(d + iso::kVdLogicalBlockSize, 2048);
  iso::PutBoth32(d + iso::kVdPathTableSize, table_bytes);
  iso::PutLe32(d + iso::kVdTypeLPathTable, table_sector);
  iso::PutLe32(d + iso::kVdOptionalTypeLPathTable, table_sector);
  std::memcpy(d + iso::kVdRootRecord, root_record, 34);
}

int WritePathTable(DravoOuputControl& out, const PathLevels& levels, Placed* placed) {
  std::vector<uint8_t> table;
  BuildPathTable(levels, &table, &placed->bytes);
  if (out.Map().AllocateBytes(placed->bytes, nullptr, &placed->sector) != 0) return kNoSpace;
  if (out.WriteAt(table.data(), uint64_t{placed->sector} * 2048, placed->bytes) != 0)
    return kFailed;
  out.AddProgress((placed->bytes + 2047) / 2048);
  return kOk;
}

void MakeTerminator(uint8_t d[2048]) {
  std::memset(d, 0, 2048);
  d[iso::kVdType] = iso::kVdTerminator;
  std::memcpy(d + iso::kVdStandardId, "CD001", 5);
  d[iso::kVdVersion] = 1;
}

uint64_t JolietDirectorySectors(const DravoOuputControl& out) {
  uint64_t sectors = 0;
  for (const auto& [entry, layout] : out.layout) sectors += layout.joliet_sectors;
  return sectors;
}

int WriteFailureCode(int code, int system_error, const std::string& path) {
  if (system_error == 0) return code;
  SetFailureDetail(path, system_error);
  return system_error == ENOSPC || system_error == EFBIG || system_error == EDQUOT ? kNoDiskSpace
                                                                                   : code;
}

namespace {

// What a reader takes from a set: the descriptor naming the tree and the
// boot record at 17; `whole` is false without a terminator or a primary.
struct SetView {
  const uint8_t* tree = nullptr;
  const uint8_t* boot = nullptr;
  bool whole = false;
};

bool IsDescriptor(const uint8_t* d, uint8_t type) {
  return d[iso::kVdType] == type && std::memcmp(d + iso::kVdStandardId, "CD001", 5) == 0;
}

bool IsJoliet(const uint8_t* d) {
  const uint8_t* esc = d + iso::kVdEscapeSequences;
  return IsDescriptor(d, iso::kVdSupplementary) && esc[0] == 0x25 && esc[1] == 0x2F &&
         (esc[2] == 0x40 || esc[2] == 0x43 || esc[2] == 0x45);
}

SetView ReadView(const std::vector<const uint8_t*>& set) {
  SetView v;
  const uint8_t* primary = nullptr;
  const uint8_t* joliet = nullptr;
  for (size_t i = 0; i < set.size(); ++i) {
    const uint8_t* d = set[i];
    if (std::memcmp(d + iso::kVdStandardId, "CD001", 5) != 0) break;
    if (d[iso::kVdType] == iso::kVdTerminator) {
      v.whole = primary != nullptr;
      break;
    }
    if (d[iso::kVdType] == iso::kVdPrimary) primary = d;
    if (!joliet && IsJoliet(d)) joliet = d;
    if (i == 1 && IsDescriptor(d, iso::kVdBootRecord)) v.boot = d;
  }
  v.tree = joliet ? joliet : primary;
  return v;
}

bool SameView(const SetView& a, const SetView& b, bool boot_changes) {
  if (!a.whole || !b.whole || std::memcmp(a.tree, b.tree, 2048) != 0) return false;
  if ((a.boot == nullptr) != (b.boot == nullptr)) return false;
  return !boot_changes || a.boot == nullptr || std::memcmp(a.boot, b.boot, 2048) == 0;
}

}  // namespace

std::vector<uint32_t> PlanDescriptorWrites(const DescriptorSet& current, const DescriptorSet& next,
                                           bool boot_changes) {
  std::vector<const uint8_t*> before, after;
  for (const auto& d : current) before.push_back(d.data());
  for (const auto& d : next) after.push_back(d.data());
  before.resize(std::max(before.size(), after.size()), nullptr);
  static const std::array<uint8_t, 2048> kZeros{};
  for (auto& d : before)
    if (!d) d = kZeros.data();
  const SetView old_view = ReadView(before), new_view = ReadView(after);

  std::vector<uint32_t> changed;
  for (size_t i = 0; i < next.size(); ++i)
    if (std::memcmp(before[i], after[i], 2048) != 0) changed.push_back(static_cast<uint32_t>(i));
  // At most a handful of sectors change: trying every order is cheap.
  std::vector<uint32_t> best = changed;
  size_t best_mixed = SIZE_MAX;
  std::vector<uint32_t> order = changed;
  do {
    std::vector<const uint8_t*> state = before;
    size_t mixed = 0;
    for (size_t k = 0; k + 1 < order.size(); ++k) {
      state[order[k]] = after[order[k]];
      const SetView v = ReadView(state);
      if (!SameView(v, old_view, boot_changes) && !SameView(v, new_view, boot_changes)) ++mixed;
    }
    if (mixed < best_mixed) {
      best_mixed = mixed;
      best = order;
    }
  } while (best_mixed > 0 && std::next_permutation(order.begin(), order.end()));
  for (uint32_t& s : best) s += 16;
  return best;
}

std::vector<uint32_t> DescriptorWriteOrder(DescriptorOrder order, const DescriptorSet& current,
                                           const DescriptorSet& next, bool boot_changes) {
  if (order == DescriptorOrder::kEveryPrefixReadable)
    return PlanDescriptorWrites(current, next, boot_changes);
  std::vector<uint32_t> sectors;
  for (size_t i = 0; i < next.size(); ++i) sectors.push_back(static_cast<uint32_t>(16 + i));
  return sectors;
}

int WriteDescriptorSet(DravoOuputControl& out, DravoFile& file, const DescriptorSet& next,
                       const std::vector<uint32_t>& order, bool durable) {
  for (uint32_t sector : order) {
    if (out.WriteAt(next[sector - 16].data(), uint64_t{sector} * 2048, 2048) != 0) return kFailed;
    if (durable && !file.Flush()) return kWriteFailed;
  }
  return kOk;
}

}  // namespace dravo
