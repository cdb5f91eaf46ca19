// The UDF bridge a save as a new file writes beside ISO 9660: the tree as
// the ISO 9660 writer laid it out, each file's data where that layout put
// it (udf/writer.h lays out the records).
#include <sys/stat.h>

#include <array>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/failure_detail.h"
#include "base/times.h"
#include "engine/control.h"
#include "engine/save_steps.h"
#include "iso/iso9660.h"
#include "iso/sector_map.h"
#include "tree/directory.h"
#include "tree/write_records.h"
#include "udf/writer.h"

namespace dravo {

namespace {

// The UDF nodes of the tree, parents first; entries UDF 1.02 cannot hold
// as readers take them (symbolic links, FIFOs, devices, sockets) are left
// out with a warning.
std::vector<udf::WriteNode> CollectNodes(const DravoOuputControl& out, const DravoISONodeTree& root,
                                         std::vector<std::string>* warnings) {
  std::vector<udf::WriteNode> nodes;
  // With Rock Ridge written, the same owners, modes and times; else those
  // the image had, or read-only entries of the record time.
  auto fill = [&out](udf::WriteNode& n, const DravoISONodeObject& entry) {
    n.modified = n.accessed = n.changed = entry.ModificationTime();
    n.mode = entry.IsDirectory() ? 0555 : 0444;
    if (!out.rock_ridge && entry.posix() == nullptr) return;
    const iso::PosixAttributes px = writing::PosixOf(entry);
    // Rock Ridge of the image without PX: times only.
    if (entry.posix() == nullptr || entry.posix()->Has(iso::kFieldPx)) {
      n.mode = px.mode & 07777;
      n.uid = px.uid;
      n.gid = px.gid;
    }
    if (px.HasTime(iso::kTimeModify)) n.modified = px.times[iso::kTimeModify];
    n.accessed = px.HasTime(iso::kTimeAccess) ? px.times[iso::kTimeAccess] : n.modified;
    n.changed = px.HasTime(iso::kTimeAttributes) ? px.times[iso::kTimeAttributes] : n.modified;
  };
  nodes.emplace_back();
  nodes[0].type = udf::NodeType::kFolder;
  fill(nodes[0], root);
  std::vector<std::pair<const DravoISONodeTree*, uint32_t>> folders{{&root, 0}};
  for (size_t f = 0; f < folders.size(); ++f) {
    const auto [folder, index] = folders[f];
    for (const DravoISONodeObject* child : folder->children()) {
      udf::WriteNode n;
      n.parent = index;
      n.name = child->name();
      fill(n, *child);
      if (child->IsDirectory()) {
        n.type = udf::NodeType::kFolder;
        folders.emplace_back(static_cast<const DravoISONodeTree*>(child),
                             static_cast<uint32_t>(nodes.size()));
        nodes.push_back(std::move(n));
        continue;
      }
      const iso::PosixAttributes* px = child->posix();
      const uint32_t type = px && px->Has(iso::kFieldPx) ? px->mode & S_IFMT : 0;
      if (type != 0 && type != S_IFREG) {
        // 7-Zip refuses a whole UDF volume that holds a symbolic link.
        warnings->push_back(EntryPath(*child) +
                            (type == S_IFLNK ? ": a symbolic link" : ": a special file") +
                            ", left out of the UDF file system");
        continue;
      } else {
        const auto placed = out.data_places.find(child);
        if (placed == out.data_places.end()) continue;  // not written
        n.size = child->data_length();
        for (const auto& [sector, bytes] : placed->second)
          if (bytes != 0) n.data.push_back({sector, bytes});
      }
      nodes.push_back(std::move(n));
    }
  }
  return nodes;
}

// The image sectors that hold a file's bytes, as runs of (sector, bytes)
// with neighbours joined; empty when a save writes its data anew (added,
// kept in the entry, unrecorded) or it has none.
std::vector<std::pair<uint32_t, uint64_t>> SourceRuns(const DravoISONodeObject& file) {
  std::vector<std::pair<uint32_t, uint64_t>> runs;
  if (file.FromLocalFile() || file.HasDataOutsideSectors() || file.data_length() == 0) return runs;
  FileSection single;
  const std::span<const FileSection> sections = file.ImageSections(single);
  for (size_t k = 0; k < sections.size(); ++k) {
    const FileSection& s = sections[k];
    if (s.length == 0) continue;
    if (s.start == kZeroSection) return {};
    const uint32_t start = s.start + (k == 0 ? file.ext_attr_length() : 0);
    if (!runs.empty() && runs.back().second % 2048 == 0 &&
        uint64_t{runs.back().first} + runs.back().second / 2048 == start)
      runs.back().second += s.length;
    else
      runs.emplace_back(start, s.length);
  }
  return runs;
}

template <typename Visit>
void ForEachFile(const DravoISONodeTree& root, Visit visit) {
  std::vector<const DravoISONodeTree*> folders{&root};
  for (size_t f = 0; f < folders.size(); ++f)
    for (DravoISONodeObject* child : folders[f]->children()) {
      if (child->IsDirectory())
        folders.push_back(static_cast<const DravoISONodeTree*>(child));
      else if (int rc = visit(*child); rc != kOk)
        return;
    }
}

std::string VolumeLabel(const DravoISOControl& image) {
  uint8_t d[2048] = {};
  if (!image.KeepSourceDescriptor(d, false)) image.FillPrimaryDescriptor(d);
  std::string label(reinterpret_cast<const char*>(d + iso::kVdVolumeId), 32);
  while (!label.empty() && (label.back() == ' ' || label.back() == '\0')) label.pop_back();
  return label;
}

}  // namespace

int ReserveUdfArea(DravoOuputControl& out) {
  out.keep_data_places = true;
  out.data_places.clear();
  const uint32_t first = 20;
  if (out.Map().Reserve(first, udf::kPartitionStart + 2 - first, false, nullptr) != 0)
    return kNoSpace;
  return kOk;
}

int WriteUdfTreeData(DravoISOControl& image, DravoOuputControl& out) {
  if (image.kept_iso_tree == nullptr) return kOk;
  // What the ISO 9660 hierarchy wrote, by where the image held it.
  std::map<std::vector<std::pair<uint32_t, uint64_t>>, const DravoISONodeObject*> written;
  ForEachFile(*image.kept_iso_tree, [&](const DravoISONodeObject& file) {
    std::vector<std::pair<uint32_t, uint64_t>> runs = SourceRuns(file);
    if (!runs.empty() && out.data_places.count(&file) != 0) written.emplace(std::move(runs), &file);
    return static_cast<int>(kOk);
  });
  int rc = kOk;
  std::vector<uint8_t> records;
  ForEachFile(*image.root, [&](DravoISONodeObject& file) {
    const std::vector<std::pair<uint32_t, uint64_t>> runs = SourceRuns(file);
    if (const auto same = runs.empty() ? written.end() : written.find(runs);
        same != written.end()) {
      const auto places = out.data_places.at(same->second);
      out.data_places[&file] = places;
      out.AddProgress(static_cast<uint32_t>(iso::SectorsFor(file.data_length())));
      return static_cast<int>(kOk);
    }
    // The file writes its data as for a record of its own; the records go
    // nowhere.
    records.assign(size_t{256} * file.RecordCount(), 0);
    rc = file.WriteToImage(out, records.data(), nullptr, "F", "");
    return rc;
  });
  out.NotifyEntry(nullptr);
  return rc;
}

int WriteUdfBridge(DravoISOControl& image, DravoOuputControl& out, uint32_t* fs_end) {
  const std::vector<udf::WriteNode> nodes = CollectNodes(out, *image.root, &image.write_warnings);
  const uint32_t sectors = udf::MetadataSectors(nodes);
  DravoISOMemMgr& map = out.Map();
  udf::BridgeVolume volume;
  volume.volume_id = VolumeLabel(image);
  volume.recorded = WriterNow();
  if (map.AllocateBytes(uint64_t{sectors} * 2048, nullptr, &volume.metadata_start) != 0)
    return kNoSpace;
  // The trailing anchor: the last sector of the volume.
  volume.end_anchor = map.EndOfUsed();
  if (map.Reserve(volume.end_anchor, 1, false, nullptr) != 0) return kNoSpace;
  bool write_failed = false;
  const udf::Result r = udf::BuildBridge(nodes, volume, [&](udf::WriteRun&& run) {
    write_failed =
        out.WriteAt(run.bytes.data(), uint64_t{run.sector} * 2048, run.bytes.size()) != 0;
    out.AddProgress(static_cast<uint32_t>(run.bytes.size() / 2048));
    return !write_failed;
  });
  if (write_failed) return kFailed;
  if (!r.ok()) {
    SetFailureText("UDF: " + r.reason);
    return kFailed;
  }
  *fs_end = volume.end_anchor + 1;
  return kOk;
}

int WriteUdfAnchor(DravoOuputControl& out, uint32_t* fs_end) {
  if (out.Map().Reserve(*fs_end, 1, false, nullptr) != 0) return kNoSpace;
  const std::array<uint8_t, 2048> anchor = udf::AnchorSector(*fs_end);
  if (out.WriteAt(anchor.data(), uint64_t{*fs_end} * 2048, anchor.size()) != 0) return kFailed;
  ++*fs_end;
  return kOk;
}

}  // namespace dravo
