// Loading a directory tree from an image, without recursion: a stack of
// directories being read, each holding its place in its extent and the
// sectors read so far.
//
// Hostile images are contained here, and every entry left out is reported
// in the image's load cuts (under the directory it was in):
// - each distinct directory extent is expanded once: a second reference to
//   it (a cycle, or a directory shared by several parents) is skipped, so
//   the tree holds at most the records of the image's directory sectors;
// - directories nested deeper than kMaxDepth are skipped;
// - a directory's extent is read a few sectors at a time, and ends at the
//   image's end or at a sector that holds no record, whatever length its
//   record claims; its records are walked by iso::DirectoryRecordWalker,
//   whose faults (a record crossing its sector, too short, an identifier
//   past its end) are cut as invalid records;
// - the number of entries is bounded by what the file can hold (a record
//   takes at least 34 bytes).
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "containers/dravo_file.h"
#include "iso/iso9660.h"
#include "tree/directory.h"
#include "tree/file_entry.h"
#include "tree/image_context.h"
#include "tree/multi_extent.h"
#include "tree/rock_loader.h"

namespace dravo {

namespace {
// Sectors of a directory's extent read at a time.
constexpr uint32_t kChunkSectors = 16;
// Distinct (directory, reason) pairs kept in the report; the rest are
// summed into one last line.
constexpr size_t kMaxCutLines = 200;

const char* const kReasonShared =
    "its extent is already loaded elsewhere (a cycle or shared directory)";
const char* const kReasonDeep = "nested deeper than 1024 levels";
const char* const kReasonOutside = "its extent lies outside the image";
const char* const kReasonRecord = "invalid directory record";
const char* const kReasonDirectory = "invalid directory (no \".\" and \"..\" records)";
const char* const kReasonTooMany = "more entries than the image can hold";
const char* const kReasonOverlap = "its extent overlaps another entry's";
const char* const kReasonSectors = "more sectors than an image can hold";
const char* const kReasonFull = "its directory cannot hold more entries";
const char* const kReasonChain = "a multi-extent file whose last section is missing";

// Why the base load of a record failed.
const char* RecordReason(int rc) {
  if (rc == kInvalidFileEntry) return kReasonRecord;
  return rc == kFailed ? kReasonOverlap : kReasonSectors;
}
}  // namespace

class TreeLoader {
 public:
  explicit TreeLoader(ImageContext* context) : context_(context), rock_(context) {
    const uint64_t file_size = context->ImageFile() ? context->ImageFile()->file_size() : 0;
    entries_left_ = file_size / iso::kDrMinLength + 1024;
    image_sectors_ = file_size / kSectorSize;
  }
  ~TreeLoader() {
    // Directories still on the stack belong to no parent yet (after an
    // allocation failure); the first is the caller's.
    for (size_t i = 1; i < stack_.size(); ++i) delete stack_[i].dir;
  }

  // Loads `top` and its subtree, then hands the cuts to the image.
  int Run(DravoISONodeTree* top, const uint8_t* record, size_t record_size, int flag) {
    const int rc = Walk(top, record, record_size, flag);
    for (auto& cut : cuts_) context_->load_cuts.push_back(std::move(cut));
    return rc;
  }

 private:
  struct Frame {
    DravoISONodeTree* dir;
    std::vector<uint8_t> data;  // the sectors read last
    size_t pos;                 // in `data`
    uint32_t next_sector;       // the extent's next sector to read
    uint32_t sectors_left;      // of the extent, not read yet
    bool first_chunk;
    int counted;
    int relocated_hidden = 0;    // RE records left out (shown where their CL is)
    SectionChain chain;          // a multi-extent file whose records are being read
    iso::RockRecord chain_rock;  // the Rock Ridge fields of its first record
    uint32_t data_sector = 0;    // the extent's sector `data` starts with
    uint64_t record_offset = 0;  // in the extent, of the record NextRecord gave
    uint64_t chain_offset = 0;   // in the extent, of the chain's first record
  };

