// Opening an image file, creating a new empty image, closing.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/times.h"
#include "engine/control.h"
#include "iso/descriptor_checksum.h"
#include "iso/iso9660.h"
#include "iso/primary_check.h"
#include "tree/directory.h"
#include "tree/rock_loader.h"

namespace dravo {

namespace {

void CopyTextFields(const uint8_t* descriptor, VolumeText& block) {
  block.fill(0);
  for (const VolumeTextField& f : kVolumeTextFields)
    std::memcpy(block.data() + f.block_offset, descriptor + f.descriptor_offset, f.width);
}

bool IsJolietEscape(const uint8_t* esc) {
  // Joliet UCS-2 levels 1, 2 and 3: %/@, %/C, %/E.
  return esc[0] == 0x25 && esc[1] == 0x2F && (esc[2] == 0x40 || esc[2] == 0x43 || esc[2] == 0x45);
}

// The path of the first symbolic link of the tree below `dir`, depth
// first, as the names of its entries (kept by the tree); false when it
// holds none.
bool FirstLinkPath(const DravoISONodeTree& dir, std::vector<const std::string*>* path) {
  for (const DravoISONodeObject* child : dir.children()) {
    path->push_back(&child->name());
    if (child->IsDirectory()) {
      if (FirstLinkPath(static_cast<const DravoISONodeTree&>(*child), path)) return true;
    } else if (const iso::PosixAttributes* a = child->posix();
               a && (a->mode & 0170000) == 0120000) {
      return true;
    }
    path->pop_back();
  }
  return false;
}

// Looks up the record named `name` in the Joliet directory at `extent`
// (`bytes` long) and copies it into `found`: 1 found, 0 not there, -1 not
// known (the directory cannot be read whole).
int FindJolietRecord(DravoISOControl& image, uint32_t extent, uint32_t bytes,
                     const std::string& name, std::array<uint8_t, 256>* found) {
  const auto sectors = static_cast<uint32_t>(iso::SectorsFor(bytes));
  std::vector<uint8_t> data;
  if (sectors == 0 || sectors > 4096 || image.ReadSectorsToBuffer(extent, sectors, data) != kOk)
    return -1;
  int result = 0;
  iso::ForEachDirectoryRecord(data.data(), data.size(), [&](const uint8_t* r, size_t length) {
    std::string id = Ucs2BeToAnsi(
        std::string_view(reinterpret_cast<const char*>(r + iso::kDrId), r[iso::kDrIdLength]));
    if (size_t semicolon = id.rfind(';'); semicolon != std::string::npos) id.resize(semicolon);
    if (id != name) return true;
    std::memcpy(found->data(), r, length);
    result = 1;
    return false;
  });
  return result;
}

// Whether the Joliet tree of `image` (read through Rock Ridge) lists its
// symbolic links, as genisoimage does with empty files, or leaves them out,
// as xorriso does: looked up for the first link. True when it cannot be
// told (the link's folder is not found under the same names).
bool JolietListsLinks(DravoISOControl& image) {
  std::vector<const std::string*> path;
  if (image.source_joliet.size() != 2048 || !FirstLinkPath(*image.root, &path)) return true;
  const uint8_t* root = image.source_joliet.data() + iso::kVdRootRecord;
  uint32_t extent = iso::GetLe32(root + iso::kDrExtent);
  uint32_t bytes = iso::GetLe32(root + iso::kDrDataLength);
  std::array<uint8_t, 256> record{};
  for (size_t i = 0; i < path.size(); ++i) {
    const int found = FindJolietRecord(image, extent, bytes, *path[i], &record);
    // A link's name may be cut in Joliet (64 characters): not known then.
    if (found != 1) return found != 0 || i + 1 < path.size() || path[i]->size() > 64;
    extent = iso::GetLe32(record.data() + iso::kDrExtent);
    bytes = iso::GetLe32(record.data() + iso::kDrDataLength);
  }
  return true;
}

// The MD5 checksum tags libisofs writes (xorriso -md5 on): a superblock
// tag after a descriptor set, which names the tree tag, which names the
// session tag ("next=N"). Looked for in the sectors after the terminator
// (a first session written at 32 puts its own set at 48).
std::vector<uint32_t> FindChecksumTags(DravoISOControl& image, uint32_t after, uint64_t sectors) {
  std::vector<uint32_t> tags;
  std::vector<uint8_t> data;
  const uint32_t first = after + 1;
  const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(48, sectors - first));
  if (sectors <= first || image.ReadSectorsToBuffer(first, count, data) != kOk) return tags;
  uint32_t at = 0;
  for (uint32_t i = 0; i < count && at == 0; ++i)
    if (iso::IsChecksumTag(data.data() + size_t{i} * 2048, "libisofs_sb_checksum_tag_v1"))
      at = first + i;
  while (at != 0 && at < sectors && tags.size() < 3) {
    tags.push_back(at);
    if (image.ReadSectorsToBuffer(at, 1, data) != kOk || data.size() < 2048) break;
    const std::string text(reinterpret_cast<const char*>(data.data()), 256);
    const size_t next = text.find(" next=");
    at = next == std::string::npos
             ? 0
             : static_cast<uint32_t>(std::strtoul(text.c_str() + next + 6, nullptr, 10));
    if (at != 0 && (image.ReadSectorsToBuffer(at, 1, data) != kOk || data.size() < 2048 ||
                    !iso::IsChecksumTag(data.data(), nullptr)))
      break;
  }
  return tags;
}

}  // namespace

