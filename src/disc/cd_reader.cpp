#include "disc/cd_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/byte_order.h"
#include "base/errors.h"
#include "base/failure_detail.h"
#include "base/file_io.h"
#include "base/replace_file.h"
#include "drive/mmc_commands.h"
#include "iso/el_torito.h"
#include "iso/iso9660.h"

namespace dravo {

namespace {

constexpr uint32_t kBlock = kUserDataBytes;
constexpr uint32_t kRawSector = 2352;
constexpr uint32_t kChunkBlocks = 10;
constexpr uint32_t kDescriptorSector = 16;
constexpr uint32_t kBootRecordSector = 17;

// A volume descriptor of `type` with the standard identifier (ECMA-119 8.1).
bool IsDescriptor(const uint8_t* block, uint8_t type) {
  return block[iso::kVdType] == type && iso::HasStandardId(block);
}

void Range(CdReadJob& job, int64_t maximum) {
  job.SetRange(0, static_cast<uint64_t>(std::max<int64_t>(maximum, 0)));
}
void Position(CdReadJob& job, int64_t at) {
  job.SetPosition(static_cast<uint64_t>(std::max<int64_t>(at, 0)));
}

// The block of the volume descriptors to copy and the track they are in:
// the last session's when the drive tells it, else block 16 of track 1.
void FindVolume(CdReadJob& job, size_t toc_entries, uint32_t& descriptor_block, uint32_t& track) {
  uint8_t session[32];
  descriptor_block = kDescriptorSector;
  track = 1;
  if (!cdcReadSessionInfo(job.drive, 1, session)) return;
  if ((session[0] << 8 | session[1]) < 10) return;
  const uint32_t t = session[6];
  if (t == 0 || t - 1 >= toc_entries) return;
  descriptor_block = GetBe32(session + 8) + kDescriptorSector;
  track = t;
}

// One sector into `sector` (room for a raw one); a refusal records the
// drive's reason as the failure's cause.
bool ReadSector(CdReadJob& job, uint32_t block, std::vector<uint8_t>& sector) {
  SenseData sense;
  if (cdcReadCd(job.drive, block, 1, sector.data(), kRawSector, &sense)) return true;
  NoteRefusal("Reading sector " + std::to_string(block), sense);
  return false;
}

// A disc in the drive and its table of contents; false with the result
// code set otherwise.
bool ReadTracks(CdReadJob& job, std::vector<CDC_TOC_DESC>& toc) {
  bool ready = false;
  cdcTestUnitReady(job.drive, ready);
  if (!ready) {
    job.result_code = kCdNoDisc;
    return false;
  }
  uint8_t first = 1, last = 0;
  if (!cdcReadToc(job.drive, first, last, toc) || toc.empty()) {
    job.result_code = kCdNoTrackInfo;
    return false;
  }
  return true;
}

void MakeImage(CdReadJob& job) {
  std::vector<uint8_t> sector(kRawSector);
  std::vector<CDC_TOC_DESC> toc;
  if (!ReadTracks(job, toc)) return;
  uint32_t descriptor_block, track;
  FindVolume(job, toc.size(), descriptor_block, track);
  if (!toc[track - 1].IsData()) {
    job.result_code = kCdAudio;
    return;
  }
  if (!ReadSector(job, descriptor_block, sector) || !IsDescriptor(sector.data(), iso::kVdPrimary)) {
    job.result_code = kCdNoTrackInfo;
    return;
  }
  const uint32_t total = GetLe32(sector.data() + iso::kVdVolumeSpaceSize);
  size_t current = 1;
  uint32_t track_end = toc.size() > 1 ? toc[1].start_lba : total;

  // The image replaces an existing file only once it is whole, or when a
  // cancel keeps what was read; a failure leaves the old file.
  ReplacingOutput image;
  if (!image.Open(job.output)) {
    job.result_code = kCdCantCreateOutput;
    job.output_code = image.ErrorCode();
    return;
  }
  FileHandle& out = image.file();
  WriteBehind behind(out.fd());
  auto output_failed = [&]() {
    const int error = errno;
    SetFailureDetail(job.output, error);
    job.result_code = kCdOutputFailed;
    job.output_code = error == ENOSPC || error == EDQUOT ? kNoDiskSpace : kWriteFailed;
  };
  // Chunks are read from the drive one at a time and go out to the file
  // six at a time; each read has room for its chunk as raw sectors.
  constexpr uint32_t kBatchChunks = 6;
  std::vector<uint8_t> buffer(size_t{kBatchChunks - 1} * kChunkBlocks * kBlock +
                              size_t{kChunkBlocks} * kRawSector);
  uint32_t batch_start = 0, batched = 0;  // the blocks held in `buffer`
  cdcSetSpeed(job.drive, 0xFFFF, 0xFFFF);
  Range(job, total);

  // A later session's descriptors replace the first session's at block 16
  // onward, so the image opens with the last session's tree.
  const bool copy_descriptors = descriptor_block != kDescriptorSector && track > 1;
  bool copying = false;
  uint32_t copied = 0;
  auto copy_rule = [&](const uint8_t* data, uint32_t block) {
    if (copy_descriptors && block == descriptor_block && IsDescriptor(data, iso::kVdPrimary)) {
      copying = true;
      copied = 0;
    }
    if (!copying) return true;
    if (WriteAt(out, data, kBlock, 32768 + uint64_t{copied} * kBlock) != kBlock) return false;
    ++copied;
    if (data[0] == iso::kVdTerminator || copied >= 16) copying = false;
    return true;
  };
  // The held blocks go out in one write; the copy rule then looks at each
  // with positioned writes that leave the stream where it is.
  auto flush = [&]() {
    bool ok = WriteAllTo(out.fd(), buffer.data(), size_t{batched} * kBlock);
    for (uint32_t i = 0; ok && copy_descriptors && i < batched; ++i)
      ok = copy_rule(buffer.data() + size_t{i} * kBlock, batch_start + i);
    batch_start += batched;
    batched = 0;
    behind.WrittenTo(uint64_t{batch_start} * kBlock);
    return ok;
  };

  uint32_t block = 0;
  while (!job.cancelled() && block < total) {
    uint32_t n = std::min(kChunkBlocks, total - block);
    if (block + n > track_end && track_end > block) n = track_end - block;
    const bool data = current - 1 < toc.size() && toc[current - 1].IsData();
    uint8_t* chunk = buffer.data() + size_t{batched} * kBlock;
    const auto room = static_cast<uint32_t>(buffer.size() - size_t{batched} * kBlock);
    // Unreadable blocks and audio tracks become zeros.
    if (!data || !cdcReadCd(job.drive, block, n, chunk, room))
      std::memset(chunk, 0, size_t{n} * kBlock);
    batched += n;
    block += n;
    Position(job, block);
    if (batched > (kBatchChunks - 1) * kChunkBlocks && !flush()) return output_failed();
    if (block >= track_end) {
      ++current;
      track_end = current < toc.size() ? toc[current].start_lba : total;
      cdcSetSpeed(job.drive, 0xFFFF, 0xFFFF);
    }
  }
  // Also after a cancel: the file holds what was read.
  if (batched > 0 && !flush()) return output_failed();
  if (!image.Commit()) {
    job.result_code = kCdOutputFailed;
    job.output_code = image.ErrorCode();
  }
}

void ExportBootImage(CdReadJob& job) {
  std::vector<CDC_TOC_DESC> toc;
  if (!ReadTracks(job, toc)) return;
  if (!toc[0].IsData()) {
    job.result_code = kCdAudio;
    return;
  }
  std::vector<uint8_t> sector(kRawSector);
  if (!ReadSector(job, kBootRecordSector, sector)) {
    job.result_code = kCdSectorFailed;
    return;
  }
  // El Torito 2.0: a boot record volume descriptor at sector 17.
  if (!IsDescriptor(sector.data(), iso::kVdBootRecord)) {
    job.result_code = kCdNotBootable;
    return;
  }
  if (!iso::NamesElTorito(sector.data())) {
    job.result_code = kCdInvalidBootVolume;
    return;
  }
  const uint32_t catalog_sector = GetLe32(sector.data() + iso::kBrCatalogPointer);
  if (!ReadSector(job, catalog_sector, sector)) {
    job.result_code = kCdSectorFailed;
    return;
  }
  // No emulation: the catalog's sector count is not used, a 1.44 MB image is.
  const iso::BootCatalog catalog = iso::ParseBootCatalog(sector.data());
  if (!catalog.valid) {
    job.result_code = kCdInvalidBootVolume;
    return;
  }
  const uint32_t load = catalog.initial.load_rba;
  const uint32_t size = catalog.initial.bytes;
  ReplacingOutput out;
  if (!out.Open(job.output)) {
    job.result_code = kCdCantCreateOutput;
    job.output_code = out.ErrorCode();
    return;
  }
  const uint32_t sectors = (size + kBlock - 1) / kBlock;
  Range(job, sectors);
  for (uint32_t i = 0; i < sectors; ++i) {
    if (!ReadSector(job, load + i, sector)) {
      job.result_code = kCdSectorFailed;
      return;
    }
    if (!WriteAllTo(out.fd(), sector.data(), kBlock)) {
      const int error = errno;
      SetFailureDetail(job.output, error);
      job.result_code = kCdOutputFailed;
      job.output_code = error == ENOSPC || error == EDQUOT ? kNoDiskSpace : kWriteFailed;
      return;
    }
    Position(job, i);
  }
  if (!out.Commit()) {
    job.result_code = kCdOutputFailed;
    job.output_code = out.ErrorCode();
  }
}

}  // namespace

int CdReadJob::Run() {
  ClearFailureDetail();
  result_code = kCdReadOk;
  output_code = 0;
  // The disc file of a virtual drive (or the device node) is read while
  // the image is written.
  if (!source.empty() && OutputIsAnInput(output, {source})) {
    output_code = kOutputIsInput;
    return Finish(kCdCantCreateOutput);
  }
  struct stat st;
  if (::stat(output.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !query().Overwrite(output))
    return Finish(kCdReadOk, Outcome::kDeclined);
  if (mode == 1)
    MakeImage(*this);
  else
    ExportBootImage(*this);
  return Finish(result_code, cancelled() ? Outcome::kCancelled : Outcome::kDone);
}

void RunCdRead(CdReadJob& job) {
  job.Run();
}

// The program's own texts, worded as they always were; keep them as they stand.
std::string CdReadErrorText(uint32_t code) {
  switch (code) {
    case kCdReadOk:
      return "";
    case kCdNoDisc:
      return "No CD in CD-ROM";
    case kCdNoTrackInfo:
      return "Can not read CD track information";
    case kCdAudio:
      return "It's Audio CD";
    case kCdSectorFailed:
      return "Failed to Read CD Sector";
    case kCdCantCreateOutput:
      return "Can not create output file";
    case kCdNotBootable:
      return "Not found boot volume,this is nonbootable CD!";
    case kCdInvalidBootVolume:
      return "Unknown or Invalid boot volume";
    default:
      return "Failed to make ISO!";
  }
}

}  // namespace dravo
