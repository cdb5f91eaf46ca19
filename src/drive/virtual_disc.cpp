/*
 * Creates, reads and extracts the disc files of the virtual drives: a text header padded to
 * kHeaderBytes, then the 2048-byte user data of block b at offset kHeaderBytes + b * 2048.
 * CreateBlank and Press build a new file through ReplacingOutput, which replaces the path only at
 * Commit. Press copies each image into place and then rewrites the header with the final tracks
 * and capacity. Load parses the header back and bounds-checks every track; NextWritable, TrackAt
 * and the state names read those fields. ExtractDisc loads a header and copies only the data
 * tracks' blocks into a plain image.
 */
#include "drive/virtual_disc.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "base/errors.h"
#include "base/file_io.h"
#include "base/replace_file.h"
#include "containers/dravo_file.h"

namespace dravo {

namespace {

// Load rejects a file whose first header line differs, or whose read returns fewer than sizeof
// kMagic bytes.
constexpr char kMagic[] = "DRAVO VIRTUAL DISC 1";
constexpr uint32_t kBlock = 2048;

// Always returns false, so callers can write `return SetError(...)`; `error` may be null.
bool SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// These words are the ones Load parses back; any other word loads as a CD-R.
std::string KindWord(DiscKind kind) {
  return kind == DiscKind::kCdRw ? "cd-rw" : kind == DiscKind::kCdRom ? "cd-rom" : "cd-r";
}

// Blocks moved per read and write of a whole image.
constexpr uint32_t kCopyBlocks = 512;

// Copies an image's logical sectors to the disc file from `start` on;
// returns the sectors copied, or -1. The disc file's write-back starts as
// it grows, so the flush before it is named waits for little.
int64_t CopyImage(const std::string& image, int fd, uint32_t start, std::string* error) {
  auto container = NewImageContainer(image);
  if (!container->Open(image, "rb")) {
    SetError(error, "not a CD image: " + image);
    return -1;
  }
  const uint64_t bytes = container->file_size();
  std::vector<uint8_t> buffer(kCopyBlocks * kBlock);
  WriteBehind behind(fd);
  // Each pass zeroes the buffer first, so a final partial block is padded with zeros rather than
  // stale data.
  for (uint64_t at = 0; at < bytes; at += buffer.size()) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), bytes - at));
    std::fill(buffer.begin(), buffer.end(), 0);
    if (container->ReadFrom(at, buffer.data(), n) != n) {
      SetError(error, "cannot read " + image);
      return -1;
    }
    // Rounds up to whole blocks: n = 5000 writes 6144 bytes, three blocks.
    const size_t whole = (n + kBlock - 1) / kBlock * kBlock;
    if (::pwrite(fd, buffer.data(), whole,
                 static_cast<off_t>(VirtualDisc::kHeaderBytes + uint64_t{start} * kBlock + at)) !=
        static_cast<ssize_t>(whole)) {
      SetError(error, std::string("cannot write the disc file: ") + std::strerror(errno));
      return -1;
    }
    behind.Wrote(whole);
  }
  // The sector count rounds up the same way: 5000 bytes give 3 sectors.
  return static_cast<int64_t>((bytes + kBlock - 1) / kBlock);
}

// Starts a new disc file; it replaces `path` only at the commit, so a
// failure leaves what was there.
bool WriteNew(const std::string& path, const VirtualDisc& disc, ReplacingOutput& out,
              std::string* error) {
  // The header written here still has no tracks; Press writes it again once they are known.
  if (!out.Open(path)) return SetError(error, "cannot create " + FailureDetail());
  if (!disc.SaveHeader(out.fd()))
    return SetError(error, "cannot write " + path + ": " + std::strerror(errno));
  return true;
}

bool Commit(ReplacingOutput& out, std::string* error) {
  // SetError runs only when Commit fails, and it yields false.
  return out.Commit() || SetError(error, "cannot write " + FailureDetail());
}

// The refusal of an output that is one of its inputs.
bool RefuseSameFile(const std::string& output, std::string* error) {
  return SetError(error, ErrorText(kOutputIsInput) + ": " + output);
}

}  // namespace

bool VirtualDisc::CreateBlank(const std::string& path, DiscKind kind, uint32_t capacity,
                              std::string* error) {
  VirtualDisc disc;
  disc.kind = kind;
  disc.capacity = capacity;
  ReplacingOutput out;
  return WriteNew(path, disc, out, error) && Commit(out, error);
}