int DravoISOControl::CloseImage() {
  root.reset();
  kept_iso_tree.reset();
  image_file.reset();
  load_cuts.clear();
  multi_extent_files = 0;
  Reset();
  return kOk;
}

std::vector<std::string> DravoISOControl::LoadCutLines() const {
  std::vector<std::string> lines;
  for (const LoadCut& cut : load_cuts)
    lines.push_back(std::to_string(cut.entries) + (cut.entries == 1 ? " entry" : " entries") +
                    " left out of " + cut.directory + ": " + cut.reason);
  return lines;
}

int DravoISOControl::OpenImage(const std::string& path, ImageLock lock, OpenTree tree) {
  ClearFailureDetail();
  // An image opened without its tree holds its container all the same.
  if (IsImageOpen() || image_file) {
    if (int rc = CloseImage(); rc != 0 || IsImageOpen()) return rc;
  }
  load_cuts.clear();
  UnlockImage();
  if (lock != ImageLock::kNone)
    if (int rc = AcquireImageLock(path, lock); rc != kOk) return rc;
  // What is read may be larger than what a save may write.
  size_limit_ = kReadCapacity;
  const int rc = ReadImage(path, tree);
  size_limit_ = kCapacity;
  if (rc != kOk) UnlockImage();
  return rc;
}

