#include "convert/convert.h"

#include <fcntl.h>
#include <linux/fd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "base/failure_detail.h"
#include "base/file_io.h"
#include "base/replace_file.h"
#include "containers/dravo_file.h"
#include "iso/el_torito.h"
#include "iso/iso9660.h"
#include "iso/raw_sector.h"

namespace dravo {

namespace {

// Sectors moved per read and write.
constexpr size_t kBatch = 512;

// A failed write to `path`: the file system is full (24) or something else
// went wrong (31).
int WriteError(const std::string& path) {
  const int error = errno;
  SetFailureDetail(path, error);
  return error == ENOSPC || error == EDQUOT ? kNoDiskSpace : kWriteFailed;
}

// An output being written front to back and the name the user gave it,
// for messages. Its write-back starts as it grows, so the flush before it
// replaces the target waits for little.
struct Output {
  ReplacingOutput file;
  std::string path;
  WriteBehind behind;
  uint64_t written = 0;
};

bool Write(Output& out, const void* data, size_t n, int* rc) {
  if (WriteFileBytes(data, 1, n, out.file.file()) != n) {
    *rc = WriteError(out.path);
    return false;
  }
  out.written += n;
  out.behind.WrittenTo(out.written);
  return true;
}

// Opens a source for reading; a failure names it.
FileHandle OpenSource(const std::string& path) {
  FileHandle in = OpenFileByMode(path, "rb");
  if (!in) SetFailureDetail(path, errno);
  return in;
}

int Finish(ConvertJob& job, int rc) {
  return job.End(rc);
}

void Range(ConvertJob& job, uint64_t max) {
  job.SetRange(0, max);
  job.SetPosition(0);
}

void Position(ConvertJob& job, uint64_t at) {
  job.SetPosition(at);
}

// Raw Mode 1 sectors for `count` user sectors, numbered from `first`; the
// EDC and parity of large batches are computed on two threads.
void MakeRawSectors(const uint8_t* user, size_t count, uint32_t first, uint8_t* raw) {
  auto run = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
      MakeMode1Sector(raw + i * kRawSectorSize, first + static_cast<uint32_t>(i),
                      user + i * kUserDataSize);
  };
  if (count < 64) {
    run(0, count);
    return;
  }
  std::thread other(run, count / 2, count);
  run(0, count / 2);
  other.join();
}

// The file name of a path (what a CUE sheet's FILE line names).
std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Refuses, with the path recorded, an image or CUE sheet that would be
// written over the source, and a BIN whose name is its own sheet's ("x.cue"
// would be written twice, the sheet last). A BIN needs its sheet beside it
// naming it: a device or a FIFO has no place beside it for one (for
// /dev/null it would be a new file in /dev), and a quote or a control
// character (a line break) cannot stand in the sheet's quoted name.
int CheckOutputs(const std::string& source, const std::string& output, bool raw) {
  if (OutputIsAnInput(output, {source}) || (raw && OutputIsAnInput(CueSheetPath(output), {source})))
    return kOutputIsInput;
  if (!raw) return kOk;
  if (CueSheetPath(output) == output || IsSameFile(CueSheetPath(output), output)) {
    SetFailureText(output + ": the BIN would be its own CUE sheet");
    return kWriteFailed;
  }
  struct stat st;
  if (::stat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    SetFailureText(output +
                   ": not a regular file; a BIN goes to a file with its CUE sheet beside it");
    return kWriteFailed;
  }
  for (const char c : FileNameOf(output)) {
    if (c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      SetFailureText(output +
                     ": a CUE sheet cannot name this file (a quote or a control character)");
      return kWriteFailed;
    }
  }
  return kOk;
}

namespace {

// True when the BIN and its CUE sheet (`raw`) or the image may be written
// where they go.
bool MayReplaceOutputs(ConvertJob& job, const std::string& output, bool raw) {
  return job.MayReplace(output) && (!raw || job.MayReplace(CueSheetPath(output)));
}

// Writes the BIN's CUE sheet, then puts both files in place: a failure
// before that leaves neither. Readers look for the FILE beside the sheet,
// so it is named by its file name alone.
int CommitWithCueSheet(Output& bin) {
  Output cue;
  cue.path = CueSheetPath(bin.path);
  if (!cue.file.Open(cue.path)) return cue.file.ErrorCode();
  const std::string text = "FILE \"" + FileNameOf(bin.path) +
                           "\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n";
  int rc = kOk;
  if (!Write(cue, text.data(), text.size(), &rc)) return rc;
  if (!bin.file.Commit()) return bin.file.ErrorCode();
  if (!cue.file.Commit()) return cue.file.ErrorCode();
  return kOk;
}

int Commit(Output& out) {
  return out.file.Commit() ? kOk : out.file.ErrorCode();
}

// Opens an output; the code of the failure otherwise (31, 24, 32), its path
// and cause in the failure detail.
int OpenOutput(Output& out, const std::string& path) {
  out.path = path;
  if (!out.file.Open(path)) return out.file.ErrorCode();
  out.behind = WriteBehind(out.file.fd());
  return kOk;
}

// Reads up to `n` sectors of user data from `read` and writes them as raw
// sectors (or as they are); `read` returns the bytes it gave.
// With zero_fill_short the last sector may come short, and is filled with
// zeros, but only at the source's end (`source_bytes`): a read that ends
// before it failed (5), and nothing is written over the target.
template <typename ReadFn>
int CopySectors(ConvertJob& job, Output& out, uint64_t total_sectors, bool raw, ReadFn read,
                bool zero_fill_short, uint64_t source_bytes = 0) {
  std::vector<uint8_t> user(kBatch * kUserDataSize);
  std::vector<uint8_t> sectors(raw ? kBatch * kRawSectorSize : 0);
  uint64_t done = 0;
  int rc = kOk;
  while (done < total_sectors && !job.cancelled()) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kBatch, total_sectors - done));
    size_t got = read(user.data(), want * kUserDataSize);
    size_t whole = got / kUserDataSize;
    bool last = got < want * kUserDataSize;
    if (last) {
      if (!zero_fill_short) return kImageTooSmall;
      if (done * kUserDataSize + got < source_bytes) return kReadFailed;
      if (got % kUserDataSize != 0) {
        std::memset(user.data() + got, 0, kUserDataSize - got % kUserDataSize);
        ++whole;
      }
    }
    if (raw) {
      MakeRawSectors(user.data(), whole, static_cast<uint32_t>(done), sectors.data());
      if (!Write(out, sectors.data(), whole * kRawSectorSize, &rc)) return rc;
    } else if (!Write(out, user.data(), whole * kUserDataSize, &rc)) {
      return rc;
    }
    done += whole;
    Position(job, done);
    if (last) break;
  }
  return kOk;
}

}  // namespace

