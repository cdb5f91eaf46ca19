#include "engine/save_steps.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/boot_preserve.h"
#include "engine/control.h"
#include "engine/save_plan.h"
#include "engine/volume_properties.h"
#include "iso/iso9660.h"
#include "udf/writer.h"

namespace dravo {

int LayOutTree(DravoOuputControl& out, DravoISONodeTree& root, TreeLayout* layout) {
  if (int rc = LayOutDirectories(out, root); rc != 0) return rc;
  const DirLayout& top = out.layout[&root];
  layout->iso_root = {top.iso_start, top.iso_sectors * 2048};
  layout->joliet_root = {top.joliet_start, top.joliet_sectors * 2048};
  layout->joliet_sectors = 0;
  for (const auto& [entry, l] : out.layout) layout->joliet_sectors += l.joliet_sectors;
  return kOk;
}

int WriteTree(DravoOuputControl& out, DravoISONodeTree& root, bool with_joliet,
              RootRecords* records) {
  if (int rc = root.WriteToImage(out, records->iso.data(),
                                 with_joliet ? records->joliet.data() : nullptr, "", "");
      rc != 0)
    return rc;
  out.NotifyEntry(nullptr);
  return kOk;
}

int WriteBoot(DravoISOControl& image, DravoOuputControl& out, BootPlaced* boot) {
  if (int rc = image.WriteBootStructures(out, boot->record.data()); rc != 0) return rc;
  boot->catalog = {iso::GetLe32(boot->record.data() + iso::kBrCatalogPointer), 2048};
  return kOk;
}

namespace {

// The layout fields of a descriptor kept from the image read: as
// SetDescriptorLayout, but the optional type L and the type M tables named
// only where the image named them, and its volume sequence number kept when
// it is one of its volume set.
void SetKeptLayout(uint8_t* d, uint32_t space, const Placed& l_table, const Placed& m_table,
                   const uint8_t* root_record) {
  const bool optional_l = iso::GetLe32(d + iso::kVdOptionalTypeLPathTable) != 0;
  const bool optional_m = GetBe32(d + iso::kVdOptionalTypeMPathTable) != 0;
  const uint16_t set_size = iso::GetLe16(d + iso::kVdVolumeSetSize);
  const uint16_t sequence = iso::GetLe16(d + iso::kVdVolumeSequenceNumber);
  const bool sequence_valid = sequence >= 1 && sequence <= set_size &&
                              GetBe16(d + iso::kVdVolumeSequenceNumber + 2) == sequence;
  SetDescriptorLayout(d, space, l_table.bytes, l_table.sector, root_record);
  if (!optional_l) iso::PutLe32(d + iso::kVdOptionalTypeLPathTable, 0);
  PutBe32(d + iso::kVdTypeMPathTable, m_table.bytes != 0 ? m_table.sector : 0);
  PutBe32(d + iso::kVdOptionalTypeMPathTable,
          m_table.bytes != 0 && optional_m ? m_table.sector : 0);
  if (sequence_valid) iso::PutBoth16(d + iso::kVdVolumeSequenceNumber, sequence);
}

// True when the image read had a type M path table in `source`.
bool HadTypeMTable(const std::vector<uint8_t>& source) {
  return source.size() == 2048 && GetBe32(source.data() + iso::kVdTypeMPathTable) != 0;
}

}  // namespace

DescriptorSet MakeDescriptorSet(const DravoISOControl& image, const SavePlan& plan,
                                const WrittenVolume& v) {
  const bool with_joliet = image.joliet == 1;
  DescriptorSet set;
  // The primary descriptor, or the Joliet one: the image's own kept where
  // it had one, the layout of this save put in.
  auto add = [&](bool joliet, const auto& table, const auto& table_m, const uint8_t* root,
                 const auto& serial) {
    set.emplace_back();
    uint8_t* d = set.back().data();
    if (image.KeepSourceDescriptor(d, joliet)) {
      SetKeptLayout(d, v.space, table, table_m, root);
    } else {
      if (joliet)
        image.FillSupplementaryDescriptor(d);
      else
        image.FillPrimaryDescriptor(d);
      SetDescriptorLayout(d, v.space, table.bytes, table.sector, root);
      if (table_m.bytes != 0) PutBe32(d + iso::kVdTypeMPathTable, table_m.sector);
    }
    KeepBootVolumeDates(image, d, joliet);
    if (serial) ApplySerialNumber(d, 2048, *serial);
  };
  add(false, v.iso_table, v.iso_table_m, v.roots.iso.data(), plan.pvd_serial);
  // The boot record at 17 (El Torito 2.0), before the Joliet descriptor.
  if (v.bootable) set.push_back(v.boot.record);
  if (with_joliet)
    add(true, v.joliet_table, v.joliet_table_m, v.roots.joliet.data(), plan.svd_serial);
  set.emplace_back();
  MakeTerminator(set.back().data());
  return set;
}

int WriteVolume(DravoISOControl& image, DravoOuputControl& out, const SavePlan& plan,
                WrittenVolume* volume) {
  const bool with_joliet = image.joliet == 1;
  WrittenVolume& v = *volume;
  image.write_warnings.clear();
  int written = WriteTree(out, image.IsoTreeFor(plan.write_udf), with_joliet, &v.roots);
  if (written == 0 && plan.write_udf) written = WriteUdfTreeData(image, out);
  image.write_warnings = out.warnings;
  if (written != 0) return written;
  // One type L path table per hierarchy, written at once.
  if (int rc = WritePathTable(out, out.iso_path_levels, &v.iso_table); rc != 0) return rc;
  // ECMA-119 asks for both; readers that take the UDF bridge's ISO 9660
  // side (pycdlib) read the type M table as well.
  if (plan.write_udf || HadTypeMTable(image.source_primary))
    if (int rc = WritePathTable(out, out.iso_path_levels, &v.iso_table_m, true); rc != 0) return rc;
  if (with_joliet) {
    if (int rc = WritePathTable(out, out.joliet_path_levels, &v.joliet_table); rc != 0) return rc;
    if (plan.write_udf || HadTypeMTable(image.source_joliet))
      if (int rc = WritePathTable(out, out.joliet_path_levels, &v.joliet_table_m, true); rc != 0)
        return rc;
  }
  // The UDF before the boot structures: what a kept hybrid has after its
  // file system (appended partitions, backup GPT) follows the new end, and
  // the UDF is part of it.
  uint32_t udf_end = 0;
  if (plan.write_udf)
    if (int rc = WriteUdfBridge(image, out, &udf_end); rc != 0) return rc;
  v.bootable = image.HasBootImage();
  if (v.bootable)
    if (int rc = WriteBoot(image, out, &v.boot); rc != 0) return rc;
  v.space = out.Map().EndOfUsed();
  // A catalog or boot image placed after the UDF: another trailing anchor
  // at the new last sector, unless a kept tail follows the file system.
  const bool kept_tail = image.boot_model && image.boot_model->pending.tail;
  if (plan.write_udf && v.space != udf_end && !kept_tail)
    if (int rc = WriteUdfAnchor(out, &v.space); rc != 0) return rc;
  if (v.bootable && image.boot_image_path.empty())
    v.space = PreservedVolumeSpace(image, !out.copy_all, v.space);
  v.descriptors = MakeDescriptorSet(image, plan, v);
  if (plan.write_udf)
    for (const auto& sector : udf::RecognitionSequence()) v.descriptors.push_back(sector);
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

int WritePathTable(DravoOuputControl& out, const PathLevels& levels, Placed* placed,
                   bool big_endian) {
  std::vector<uint8_t> table;
  BuildPathTable(levels, &table, &placed->bytes);
  if (big_endian) {
    // ECMA-119 9.4: the same records, extent and parent number big-endian.
    for (size_t at = 0; at + iso::kPtId <= placed->bytes;) {
      uint8_t* r = table.data() + at;
      PutBe32(r + iso::kPtExtent, iso::GetLe32(r + iso::kPtExtent));
      PutBe16(r + iso::kPtParent, iso::GetLe16(r + iso::kPtParent));
      at += iso::PathTableRecordLength(r[iso::kPtIdLength]);
    }
  }
  if (out.Map().AllocateBytes(placed->bytes, nullptr, &placed->sector) != 0) return kNoSpace;
  if (out.WriteAt(table.data(), uint64_t{placed->sector} * 2048, placed->bytes) != 0)
    return kFailed;
  out.AddProgress(iso::SectorsFor(placed->bytes));
  return kOk;
}

void MakeTerminator(uint8_t d[2048]) {
  std::memset(d, 0, 2048);
  d[iso::kVdType] = iso::kVdTerminator;
  iso::PutStandardId(d);
  d[iso::kVdVersion] = 1;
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
  return d[iso::kVdType] == type && iso::HasStandardId(d);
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
    if (!iso::HasStandardId(d)) break;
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

std::vector<SectorRun> PlanDescriptorCommit(const DescriptorSet& current, const DescriptorSet& next,
                                            bool boot_changes, bool one_write) {
  std::vector<SectorRun> runs;
  auto differs = [&](size_t i) {
    return i >= current.size() || std::memcmp(current[i].data(), next[i].data(), 2048) != 0;
  };
  if (!one_write) {
    for (uint32_t sector : PlanDescriptorWrites(current, next, boot_changes))
      runs.push_back({sector, 1});
    return runs;
  }
  // Where readers stop in the current set: its first terminator, or the
  // first sector that is no descriptor.
  size_t end = 0;
  while (end < current.size() && iso::HasStandardId(current[end].data()) &&
         current[end][iso::kVdType] != iso::kVdTerminator)
    ++end;
  // Past it, unseen: sector by sector, runs of changed ones.
  for (size_t i = end + 1; i < next.size(); ++i) {
    if (!differs(i)) continue;
    if (!runs.empty() && runs.back().first + runs.back().count == 16 + i)
      ++runs.back().count;
    else
      runs.push_back({static_cast<uint32_t>(16 + i), 1});
  }
  // Up to it: one write from the first change to the last.
  size_t first = SIZE_MAX, last = 0;
  for (size_t i = 0; i <= end && i < next.size(); ++i)
    if (differs(i)) {
      first = std::min(first, i);
      last = i;
    }
  if (first != SIZE_MAX)
    runs.push_back({static_cast<uint32_t>(16 + first), static_cast<uint32_t>(last - first + 1)});
  return runs;
}

std::vector<SectorRun> WholeDescriptorSet(const DescriptorSet& next) {
  return {{16, static_cast<uint32_t>(next.size())}};
}

int WriteDescriptorSet(DravoOuputControl& out, DravoFile& file, const DescriptorSet& next,
                       const std::vector<SectorRun>& runs, bool durable,
                       const std::vector<uint8_t>& system_area) {
  for (size_t k = 0; k < runs.size(); ++k) {
    SectorRun run = runs[k];
    std::vector<uint8_t> bytes;
    uint64_t at = uint64_t{run.first} * 2048;
    if (k + 1 == runs.size() && !system_area.empty()) {
      // The tables and the descriptors switch together.
      run.count += run.first - 16;
      run.first = 16;
      bytes = system_area;
      at = 0;
    }
    for (uint32_t s = run.first; s < run.first + run.count; ++s)
      bytes.insert(bytes.end(), next[s - 16].begin(), next[s - 16].end());
    if (out.WriteAt(bytes.data(), at, bytes.size()) != 0) return kFailed;
    if (durable && !file.Flush()) return kWriteFailed;
  }
  return kOk;
}

}  // namespace dravo