  int Walk(DravoISONodeTree* top, const uint8_t* record, size_t record_size, int flag);
  // Starts a frame for `dir`, whose record was loaded: 0, 11 for an empty
  // extent, 5 when its first sector cannot be read.
  int Begin(DravoISONodeTree* dir, Frame* frame);
  // Reads the frame's next sectors; false at the extent's (real) end.
  bool Refill(Frame& f);
  // The next record of the frame's directory to make a child of, or null at
  // the end of the extent.
  const uint8_t* NextRecord(Frame& f, size_t* size);
  const char* WhyNotEnter(const uint8_t* record) const;
  void LoadChild(Frame& f, const uint8_t* record, size_t size, int flag);
  // Reads the Rock Ridge fields of `record` into `rock`, and for a
  // relocated directory's CL record points `record` at a directory record
  // of it. False when the record is left out.
  bool ReadRock(Frame& f, const uint8_t*& record, size_t& size, iso::RockRecord* rock);
  // Gathers the records of multi-extent files: true when `record` was taken
  // as one of their sections. A chain that another record or the end of
  // the directory breaks is left out.
  bool TakeSection(Frame& f, const uint8_t* record, iso::RockRecord& rock);
  void EndSections(Frame& f);
  // Ends the top frame; a directory with fewer than two records is invalid.
  int Finish();
  void Cut(const DravoISONodeTree* dir, const char* reason);
  // True when `length` bytes from `start` lie within the sectors an
  // extent can address (the sector map's range); past the file's end is
  // for the extraction to report.
  bool Addressable(uint32_t start, uint64_t length) const {
    return uint64_t{start} + iso::SectorsFor(length) <= context_->sector_map.capacity();
  }

