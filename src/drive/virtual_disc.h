// A disc in a file, for the virtual drives: a text header describing the
// medium, its sessions and tracks, followed by the 2048-byte user data of
// every block from block 0 (sparse where nothing was written).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dravo {

enum class DiscKind { kCdR, kCdRw, kCdRom };

struct VirtualTrack {
  uint32_t number = 0;
  uint32_t session = 0;
  bool audio = false;
  uint32_t block_type = 8;  // data tracks: 8 Mode 1, 10 Mode 2 / XA form 1
  uint32_t start = 0;       // first block
  uint32_t length = 0;      // blocks written or pressed
  uint32_t End() const { return start + length; }
};

// What `Press` puts on a pressed disc, in order.
struct PressItem {
  enum Kind { kData, kAudio, kSession } kind = kData;
  std::string image;     // kData, kSession: the image whose sectors are pressed
  uint32_t seconds = 0;  // kAudio
};

class VirtualDisc {
 public:
  static constexpr uint64_t kHeaderBytes = 16384;
  static constexpr uint32_t kDefaultCapacity = 359849;  // 79:59:74, an 80-minute blank
  // Between two sessions: lead-out 6750, lead-in 4500 and a pregap of 150.
  static constexpr uint32_t kSessionGap = 11400;
  // No disc file describes more blocks than this (about 8.5 GiB of data).
  static constexpr uint32_t kMaxBlocks = 4500000;

  // Writes a blank CD-R or CD-RW; false when the file cannot be written.
  static bool CreateBlank(const std::string& path, DiscKind kind, uint32_t capacity,
                          std::string* error);
  // Writes a pressed CD-ROM: image tracks and audio tracks in order, a new
  // session at each kSession item.
  static bool Press(const std::string& path, const std::vector<PressItem>& items,
                    std::string* error);

  // Reads the header of a disc file; false (with a reason) when it is not one.
  bool Load(const std::string& path, std::string* error);
  // Writes the header back.
  bool SaveHeader(int fd) const;
  std::string HeaderText() const;

  DiscKind kind = DiscKind::kCdR;
  uint32_t capacity = kDefaultCapacity;
  bool appendable = true;  // another session may follow the last closed one
  bool last_session_open = false;
  std::vector<VirtualTrack> tracks;

  bool Blank() const { return tracks.empty(); }
  bool Erasable() const { return kind == DiscKind::kCdRw; }
  uint32_t SessionCount() const { return tracks.empty() ? 0 : tracks.back().session; }
  // Blocks from 0 to the end of the last track.
  uint32_t UsedBlocks() const { return tracks.empty() ? 0 : tracks.back().End(); }
  // Where the next track may start: 0 on a blank disc, right after the open
  // track, or past the session gap after a closed appendable session;
  // UINT32_MAX when the disc takes no more data.
  uint32_t NextWritable() const;
  const VirtualTrack* TrackAt(uint32_t block) const;
  // "CD-R", "CD-RW", "CD-ROM".
  const char* KindName() const;
  // "blank", "open", "appendable", "closed".
  const char* StateName() const;
};

// The disc's data as 2048-byte sectors from block 0 to its last track's end
// (audio and unwritten blocks as zeros).
bool ExtractDisc(const std::string& disc_path, const std::string& output, std::string* error);

}  // namespace dravo