int DravoISOControl::ReadImage(const std::string& path, OpenTree tree_mode) {
  sector_map.ResetMap();
  sector_map.Reserve(0, 16, false, nullptr);

  std::unique_ptr<DravoFile> file = NewImageContainer(path);
  // The file the lock was taken on, not opened a second time.
  if (file) file->ReuseDescriptor(lock_fd_);
  if (!file || !file->Open(path, "rb")) return kNotAnImage;
  auto fail = [this](int rc) {
    image_file.reset();
    CloseImage();
    return rc;
  };

  file->Seek(0, kSeekEnd);
  const uint64_t size = file->Tell();
  file->Seek(0, kSeekBegin);
  if (size <= 16 * kSectorSize) return kImageTooSmall;
  const uint64_t sectors = size / kSectorSize;

  // ECMA-119 8.1: the descriptor set runs from sector 16 to a terminator.
  bool joliet_found = false;
  for (uint64_t i = 16; i < sectors && i <= UINT32_MAX; ++i) {
    uint8_t head[7];
    file->Seek(static_cast<int64_t>(i * kSectorSize), kSeekBegin);
    if (file->Read(head, 7) != 7) return kReadFailed;
    if (!iso::HasStandardId(head)) break;
    const auto sector = static_cast<uint32_t>(i);
    if (head[0] == iso::kVdTerminator) {
      terminator_sector = sector;
      break;
    }
    if (head[0] == iso::kVdPrimary)
      pvd_sector = sector;
    else if (head[0] == iso::kVdSupplementary && !joliet_found) {
      // The first Joliet descriptor names the tree, as Linux isofs takes
      // it; an in-place save counts on that while it switches sets.
      uint8_t escape[3];
      file->Seek(static_cast<int64_t>(i * kSectorSize + iso::kVdEscapeSequences), kSeekBegin);
      if (file->Read(escape, 3) != 3) return kReadFailed;
      svd_sector = sector;
      joliet_found = IsJolietEscape(escape);
    } else if (head[0] == iso::kVdBootRecord)
      boot_record_sector = sector;
  }
  if (terminator_sector == 0) return fail(kNoTerminator);
  if (pvd_sector == 0) return fail(kNoPrimaryVolume);
  image_file = std::move(file);
  // Sector reads need an open image; the root is made below.
  auto read_descriptor = [this](uint32_t sector, uint8_t* out) {
    image_file->Seek(static_cast<int64_t>(uint64_t{sector} * kSectorSize), kSeekBegin);
    return image_file->Read(out, kSectorSize) == kSectorSize;
  };

  DetectUdf(sectors);
  AddSectors(int64_t{terminator_sector} - 16);
  joliet = 0;
  uint8_t pvd[2048];
  if (!read_descriptor(pvd_sector, pvd)) return fail(kReadFailed);
  descriptor_findings = iso::CheckPrimaryDescriptor(pvd, sectors);
  CopyTextFields(pvd, primary_text);
  source_primary.assign(pvd, pvd + sizeof pvd);
  pvd_checksum = DescriptorChecksum(pvd, sizeof pvd);
  uint8_t svd[2048];
  if (svd_sector != 0) {
    if (!read_descriptor(svd_sector, svd)) return fail(kReadFailed);
    svd_checksum = DescriptorChecksum(svd, sizeof svd);
    if (IsJolietEscape(svd + iso::kVdEscapeSequences)) {
      joliet = 1;
      CopyTextFields(svd, joliet_text);
      source_joliet.assign(svd, svd + sizeof svd);
    }
  }
  joliet_output = static_cast<uint32_t>(joliet);
  const uint8_t* descriptor = joliet == 1 ? svd : pvd;
  volume_space_size = iso::GetLe32(descriptor + iso::kVdVolumeSpaceSize);
  image_path = path;
  sector_map.Reserve(16, terminator_sector - 16 + 1, false, nullptr);

  volume_label = IdentifierToAnsi(joliet, descriptor + iso::kVdVolumeId, 32);
  if (size_t nul = volume_label.find('\0'); nul != std::string::npos) volume_label.resize(nul);
  if (joliet == 1) {
    // A Joliet volume identifier holds 16 characters; when it is the start
    // of a longer primary one, the label is the primary's, so that a save
    // writes the primary identifier whole instead of cutting it to 16.
    std::string primary(reinterpret_cast<const char*>(pvd + iso::kVdVolumeId), 32);
    if (size_t nul = primary.find('\0'); nul != std::string::npos) primary.resize(nul);
    while (!primary.empty() && primary.back() == ' ') primary.pop_back();
    std::string short_label = volume_label;
    while (!short_label.empty() && short_label.back() == ' ') short_label.pop_back();
    if (primary.size() > 16 && !short_label.empty() && primary.rfind(short_label, 0) == 0)
      volume_label = primary;
  }
  source_label = volume_label;
  // A tree too large for memory ends here as an error, not as an abort.
  multi_extent_files = 0;
  shown_tree.clear();
  int rock_found = 0;
  try {
    root = std::make_unique<DravoISONodeTree>(this, nullptr, volume_label.c_str());
    // Rock Ridge names are preferred over Joliet ones, as Linux readers do:
    // with Rock Ridge the tree is read from the primary hierarchy, whatever
    // the descriptors' times (mastering tools stamp them one by one, and a
    // hundredth of a second may pass between the two).
    DetectRockRidge(this, pvd + iso::kVdRootRecord);
    rock_found = rock_ridge;
    if (tree_source == TreeSource::kJoliet) {
      if (joliet != 1) {
        SetFailureText(path + ": the image has no Joliet tree");
        return fail(kNoSupplementaryVolume);
      }
      rock_ridge = 0;  // the names and attributes are the Joliet records'
    }
    const uint8_t* tree = tree_source == TreeSource::kJoliet                                  ? svd
                          : joliet == 1 && rock_ridge == 0 && tree_source != TreeSource::kIso ? svd
                                                                                              : pvd;
    std::memcpy(tree_record.data(), tree + iso::kVdRootRecord, tree_record.size());
    // The names of a primary tree are its identifiers' bytes.
    tree_names_joliet = tree == pvd ? 0 : joliet;
    if (tree_mode == OpenTree::kSkip) {
      // The caller reads the records; nothing is reserved for them.
      root.reset();
      write_rock_ridge = rock_found == 1;
      SetModified(false);
      return kOk;
    }
    // With UDF asked for, the ISO 9660 tree is read all the same (an image
    // whose tree cannot be read still opens): it is kept aside when it
    // lacks files UDF has.
    bool iso_loaded = false;
    if (tree_source != TreeSource::kUdf || udf_found) {
      const int joliet_found = joliet;
      joliet = tree_names_joliet;
      const int rc = root->LoadFromRecord(tree + iso::kVdRootRecord, iso::kDrMinLength, 1);
      joliet = joliet_found;
      if (rc != 0 && tree_source != TreeSource::kUdf) return fail(rc);
      iso_loaded = rc == 0;
      if (iso_loaded)
        shown_tree = tree_names_joliet ? "joliet" : rock_ridge == 1 ? "rock_ridge" : "iso9660";
    }
    if (int rc = ChooseUdfTree(path, sectors, iso_loaded); rc != kOk) return fail(rc);
  } catch (const std::bad_alloc&) {
    SetFailureText(path + ": not enough memory for the image's entry tree");
    load_cuts.clear();
    return fail(kFailed);
  }
  root->set_name(volume_label);
  DravoISONodeTree* iso_root = shown_tree != "udf" ? root.get() : kept_iso_tree.get();
  if (iso_root != nullptr && tree_names_joliet == 0 && rock_ridge == 1) {
    // The root's own attributes are those of its "." record.
    std::vector<uint8_t> first;
    if (ReadSectorsToBuffer(iso_root->start_sector(), 1, first) == kOk && first.size() >= 2048 &&
        first[iso::kDrLength] >= iso::kDrMinLength) {
      iso::RockRecord dot;
      RockLoader(this).Read(first.data(), first[iso::kDrLength], &dot);
      if (dot.attributes.Has(iso::kFieldPx)) iso_root->SetRockRidge(std::string(), dot.attributes);
    }
    if (iso_root == root.get()) joliet_omits_links = joliet == 1 && !JolietListsLinks(*this);
  }

  checksum_tags = FindChecksumTags(*this, terminator_sector, sectors);
  if (udf_found) NoteTreeData();

  if (boot_record_sector == 17) LoadBootCatalog();
  RecordImageFootprint();
  // Saves keep Rock Ridge where the image had it, and add none otherwise.
  write_rock_ridge = rock_found == 1;
  SetModified(false);
  return kOk;
}