bool ConvertJob::MayReplace(const std::string& path) {
  struct stat st;
  if (declined_) return false;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || query().Overwrite(path))
    return true;
  declined_ = true;
  return false;
}

int ConvertJob::End(int rc) {
  finished_ok = rc == kOk && !cancelled() && !declined_;
  return Finish(rc, declined_     ? Outcome::kDeclined
                    : cancelled() ? Outcome::kCancelled
                                  : Outcome::kDone);
}

int ConvertJob::Run() {
  switch (kind_) {
    case Conversion::kIsoToBin:
      return IsoToBin(*this, source_, output_);
    case Conversion::kBinToIso:
      return BinToIso(*this, source_, output_);
    case Conversion::kAnyToIso:
      return AnyToIso(*this, source_, output_);
    case Conversion::kAnyToBin:
      return AnyToBin(*this, source_, output_);
    case Conversion::kFloppy:
    default:
      return ReadFloppy(*this, source_, output_);
  }
}

std::string CueSheetPath(const std::string& bin_path) {
  // Only a dot in the file's own name counts: one in a folder name would
  // put the sheet elsewhere.
  // A name without one (or one that starts with its only dot, ".bin")
  // gets ".cue" added.
  const size_t slash = bin_path.find_last_of('/');
  const size_t name = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = bin_path.find_last_of('.');
  if (dot == std::string::npos || dot <= name) return bin_path + ".cue";
  return bin_path.substr(0, dot + 1) + "cue";
}