bool VirtualDisc::Press(const std::string& path, const std::vector<PressItem>& items,
                        std::string* error) {
  // Audio items carry no image, so only data and session images are compared with the output.
  for (const PressItem& item : items)
    if (item.kind != PressItem::kAudio && OutputIsAnInput(path, {item.image}))
      return RefuseSameFile(path, error);
  VirtualDisc disc;
  disc.kind = DiscKind::kCdRom;
  disc.appendable = false;
  ReplacingOutput out;
  if (!WriteNew(path, disc, out, error)) return false;
  // `next` is the first free block. A kSession item opens a new session only after some track
  // exists: a 1000-block first track followed by a kSession item puts track 2 in session 2 at 1000
  // + 11400 = 12400.
  uint32_t next = 0, session = 1;
  for (const PressItem& item : items) {
    if (item.kind == PressItem::kSession && !disc.tracks.empty()) {
      ++session;
      next += kSessionGap;
    }
    // Checked before building the track, so the 100th item fails.
    if (disc.tracks.size() >= 99) return SetError(error, "a disc holds at most 99 tracks");
    VirtualTrack track;
    track.number = static_cast<uint32_t>(disc.tracks.size() + 1);
    track.session = session;
    track.start = next;
    if (item.kind == PressItem::kAudio) {
      track.audio = true;
      // 75 blocks per second, so 60 seconds give 4500 blocks; nothing is written to the file for
      // them.
      track.length = item.seconds * 75;
    } else {
      const int64_t n = CopyImage(item.image, out.fd(), next, error);
      if (n < 0) return false;
      track.length = static_cast<uint32_t>(n);
    }
    // An empty image or a zero-second audio track fails here, before Commit, so `path` keeps what
    // it held.
    if (track.length == 0) return SetError(error, "empty track");
    next = track.End();
    disc.tracks.push_back(track);
  }
  // Capacity ends at the last track; with kCdRom and appendable false, NextWritable returns
  // UINT32_MAX for the pressed disc.
  disc.capacity = next;
  if (!disc.SaveHeader(out.fd())) return SetError(error, "cannot write " + path);
  return Commit(out, error);
}

std::string VirtualDisc::HeaderText() const {
  std::ostringstream s;
  s << kMagic << "\n";
  s << "kind " << KindWord(kind) << "\n";
  s << "capacity " << capacity << "\n";
  s << "appendable " << (appendable ? 1 : 0) << "\n";
  s << "last-session-open " << (last_session_open ? 1 : 0) << "\n";
  // Track lines hold number, session, "audio" or "data", block type, start and length, the order
  // Load reads them in.
  for (const VirtualTrack& t : tracks)
    s << "track " << t.number << " " << t.session << " " << (t.audio ? "audio" : "data") << " "
      << t.block_type << " " << t.start << " " << t.length << "\n";
  return s.str();
}