int DravoISOControl::NewImage() {
  if (IsImageOpen()) {
    if (int rc = CloseImage(); rc != 0 || IsImageOpen()) return rc;
  }
  load_cuts.clear();
  joliet = 1;
  rock_ridge = 0;
  rock_ridge_skip = 0;
  rock_ridge_version.clear();
  // A new image gets POSIX names, modes, links and times.
  write_rock_ridge = true;
  sector_map.ResetMap();
  sector_map.Reserve(0, 16, false, nullptr);
  total_sectors = 20;
  const std::time_t now = static_cast<std::time_t>(WriterNow());
  std::tm tm;
  gmtime_r(&now, &tm);
  char label[32];
  std::snprintf(label, sizeof label, "%d%02d%02d_%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min);
  volume_label = label;
  root = std::make_unique<DravoISONodeTree>(this, nullptr, label);
  root->InitEmpty();
  SetModified(false);

  uint8_t d[2048];
  MakePrimaryDescriptor(d);
  CopyTextFields(d, primary_text);
  MakeSupplementaryDescriptor(d);
  CopyTextFields(d, joliet_text);
  // Each default text keeps one character less than its field's width.
  for (const VolumeTextField& f : kVolumeTextFields) {
    primary_text[f.block_offset + f.width - 1] = 0;
    joliet_text[f.block_offset + f.width - 1] = 0;
    joliet_text[f.block_offset + f.width - 2] = 0;
  }
  joliet_output = static_cast<uint32_t>(joliet);
  return kOk;
}

}  // namespace dravo