int IsoToBin(ConvertJob& job, const std::string& source, const std::string& output) {
  ClearFailureDetail();
  FileHandle in = OpenSource(source);
  if (!in) return Finish(job, kNotAnImage);
  SeekFile(in, 0, kSeekEnd);
  const uint64_t length = TellFile(in);
  uint8_t pvd[kUserDataSize];
  if (length % kUserDataSize != 0 || length <= 32768 ||
      ReadAt(in, pvd, sizeof pvd, 32768) != sizeof pvd || pvd[iso::kVdType] != iso::kVdPrimary ||
      !iso::HasStandardId(pvd))
    return Finish(job, kImageTooSmall);
  SeekFile(in, 0, kSeekBegin);
  if (int rc = CheckOutputs(source, output, true); rc != kOk) return Finish(job, rc);
  if (!MayReplaceOutputs(job, output, true)) return Finish(job, kOk);
  Output out;
  if (int rc = OpenOutput(out, output); rc != kOk) return Finish(job, rc);
  Range(job, length / kUserDataSize);
  int rc = CopySectors(
      job, out, length / kUserDataSize, true,
      [&](uint8_t* buf, size_t n) { return ReadFileBytes(buf, 1, n, in); }, false);
  if (rc == kOk && !job.cancelled()) rc = CommitWithCueSheet(out);
  return Finish(job, rc);
}

int BinToIso(ConvertJob& job, const std::string& source, const std::string& output) {
  ClearFailureDetail();
  FileHandle in = OpenSource(source);
  if (!in) return Finish(job, kNotAnImage);
  SeekFile(in, 0, kSeekEnd);
  const uint64_t length = TellFile(in);
  // The primary descriptor: in consecutive 2352-byte blocks, the first
  // "CD001" after position p (0..2345) of a block; byte p must be 1.
  uint64_t descriptor = UINT64_MAX;
  {
    std::vector<uint8_t> blocks(kBatch * kRawSectorSize);
    for (uint64_t base = 0; descriptor == UINT64_MAX;) {
      if (job.cancelled()) return Finish(job, kOk);
      const size_t got = ReadAt(in, blocks.data(), blocks.size(), base);
      const size_t whole = got / kRawSectorSize;
      for (size_t b = 0; b < whole && descriptor == UINT64_MAX; ++b) {
        const uint8_t* block = blocks.data() + b * kRawSectorSize;
        for (size_t p = 0; p <= 2345; ++p) {
          if (!iso::HasStandardId(block + p)) continue;
          if (block[p] != 1) return Finish(job, kNoPrimaryInBin);
          descriptor = base + b * kRawSectorSize + p;
          break;
        }
      }
      if (descriptor == UINT64_MAX && got < blocks.size()) return Finish(job, kNoPrimaryInBin);
      base += whole * kRawSectorSize;
    }
  }
  if (int rc = CheckOutputs(source, output, false); rc != kOk) return Finish(job, rc);
  if (!MayReplaceOutputs(job, output, false)) return Finish(job, kOk);
  Range(job, length / kUserDataSize);
  Output out;
  if (int rc = OpenOutput(out, output); rc != kOk) return Finish(job, rc);
  int rc = kOk;
  std::vector<uint8_t> zeros(32768, 0);
  if (!Write(out, zeros.data(), zeros.size(), &rc)) return Finish(job, rc);
  // Every sector's user data sits at the descriptor's offset in its slot.
  std::vector<uint8_t> raw(kBatch * kRawSectorSize), user(kBatch * kUserDataSize);
  uint64_t at = descriptor, done = 0;
  while (!job.cancelled()) {
    const size_t got = ReadAt(in, raw.data(), raw.size(), at);
    size_t whole = 0;
    while (whole < kBatch && whole * kRawSectorSize + kUserDataSize <= got) {
      std::memcpy(user.data() + whole * kUserDataSize, raw.data() + whole * kRawSectorSize,
                  kUserDataSize);
      ++whole;
    }
    if (whole == 0) break;
    if (!Write(out, user.data(), whole * kUserDataSize, &rc)) return Finish(job, rc);
    done += whole;
    at += whole * kRawSectorSize;
    Position(job, done * kRawSectorSize / kUserDataSize);
    if (whole < kBatch) break;
  }
  if (job.cancelled()) return Finish(job, kOk);
  return Finish(job, Commit(out));
}

