/*
 * Supplies Rock Ridge data to the tree loader. DetectRockRidge inspects the root's "." record and
 * sets the context's rock_ridge fields, which each RockLoader reads when it is built. Read decodes
 * one record's System Use fields and follows continuation areas through ReadContinuation, all
 * charged to one budget the size of the image. Relocate turns a CL record into a record for the
 * directory it names. These reads share the sectors_ buffer.
 */
#include "tree/rock_loader.h"

#include <cstring>

#include "base/errors.h"
#include "containers/dravo_file.h"
#include "iso/iso9660.h"
#include "tree/image_context.h"

namespace dravo {

namespace {

// With no image file this is zero, so image_sectors_ is zero and every continuation and relocation
// read is refused.
uint64_t ImageBytes(const ImageContext* context) {
  return context->ImageFile() ? context->ImageFile()->file_size() : 0;
}

}  // namespace

RockLoader::RockLoader(ImageContext* context)
    : context_(context),
      active_(context->rock_ridge != 0),
      image_sectors_(ImageBytes(context) / iso::kSectorBytes),
      // Continuation areas may add at most the image's size to the tree.
      budget_(ImageBytes(context)) {}

bool RockLoader::ReadContinuation(uint32_t block, uint32_t offset, uint32_t length,
                                  std::vector<uint8_t>& out) {
  const uint64_t first = block;
  // This is the area's end as a byte position in the image, computed in 64 bits so the block times
  // the sector size cannot wrap.
  const uint64_t end = uint64_t{block} * iso::kSectorBytes + offset + length;
  const uint64_t count = iso::SectorsFor(end) - first;
  // The check is written as a subtraction so first + count cannot overflow; any sector past the
  // image's last one refuses the read.
  if (first >= image_sectors_ || count > image_sectors_ - first) return false;
  if (context_->ReadSectorsToBuffer(block, static_cast<uint32_t>(count), sectors_) != kOk)
    return false;
  if (sectors_.size() < uint64_t{offset} + length) return false;
  out.assign(sectors_.begin() + offset, sectors_.begin() + offset + length);
  return true;
}

void RockLoader::Read(const uint8_t* record, size_t size, iso::RockRecord* out,
                      iso::RockDecode fields) {
  // rock_ridge_skip is the SP field's skip count stored by DetectRockRidge; when no System Use
  // bytes are left, out is left as it was.
  const size_t start = iso::SystemUseOffset(record) + context_->rock_ridge_skip;
  if (start >= size) return;
  iso::ReadRockRecord(
      record + start, size - start,
      [this](uint32_t block, uint32_t offset, uint32_t length, std::vector<uint8_t>& buffer) {
        return ReadContinuation(block, offset, length, buffer);
      },
      iso::ContinuationLimits{32, &budget_}, out, fields);
}

const char* RockLoader::Relocate(const uint8_t* record, size_t size, uint32_t target,
                                 std::vector<uint8_t>& out) {
  static const char* const kNotDirectory =
      "its Rock Ridge relocation (CL) does not lead to a directory";
  if (target >= image_sectors_) return kNotDirectory;
  if (context_->ReadSectorsToBuffer(target, 1, sectors_) != kOk) return kNotDirectory;
  // ECMA-119 6.8.2.2: a directory starts with its "." record, which names
  // the directory's own extent.
  const uint8_t* dot = sectors_.data();
  // The sector's first record must be the "." record of this very extent, so a CL pointing at a
  // file's data or into another directory is refused.
  if (dot[iso::kDrLength] < iso::kDrMinLength || dot[iso::kDrIdLength] != 1 ||
      dot[iso::kDrId] != 0 || !iso::HasFlag(dot, iso::RecordFlag::kDirectory) ||
      iso::GetLe32(dot + iso::kDrExtent) != target)
    return kNotDirectory;
  out.assign(record, record + size);
  // The copy keeps the CL record's name and System Use fields; only the directory flag, extent and
  // data length change.
  out[iso::kDrFileFlags] = static_cast<uint8_t>(out[iso::kDrFileFlags] | iso::kFlagDirectory);
  iso::PutBoth32(out.data() + iso::kDrExtent, target);
  iso::PutBoth32(out.data() + iso::kDrDataLength, iso::GetLe32(dot + iso::kDrDataLength));
  return nullptr;
}

void DetectRockRidge(ImageContext* context, const uint8_t* root_record) {
  // These are cleared first so any early return leaves Rock Ridge off.
  context->rock_ridge = 0;
  context->rock_ridge_skip = 0;
  context->rock_ridge_version.clear();
  const uint32_t extent = iso::GetLe32(root_record + iso::kDrExtent);
  std::vector<uint8_t> sector;
  if (context->ReadSectorsToBuffer(extent, 1, sector) != kOk || sector.size() < iso::kSectorBytes)
    return;
  const uint8_t* dot = sector.data();
  const size_t length = dot[iso::kDrLength];
  if (length < iso::kDrMinLength || dot[iso::kDrIdLength] != 1) return;
  const size_t start = iso::SystemUseOffset(dot);
  if (start + iso::kSpLength > length) return;
  // SUSP 5.3: the SP field opens the System Use field of the root's "."
  // record; SUSP is not in use without it.
  RockLoader reader(context);
  iso::RockRecord root;
  iso::ReadRockRecord(
      dot + start, length - start,
      [&reader](uint32_t block, uint32_t offset, uint32_t bytes, std::vector<uint8_t>& out) {
        return reader.ReadContinuation(block, offset, bytes, out);
      },
      iso::ContinuationLimits{32, nullptr}, &root);
  if (!root.has_sp) return;
  for (const std::string& id : root.extensions) {
    context->rock_ridge_version = iso::RockRidgeVersion(id);
    if (!context->rock_ridge_version.empty()) break;
  }
  // RRIP 1.09 images (mkisofs before 1.10) wrote no ER; their fields show it.
  if (context->rock_ridge_version.empty()) {
    // Without an ER, Rock Ridge is taken on only when the root record decoded some fields.
    if (root.attributes.fields == 0) return;
    context->rock_ridge_version = "1.09";
  }
  context->rock_ridge = 1;
  context->rock_ridge_skip = root.sp_skip;
}

}  // namespace dravo
