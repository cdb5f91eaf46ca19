/*
 * Carries one save's output. Writes and kernel copies go to `output_file` when set, else to the
 * open image's own file. Each progress, entry or error report goes to the callback; a nonzero
 * answer, while stopping is allowed, makes every later write or copy fail. BuildPathTable then
 * joins per-level path records into one table.
 */
#include "tree/output_control.h"

#include "base/errors.h"
#include "base/file_io.h"
#include "containers/dravo_file.h"
#include "iso/iso9660.h"
#include "tree/image_context.h"

namespace dravo {

DravoOuputControl::DravoOuputControl(ImageContext* c, ProgressCallback cb, void* user)
    : context(c), callback(cb), user_data(user) {}

int DravoOuputControl::WriteAt(const void* buffer, uint64_t offset, size_t length) {
  if (stopped) return kFailed;
  // Without a separate output file the image is written in place.
  DravoFile* target = output_file ? output_file : context->ImageFile();
  if (target == nullptr) return kFailed;
  target->Seek(static_cast<int64_t>(offset), kSeekBegin);
  return target->Write(buffer, length) == length ? kOk : kFailed;
}

bool DravoOuputControl::TakesKernelCopy(uint64_t offset, uint64_t length) const {
  const DravoFile* target = output_file ? output_file : context->ImageFile();
  uint64_t file_offset = 0;
  // Only the single-run check matters here; the file offset found is not used.
  return target != nullptr && target->ContiguousAt(offset, length, &file_offset);
}

int DravoOuputControl::CopyIn(int source_fd, uint64_t source_offset, uint64_t offset,
                              uint64_t length) {
  if (stopped) return kFailed;
  DravoFile* target = output_file ? output_file : context->ImageFile();
  if (target == nullptr) return kFailed;
  const uint64_t end = source_offset + length;
  uint64_t start = source_offset, stop = end;
  // Without skip_source_holes, start and stop already span the whole range, so the loop copies
  // once. With it, NextDataRun picks the next data run from `from`, and false ends the loop with
  // the rest left unwritten.
  for (uint64_t from = source_offset; from < end; from = stop) {
    if (skip_source_holes && !NextDataRun(source_fd, from, end, &start, &stop)) break;
    const RangeCopy copy =
        target->CopyIn(source_fd, start, offset + (start - source_offset), stop - start);
    // A copy that stopped on anything but a failed write is reported as a read failure.
    if (copy.end != CopyEnd::kDone)
      return copy.end == CopyEnd::kWriteFailed ? kFailed : kReadFailed;
  }
  return kOk;
}

bool DravoOuputControl::ImageSectorsTakeKernelCopy(uint32_t first, uint32_t count,
                                                   uint64_t offset) const {
  const DravoFile* image = context->ImageFile();
  // Computed in 64 bits so large sector counts times kSectorSize do not wrap.
  const uint64_t length = uint64_t{count} * kSectorSize;
  uint64_t file_offset = 0;
  // Both the image's sectors and the output range must each be one run of their files.
  return image != nullptr &&
         image->ContiguousAt(uint64_t{first} * kSectorSize, length, &file_offset) &&
         TakesKernelCopy(offset, length);
}

int DravoOuputControl::CopyImageSectors(uint32_t first, uint32_t count, uint64_t offset) {
  DravoFile* image = context->ImageFile();
  const uint64_t length = uint64_t{count} * kSectorSize;
  uint64_t file_offset = 0;
  if (image == nullptr || !image->ContiguousAt(uint64_t{first} * kSectorSize, length, &file_offset))
    return kReadFailed;
  // As a read of the image: sectors past its end are refused.
  if (uint64_t{first} * kSectorSize + length > image->file_size()) return kReadFailed;
  // ContiguousAt gives where the sectors lie in the image's file, which becomes the source offset.
  return CopyIn(image->fd(), file_offset, offset, length);
}

void DravoOuputControl::AddProgress(uint32_t sectors) {
  const uint32_t total = context->total_sectors;
  // Progress is capped at the context's total, so the callback never sees done above total.
  progress = progress + sectors > total ? total : progress + sectors;
  if (callback) Answer(callback(this, user_data, kProgressSectors, progress, total));
}

void DravoOuputControl::NotifyEntry(DravoISONodeObject* entry) {
  if (callback)
    Answer(callback(this, user_data, kProgressEntry, reinterpret_cast<intptr_t>(entry), 0));
}

void DravoOuputControl::NotifyError(DravoISONodeObject* entry, int code) {
  if (callback)
    Answer(callback(this, user_data, kProgressError, code, reinterpret_cast<intptr_t>(entry)));
}

void DravoOuputControl::Answer(int answer) {
  // Once DisallowStop was called, answers are ignored and the save goes on.
  if (answer != 0 && stop_allowed) stopped = true;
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
  // The buffer starts at 2048 zero bytes and grows by 2048 whenever the next record would not fit.
  buffer->assign(2048, 0);
  size_t used = 0;
  uint32_t before = 0;  // records in the levels before the previous one
  for (size_t i = 0; i < levels.size(); ++i) {
    for (const std::vector<uint8_t>& record : levels[i]) {
      if (used + record.size() > buffer->size()) buffer->resize(buffer->size() + 2048, 0);
      std::copy(record.begin(), record.end(), buffer->begin() + static_cast<long>(used));
      // Directory numbers count from 1 across the table, so a record's index within its parent's
      // level becomes that index plus the records of earlier levels plus 1. Example: at level 2,
      // with one root record before, parent index 2 becomes 4, the third level-1 record.
      if (i > 0) {
        uint8_t* parent = buffer->data() + used + iso::kPtParent;
        iso::PutLe16(parent, static_cast<uint16_t>(iso::GetLe16(parent) + before + 1));
      }
      used += record.size();
    }
    // Updated after level i, `before` counts levels 0 through i-1, which is what the next level's
    // parents need.
    if (i > 0) before += static_cast<uint32_t>(levels[i - 1].size());
  }
  *size = static_cast<uint32_t>(used);
  return kOk;
}

}  // namespace dravo