bool VirtualDisc::SaveHeader(int fd) const {
  std::string text = HeaderText();
  // Padding with NULs fills the whole header area; Load stops at the first NUL.
  text.resize(kHeaderBytes, '\0');
  return ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

bool VirtualDisc::Load(const std::string& path, std::string* error) {
  FileHandle in = OpenFileByMode(path, "rb");
  if (!in) return SetError(error, "cannot open " + path + ": " + std::strerror(errno));
  std::string text(kHeaderBytes, '\0');
  const ssize_t got = ::pread(in.fd(), text.data(), text.size(), 0);
  if (got < static_cast<ssize_t>(sizeof kMagic)) return SetError(error, "not a virtual disc");
  // Cuts the text at the first NUL, so the padding is never parsed.
  text.resize(strnlen(text.data(), static_cast<size_t>(got)));
  std::istringstream s(text);
  std::string line;
  if (!std::getline(s, line) || line != kMagic) return SetError(error, "not a virtual disc");
  *this = VirtualDisc{};
  while (std::getline(s, line)) {
    std::istringstream f(line);
    std::string key;
    f >> key;
    if (key == "kind") {
      std::string word;
      f >> word;
      kind = word == "cd-rw"    ? DiscKind::kCdRw
             : word == "cd-rom" ? DiscKind::kCdRom
                                : DiscKind::kCdR;
    } else if (key == "capacity") {
      f >> capacity;
      // A capacity that fails to parse or exceeds kMaxBlocks rejects the whole file.
      if (!f || capacity > kMaxBlocks) return SetError(error, "damaged virtual disc header");
    } else if (key == "appendable") {
      f >> appendable;
    } else if (key == "last-session-open") {
      f >> last_session_open;
    } else if (key == "track") {
      VirtualTrack t;
      std::string type;
      f >> t.number >> t.session >> type >> t.block_type >> t.start >> t.length;
      t.audio = type == "audio";
      // Tracks must be in ascending, non-overlapping order. A length above kMaxBlocks wraps the
      // unsigned subtraction, but the following test still rejects it.
      const uint32_t prev_end = tracks.empty() ? 0 : tracks.back().End();
      if (!f || t.start < prev_end || t.start > kMaxBlocks - t.length || t.length > kMaxBlocks ||
          tracks.size() >= 99)
        return SetError(error, "damaged virtual disc header");
      tracks.push_back(t);
    }
  }
  return true;
}

uint32_t VirtualDisc::NextWritable() const {
  // A CD-ROM never takes data. With the last track ending at 1000, an open session gives 1000, a
  // closed appendable one 12400, and a closed one that is not appendable UINT32_MAX.
  if (kind == DiscKind::kCdRom) return UINT32_MAX;
  if (tracks.empty()) return 0;
  if (last_session_open) return tracks.back().End();
  return appendable ? tracks.back().End() + kSessionGap : UINT32_MAX;
}

const VirtualTrack* VirtualDisc::TrackAt(uint32_t block) const {
  // A linear search; blocks inside session gaps belong to no track and yield nullptr.
  for (const VirtualTrack& t : tracks)
    if (block >= t.start && block < t.End()) return &t;
  return nullptr;
}

const char* VirtualDisc::KindName() const {
  return kind == DiscKind::kCdRw ? "CD-RW" : kind == DiscKind::kCdRom ? "CD-ROM" : "CD-R";
}

const char* VirtualDisc::StateName() const {
  if (tracks.empty()) return "blank";
  if (last_session_open) return "open";
  // A CD-ROM with tracks counts as closed whatever its appendable flag says.
  return appendable && kind != DiscKind::kCdRom ? "appendable" : "closed";
}

bool ExtractDisc(const std::string& disc_path, const std::string& output, std::string* error) {
  // Refused before anything is opened or created.
  if (OutputIsAnInput(output, {disc_path})) return RefuseSameFile(output, error);
  VirtualDisc disc;
  if (!disc.Load(disc_path, error)) return false;
  FileHandle in = OpenFileByMode(disc_path, "rb");
  if (!in) return SetError(error, "cannot open " + disc_path + ": " + std::strerror(errno));
  // The image replaces `output` only once it is whole.
  ReplacingOutput out;
  if (!out.Open(output)) return SetError(error, "cannot create " + FailureDetail());
  std::vector<uint8_t> buffer(kCopyBlocks * kBlock);
  WriteBehind behind(out.fd());
  const uint32_t used = disc.UsedBlocks();
  for (uint32_t block = 0; block < used;) {
    // Copies chunks of up to 512 blocks; the last chunk is shorter: 1300 used blocks give 512, 512
    // and 276.
    const uint32_t n = std::min<uint32_t>(kCopyBlocks, used - block);
    std::fill(buffer.begin(), buffer.end(), 0);
    // Data blocks are read a run at a time; audio and gaps stay zeros.
    for (uint32_t i = 0; i < n;) {
      const VirtualTrack* t = disc.TrackAt(block + i);
      if (!t || t->audio) {
        ++i;
        continue;
      }
      // A run ends at the chunk's end or the track's end, whichever comes first: a track at
      // 0..1000 gives runs of 512 and 488.
      const uint32_t run = std::min(n - i, t->End() - (block + i));
      const off_t at = static_cast<off_t>(VirtualDisc::kHeaderBytes + uint64_t{block + i} * kBlock);
      // A short read counts as a failure only when errno is set; otherwise the unread tail stays
      // zeros.
      if (ReadAt(in, buffer.data() + size_t{i} * kBlock, size_t{run} * kBlock,
                 static_cast<uint64_t>(at)) < size_t{run} * kBlock &&
          errno != 0)
        return SetError(error, "cannot read " + disc_path + ": " + std::strerror(errno));
      i += run;
    }
    if (!WriteAllTo(out.fd(), buffer.data(), size_t{n} * kBlock))
      return SetError(error, "cannot write " + output + ": " + std::strerror(errno));
    block += n;
    // WriteBehind receives the total bytes written so far, not the chunk size.
    behind.WrittenTo(uint64_t{block} * kBlock);
  }
  return Commit(out, error);
}

}  // namespace dravo
