// Loading a directory tree from an image, without recursion: a stack of
// directories being read, each holding its extent and the walk position.
//
// Hostile images are contained here: a directory whose extent an ancestor
// is still loading (a cycle) and directories nested deeper than kMaxDepth
// are skipped like any child that fails; the number of entries is bounded
// by what the file can hold (a record takes at least 34 bytes, so a
// directory shared by several parents cannot multiply the tree without
// limit), and so are the directory extents held at one time.
#include <memory>
#include <vector>

#include "engine/control.h"
#include "engine/errors.h"
#include "engine/iso9660.h"
#include "tree/directory.h"
#include "tree/file_entry.h"

namespace dravo {

class TreeLoader {
 public:
  explicit TreeLoader(DravoISOControl* control) {
    const uint64_t file_size = control->image_file ? control->image_file->file_size() : 0;
    entries_left_ = file_size / iso::kDrMinLength + 1024;
    held_limit_ = file_size + (1u << 20);
  }

  int Run(DravoISONodeTree* top, const uint8_t* record, size_t record_size, int flag);

 private:
  struct Frame {
    DravoISONodeTree* dir;
    std::vector<uint8_t> data;
    size_t pos;
    int counted;
    uint32_t extent;
  };

  // The next record of the frame's directory to make a child of, or null at
  // the end of the extent.
  static const uint8_t* NextRecord(Frame& f, size_t* size);
  bool MayEnter(const uint8_t* record) const;
  void LoadChild(Frame& f, const uint8_t* record, size_t size, int flag);
  // Ends the top frame; a directory with fewer than two records is invalid.
  int Finish();

  std::vector<Frame> stack_;
  uint64_t entries_left_;
  uint64_t held_limit_;
  uint64_t held_ = 0;
};

const uint8_t* TreeLoader::NextRecord(Frame& f, size_t* size) {
  while (f.pos < f.data.size()) {
    const size_t length = f.data[f.pos];
    if (length == 0) {  // the rest of this sector is unused
      f.pos = (f.pos / 2048 + 1) * 2048;
      continue;
    }
    if (f.pos + length > f.data.size()) {  // a record cut off by the extent's end
      f.pos = f.data.size();
      break;
    }
    const uint8_t* record = f.data.data() + f.pos;
    f.pos += length;
    if (f.pos & 1) ++f.pos;
    if (++f.counted <= 2) continue;  // "." and ".."
    if (length < iso::kDrMinLength) continue;
    *size = length;
    return record;
  }
  return nullptr;
}

bool TreeLoader::MayEnter(const uint8_t* record) const {
  if (stack_.size() >= DravoISONodeTree::kMaxDepth) return false;
  const uint32_t extent = iso::GetLe32(record + iso::kDrExtent);
  for (const Frame& f : stack_)
    if (f.extent == extent) return false;
  const uint64_t bytes = (uint64_t{iso::GetLe32(record + iso::kDrDataLength)} + 2047) / 2048 * 2048;
  return held_ + bytes <= held_limit_;
}

void TreeLoader::LoadChild(Frame& f, const uint8_t* record, size_t size, int flag) {
  if (entries_left_ == 0) return;
  --entries_left_;
  DravoISOControl* control = f.dir->control();
  if (record[iso::kDrFileFlags] & iso::kFlagDirectory) {
    if (!MayEnter(record)) return;
    auto* child = new DravoISONodeTree(control, f.dir, nullptr);
    Frame next{child, {}, 0, 0, iso::GetLe32(record + iso::kDrExtent)};
    if (child->BeginLoad(record, size, flag, &next.data) != 0) {
      delete child;
      return;
    }
    next.pos = record[iso::kDrExtAttrLength];
    held_ += next.data.size();
    stack_.push_back(std::move(next));  // `f` is not used after this
    return;
  }
  auto* child = new DravoISONodeFile(control, f.dir, nullptr);
  if (child->LoadFromRecord(record, size, flag) != 0 || f.dir->InsertLoaded(child) != 0)
    delete child;
}

int TreeLoader::Finish() {
  Frame done = std::move(stack_.back());
  stack_.pop_back();
  held_ -= done.data.size();
  const int rc = done.counted < 2 ? kInvalidDirectory : kOk;
  if (rc != kOk) done.dir->ClearChildren();
  if (stack_.empty()) return rc;
  DravoISONodeTree* parent = stack_.back().dir;
  if (rc != kOk || parent->InsertLoaded(done.dir) != 0) delete done.dir;
  return kOk;
}

int TreeLoader::Run(DravoISONodeTree* top, const uint8_t* record, size_t record_size, int flag) {
  if (record_size < iso::kDrMinLength) return kInvalidFileEntry;
  Frame first{top, {}, 0, 0, iso::GetLe32(record + iso::kDrExtent)};
  if (int rc = top->BeginLoad(record, record_size, flag, &first.data); rc != 0) return rc;
  first.pos = record[iso::kDrExtAttrLength];
  held_ = first.data.size();
  stack_.push_back(std::move(first));
  for (;;) {
    Frame& f = stack_.back();
    size_t size = 0;
    const uint8_t* child = NextRecord(f, &size);
    if (child == nullptr) {
      const bool last = stack_.size() == 1;
      int rc = Finish();
      if (last) return rc;
      continue;
    }
    LoadChild(f, child, size, flag);
  }
}

int DravoISONodeTree::BeginLoad(const uint8_t* record, size_t record_size, int flag,
                                std::vector<uint8_t>* extent_data) {
  if (int rc = DravoISONodeObject::LoadFromRecord(record, record_size, flag); rc != 0) return rc;
  ClearChildren();
  return control_->ReadSectorsToBuffer(start_sector_, sector_count_, *extent_data);
}

int DravoISONodeTree::LoadFromRecord(const uint8_t* record, size_t record_size, int flag) {
  return TreeLoader(control_).Run(this, record, record_size, flag);
}

}  // namespace dravo
