#include "tree/output_control.h"

#include "base/errors.h"
#include "containers/dravo_file.h"
#include "iso/iso9660.h"
#include "tree/image_context.h"

namespace dravo {

DravoOuputControl::DravoOuputControl(ImageContext* c, ProgressCallback cb, void* user)
    : context(c), callback(cb), user_data(user) {}

int DravoOuputControl::WriteAt(const void* buffer, uint64_t offset, size_t length) {
  DravoFile* target = output_file ? output_file : context->ImageFile();
  if (target == nullptr) return kFailed;
  target->Seek(static_cast<int64_t>(offset), kSeekBegin);
  return target->Write(buffer, length) == length ? kOk : kFailed;
}

void DravoOuputControl::AddProgress(uint32_t sectors) {
  const uint32_t total = context->total_sectors;
  progress = progress + sectors > total ? total : progress + sectors;
  if (callback) callback(this, user_data, kProgressSectors, progress, total);
}

void DravoOuputControl::NotifyEntry(DravoISONodeObject* entry) {
  if (callback) callback(this, user_data, kProgressEntry, reinterpret_cast<intptr_t>(entry), 0);
}

void DravoOuputControl::NotifyError(DravoISONodeObject* entry, int code) {
  if (callback) callback(this, user_data, kProgressError, code, reinterpret_cast<intptr_t>(entry));
}

ParentDirControl* DravoOuputControl::PopParent() {
  if (parent_stack.empty()) return nullptr;
  ParentDirControl* last = parent_stack.back();
  parent_stack.pop_back();
  return last;
}

DravoISOMemMgr& DravoOuputControl::Map() const {
  return sector_map ? *sector_map : context->sector_map;
}

int BuildPathTable(const PathLevels& levels, std::vector<uint8_t>* buffer, uint32_t* size) {
  buffer->assign(2048, 0);
  size_t used = 0;
  uint32_t before = 0;  // records in the levels before the previous one
  for (size_t i = 0; i < levels.size(); ++i) {
    for (const std::vector<uint8_t>& record : levels[i]) {
      if (used + record.size() > buffer->size()) buffer->resize(buffer->size() + 2048, 0);
      std::copy(record.begin(), record.end(), buffer->begin() + static_cast<long>(used));
      if (i > 0) {
        uint8_t* parent = buffer->data() + used + iso::kPtParent;
        iso::PutLe16(parent, static_cast<uint16_t>(iso::GetLe16(parent) + before + 1));
      }
      used += record.size();
    }
    if (i > 0) before += static_cast<uint32_t>(levels[i - 1].size());
  }
  *size = static_cast<uint32_t>(used);
  return kOk;
}

}  // namespace dravo