namespace {

int AnyToImage(ConvertJob& job, const std::string& source, const std::string& output, bool raw) {
  ClearFailureDetail();
  std::unique_ptr<DravoFile> in = NewImageContainer(source);
  if (!in->Open(source, "rb")) {
    SetFailureDetail(source, errno);
    return Finish(job, kNotAnImage);
  }
  in->Seek(0, kSeekEnd);
  const uint64_t length = in->Tell();
  in->Seek(0, kSeekBegin);
  if (int rc = CheckOutputs(source, output, raw); rc != kOk) return Finish(job, rc);
  if (!MayReplaceOutputs(job, output, raw)) return Finish(job, kOk);
  Output out;
  if (int rc = OpenOutput(out, output); rc != kOk) return Finish(job, rc);
  Range(job, length / kUserDataSize);
  const uint64_t sectors = (length + kUserDataSize - 1) / kUserDataSize;
  int rc = CopySectors(
      job, out, sectors, raw, [&](uint8_t* buf, size_t n) { return in->Read(buf, n); }, true,
      length);
  if (rc == kReadFailed) SetFailureDetail(source, in->last_error() != 0 ? in->last_error() : EIO);
  if (rc == kOk && !job.cancelled()) rc = raw ? CommitWithCueSheet(out) : Commit(out);
  return Finish(job, rc);
}

}  // namespace

int AnyToIso(ConvertJob& job, const std::string& source, const std::string& output) {
  return AnyToImage(job, source, output, false);
}

int AnyToBin(ConvertJob& job, const std::string& source, const std::string& output) {
  return AnyToImage(job, source, output, true);
}

int ReadFloppy(ConvertJob& job, const std::string& device, const std::string& output) {
  ClearFailureDetail();
  FileHandle in = OpenSource(device);
  if (!in) return Finish(job, kFailed);
  uint64_t size = 0;
  struct stat st;
  if (::fstat(in.fd(), &st) == 0 && S_ISREG(st.st_mode)) {
    size = static_cast<uint64_t>(st.st_size);
  } else {
    struct floppy_struct geometry;
    if (::ioctl(in.fd(), FDGETPRM, &geometry) != 0) return Finish(job, kNoDisc);
    size = uint64_t{geometry.size} * 512;
  }
  if (iso::FloppyMediaType(size) == 0) return Finish(job, 27);
  if (OutputIsAnInput(output, {device})) return Finish(job, kOutputIsInput);
  if (!job.MayReplace(output)) return Finish(job, kOk);
  Output out;
  out.path = output;
  if (!out.file.Open(output))
    return Finish(job, out.file.ErrorCode() == kImageInUse ? kImageInUse : kFloppyOutputFailed);
  Range(job, size);
  std::vector<uint8_t> buf(36 * 512);  // a 1.44 MB cylinder per read
  int rc = kOk;
  for (uint64_t done = 0; done < size && !job.cancelled();) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - done));
    if (ReadFileBytes(buf.data(), 1, want, in) != want) {
      SetFailureDetail(device, errno);
      return Finish(job, kReadFailed);
    }
    if (!Write(out, buf.data(), want, &rc)) return Finish(job, rc);
    done += want;
    Position(job, done);
  }
  if (job.cancelled()) return Finish(job, kOk);
  return Finish(job, Commit(out));
}

}  // namespace dravo