  ImageContext* context_;
  RockLoader rock_;
  std::vector<uint8_t> relocated_record_;
  std::vector<Frame> stack_;
  // The sector buffer of the last directory finished, for the next one.
  std::vector<uint8_t> spare_data_;
  // The Rock Ridge attributes of the last entry loaded, for the next one
  // to share when equal.
  ExtrasHold last_posix_;
  std::unordered_set<uint32_t> expanded_;
  uint64_t entries_left_;
  uint64_t image_sectors_;
  std::vector<ImageContext::LoadCut> cuts_;
  std::map<std::pair<std::string, const char*>, size_t> cut_index_;
};

void TreeLoader::Cut(const DravoISONodeTree* dir, const char* reason) {
  std::string path = EntryPath(*dir);
  auto key = std::make_pair(path, reason);
  if (auto it = cut_index_.find(key); it != cut_index_.end()) {
    ++cuts_[it->second].entries;
    return;
  }
  if (cuts_.size() == kMaxCutLines) {
    path = "(other directories)";
    reason = "entries left out for the reasons above";
    key = std::make_pair(path, reason);
    if (auto it = cut_index_.find(key); it != cut_index_.end()) {
      ++cuts_[it->second].entries;
      return;
    }
  }
  cut_index_.emplace(std::move(key), cuts_.size());
  cuts_.push_back({std::move(path), 1, reason});
}

bool TreeLoader::Refill(Frame& f) {
  const uint32_t first = f.next_sector;
  uint64_t count = f.sectors_left < kChunkSectors ? f.sectors_left : kChunkSectors;
  if (first >= image_sectors_) count = 0;
  if (count > image_sectors_ - first) count = image_sectors_ - first;
  // The buffer keeps its size from the last read (or the last directory's,
  // see Finish): a read overwrites it, and at the end of the extent it is
  // kept, walked to its end, for the next directory.
  if (count == 0) {
    f.pos = f.data.size();
    return false;
  }
  f.pos = 0;
  f.data_sector = first;
  if (context_->ReadSectorsToBuffer(first, static_cast<uint32_t>(count), f.data) != kOk) {
    f.data.clear();
    return false;
  }
  f.next_sector = first + static_cast<uint32_t>(count);
  f.sectors_left -= static_cast<uint32_t>(count);
  // A sector that starts without a record ends the directory: whatever
  // length the record claimed, no records lie past it.
  if (const size_t in_use = iso::DirectoryBytesInUse(f.data.data(), f.data.size(), f.first_chunk);
      in_use < f.data.size()) {
    f.data.resize(in_use);
    f.sectors_left = 0;
  }
  f.first_chunk = false;
  return !f.data.empty();
}

const uint8_t* TreeLoader::NextRecord(Frame& f, size_t* size) {
  for (;;) {
    iso::DirectoryRecordWalker walk(f.data.data(), f.data.size(), f.pos);
    iso::DirectoryRecord record;
    if (!walk.Next(&record)) {
      if (!Refill(f)) return nullptr;
      continue;
    }
    f.pos = walk.pos();
    if (record.fault == iso::RecordFault::kCrossesSector) {
      Cut(f.dir, kReasonRecord);
      continue;
    }
    if (++f.counted <= 2) continue;  // "." and ".."
    if (record.fault != iso::RecordFault::kNone) {
      Cut(f.dir, kReasonRecord);
      continue;
    }
    *size = record.length;
    f.record_offset = uint64_t{f.data_sector - f.dir->start_sector()} * kSectorSize +
                      static_cast<uint64_t>(record.data - f.data.data());
    return record.data;
  }
}

const char* TreeLoader::WhyNotEnter(const uint8_t* record) const {
  if (stack_.size() >= DravoISONodeTree::kMaxDepth) return kReasonDeep;
  if (expanded_.count(iso::GetLe32(record + iso::kDrExtent)) != 0) return kReasonShared;
  return nullptr;
}

int TreeLoader::Begin(DravoISONodeTree* dir, Frame* frame) {
  dir->ClearChildren();
  *frame = Frame{dir, {}, 0, dir->start_sector(), dir->sector_count(), true, 0, 0, {}, {}, 0, 0, 0};
  if (frame->sectors_left == 0) return kInvalidDirectory;
  frame->data = std::move(spare_data_);
  if (!Refill(*frame)) return kReadFailed;
  frame->pos = dir->ext_attr_length();
  expanded_.insert(dir->start_sector());
  return kOk;
}

bool TreeLoader::ReadRock(Frame& f, const uint8_t*& record, size_t& size, iso::RockRecord* rock) {
  rock_.Read(record, size, rock);
  // RRIP 4.1.5: a relocated directory is shown where its CL record stands,
  // not in the folder it was moved to.
  if (rock->relocated) {
    ++f.relocated_hidden;
    return false;
  }
  if (!rock->attributes.Has(iso::kFieldCl)) return true;
  if (const char* why = rock_.Relocate(record, size, rock->child_link, relocated_record_)) {
    Cut(f.dir, why);
    return false;
  }
  record = relocated_record_.data();
  size = relocated_record_.size();
  return true;
}

void TreeLoader::LoadChild(Frame& f, const uint8_t* record, size_t size, int flag) {
  if (entries_left_ == 0) return Cut(f.dir, kReasonTooMany);
  --entries_left_;
  iso::RockRecord rock;
  const uint64_t offset = f.record_offset;  // of the record in `f.dir`, not a relocated one
  if (rock_.active() && !ReadRock(f, record, size, &rock)) return;
  DravoISONodeTree* parent = f.dir;
  if (TakeSection(f, record, rock)) return;
  if (iso::HasFlag(record, iso::RecordFlag::kDirectory)) {
    if (const char* why = WhyNotEnter(record)) return Cut(parent, why);
    // Refused before its sectors are counted in the image.
    if (iso::GetLe32(record + iso::kDrExtent) >= image_sectors_) return Cut(parent, kReasonOutside);
    auto child = std::make_unique<DravoISONodeTree>(context_, parent, nullptr);
    if (int rc = child->DravoISONodeObject::LoadFromRecord(record, size, flag); rc != kOk)
      return Cut(parent, RecordReason(rc));
    if (rock_.active()) child->SetRockRidge(std::move(rock.name), rock.attributes, &last_posix_);
    child->set_record_offset(offset);
    Frame next;
    if (int rc = Begin(child.get(), &next); rc != kOk) {
      child->Release();  // gives back the sectors its record counted
      return Cut(parent, rc == kReadFailed ? kReasonOutside : kReasonDirectory);
    }
    stack_.push_back(std::move(next));  // `f` is not used after this
    child.release();                    // owned by its frame until Finish
    return;
  }
  if (!Addressable(iso::GetLe32(record + iso::kDrExtent),
                   iso::GetLe32(record + iso::kDrDataLength)))
    return Cut(parent, kReasonOutside);
  auto* child = new DravoISONodeFile(context_, parent, nullptr);
  int rc = child->LoadFromRecord(record, size, flag);
  if (rc == kOk && rock_.active())
    child->SetRockRidge(std::move(rock.name), rock.attributes, &last_posix_);
  child->set_record_offset(offset);
  const char* why = rc != kOk ? RecordReason(rc) : nullptr;
  if (rc == kOk && parent->InsertLoaded(child) != kOk) why = kReasonFull;
  if (why != nullptr) {
    delete child;
    Cut(parent, why);
  }
}

bool TreeLoader::TakeSection(Frame& f, const uint8_t* record, iso::RockRecord& rock) {
  // Directories are never recorded in sections: their flag is ignored.
  const bool file = !iso::HasFlag(record, iso::RecordFlag::kDirectory);
  if (f.chain.pending() && !(file && f.chain.Continues(record))) EndSections(f);
  if (!file || (!f.chain.pending() && !iso::HasFlag(record, iso::RecordFlag::kMultiExtent)))
    return false;
  if (!f.chain.pending()) {
    f.chain_rock = std::move(rock);
    f.chain_offset = f.record_offset;
  }
  f.chain.Add(record, uint64_t{context_->sector_map.capacity()} * kSectorSize);
  if (!f.chain.complete()) return true;
  DravoISONodeTree* parent = f.dir;
  const char* why = f.chain.refused();
  std::vector<FileSection> sections = f.chain.TakeSections();
  // A section past the file's end is kept, as a single extent there is:
  // extracting it then names it. Only what no image can hold is left out.
  for (const FileSection& s : sections)
    if (why == nullptr && !Addressable(s.start, s.length)) why = kReasonOutside;
  if (why == nullptr) {
    auto child = std::make_unique<DravoISONodeFile>(context_, parent, nullptr);
    const std::vector<uint8_t>& first = f.chain.first_record();
    const int rc = child->LoadSections(first.data(), first.size(), std::move(sections));
    child->set_record_offset(f.chain_offset);
    if (rc != kOk) {
      why = RecordReason(rc);
    } else if (parent->InsertLoaded(child.get()) != kOk) {
      child->Release();
      why = kReasonFull;
    } else {
      if (rock_.active())
        child->SetRockRidge(std::move(f.chain_rock.name), f.chain_rock.attributes, &last_posix_);
      child.release();
      ++context_->multi_extent_files;
    }
  }
  f.chain.Clear();
  if (why != nullptr) Cut(parent, why);
  return true;
}

void TreeLoader::EndSections(Frame& f) {
  if (!f.chain.pending()) return;
  f.chain.Clear();
  Cut(f.dir, kReasonChain);
}

int TreeLoader::Finish() {
  Frame done = std::move(stack_.back());
  stack_.pop_back();
  spare_data_ = std::move(done.data);
  const int rc = done.counted < 2 ? kInvalidDirectory : kOk;
  if (rc != kOk) done.dir->ClearChildren();
  if (stack_.empty()) return rc;
  DravoISONodeTree* parent = stack_.back().dir;
  // The folder RRIP relocation moved deep directories to (rr_moved), empty
  // once they are shown at their places, is no part of the tree.
  if (rc == kOk && stack_.size() == 1 && done.relocated_hidden > 0 &&
      done.dir->children().empty()) {
    done.dir->Release();
    delete done.dir;
    return kOk;
  }
  const char* why = rc != kOk ? kReasonDirectory : nullptr;
  if (rc == kOk && parent->InsertLoaded(done.dir) != kOk) why = kReasonFull;
  if (why != nullptr) {
    done.dir->Release();
    delete done.dir;
    Cut(parent, why);
  }
  return kOk;
}

int TreeLoader::Walk(DravoISONodeTree* top, const uint8_t* record, size_t record_size, int flag) {
  if (record_size < iso::kDrMinLength) return kInvalidFileEntry;
  if (int rc = top->DravoISONodeObject::LoadFromRecord(record, record_size, flag); rc != 0)
    return rc;
  Frame first;
  if (int rc = Begin(top, &first); rc != kOk) return rc;
  int rc = kOk;
  stack_.push_back(std::move(first));
  for (;;) {
    Frame& f = stack_.back();
    size_t size = 0;
    const uint8_t* child = NextRecord(f, &size);
    if (child == nullptr) {
      EndSections(f);
      const bool last = stack_.size() == 1;
      rc = Finish();
      if (last) return rc;
      continue;
    }
    LoadChild(f, child, size, flag);
  }
}

int DravoISONodeTree::LoadFromRecord(const uint8_t* record, size_t record_size, int flag) {
  return TreeLoader(context_).Run(this, record, record_size, flag);
}

}  // namespace dravo
