/*
 * Emulates a CD-RW drive that answers SCSI command blocks, with its disc kept in a file that
 * VirtualDisc reads and saves. Block data sits in the file after that header. Execute stores the
 * request, clears its sense buffer and drops the read cache, then Dispatch passes the CDB to one
 * handler per opcode. Handlers report refusals only as fixed-format sense through Fail and return
 * data through Reply; both reach the request through request_. Settings from MODE SELECT (test
 * write, multisession, block type) govern later WRITE(10) and CLOSE commands. The header is saved
 * on close, SYNCHRONIZE CACHE, blank and unload.
 */
#include "drive/virtual_drive.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/byte_order.h"
#include "base/file_io.h"
#include "drive/mmc_commands.h"
#include "drive/mmc_records.h"
#include "drive/virtual_disc.h"

namespace dravo {

namespace {

// Each READ CD and WRITE(10) block has this size, both in the request buffer and in the disc file.
constexpr uint32_t kBlock = 2048;
// Write speeds the drive announces, fastest first (kilobytes per second).
constexpr uint16_t kWriteSpeeds[] = {7056, 5645, 4234, 2822, 1411, 706};

// Sense key, additional sense code and qualifier, which Fail places at bytes 2, 12 and 13 of the
// sense data.
struct Check {
  uint8_t key, asc, ascq;
};
constexpr Check kNoMedium{0x02, 0x3A, 0x00};
constexpr Check kBadOpcode{0x05, 0x20, 0x00};
constexpr Check kOutOfRange{0x05, 0x21, 0x00};
constexpr Check kBadWriteAddress{0x05, 0x21, 0x02};
constexpr Check kBadCdbField{0x05, 0x24, 0x00};
constexpr Check kBadParameter{0x05, 0x26, 0x00};
constexpr Check kSequenceError{0x05, 0x2C, 0x00};
constexpr Check kIncompatibleMedium{0x05, 0x30, 0x00};
constexpr Check kCannotWriteMedium{0x05, 0x30, 0x05};
constexpr Check kIllegalTrackMode{0x05, 0x64, 0x00};
constexpr Check kWriteError{0x03, 0x0C, 0x00};
constexpr Check kReadError{0x03, 0x11, 0x00};

// Logical block -> minute, second, frame (block 0 is 00:02:00).
void PutMsf(uint8_t* p, uint32_t block) {
  // The 150-block offset puts block 0 at 00:02:00. Block 16000 gives f = 16150, so 16150 / 4500 =
  // 3, 16150 / 75 % 60 = 35 and 16150 % 75 = 25, which is 03:35:25.
  const uint32_t f = block + 150;
  p[0] = static_cast<uint8_t>(f / 4500);
  p[1] = static_cast<uint8_t>(f / 75 % 60);
  p[2] = static_cast<uint8_t>(f % 75);
}

class VirtualDrive final : public ScsiTarget {
 public:
  explicit VirtualDrive(std::string path) : path_(std::move(path)) { Load(); }
  ~VirtualDrive() override { Unload(); }

  bool Execute(CDC_SCSI_REQUEST& r) override {
    // request_ is valid only during this call. Fail and Reply dereference it, so handlers must
    // only run from here.
    request_ = &r;
    r.status = 1;
    // Zeroed sense means a command that never calls Fail reports sense key 0. The clear is capped
    // at kSenseBytes whatever length the caller gives.
    if (r.sense_buffer && r.sense_length)
      std::memset(r.sense_buffer, 0, std::min(r.sense_length, kSenseBytes));
    // Anything but a read may change the disc: the read cache starts over.
    if (r.cdb[0] != kOpReadCd) cache_count_ = 0;
    Dispatch(r.cdb);
    request_ = nullptr;
    // This always returns true; a refused command shows only in its sense data.
    return true;
  }

 private:
  // --- tray and disc file ---
  void Load() {
    // The tray counts as loaded only when the header loads and the file also opens. A file that
    // cannot be opened for update still loads through the read-only open below.
    disc_loaded_ = false;
    if (!disc_.Load(path_, nullptr)) return;
    file_ = OpenFileByMode(path_, "rb+");
    if (!file_) file_ = OpenFileByMode(path_, "rb");
    disc_loaded_ = static_cast<bool>(file_);
    // A test write left running on the previous disc must not carry over to this one.
    test_run_ = false;
    // Burned data goes to the disc file's disk while the burn goes on, as
    // a drive writes its buffer out; the flush at the end has little left.
    write_behind_ = WriteBehind(disc_loaded_ ? file_.fd() : -1);
  }
  bool SaveState() {
    // With no disc there is nothing to save, so SYNCHRONIZE CACHE and Unload see success.
    if (!disc_loaded_) return true;
    // The header holds the track list and session state, so it is written and synced each time
    // those change.
    return disc_.SaveHeader(file_.fd()) && ::fdatasync(file_.fd()) == 0;
  }
  void Unload() {
    // A failed save is ignored here; the file is closed regardless.
    SaveState();
    file_.Close();
    disc_loaded_ = false;
  }

  // --- replies ---
  void Fail(const Check& c) {
    CDC_SCSI_REQUEST& r = *request_;
    // With no sense buffer, a refusal leaves no record beyond the command not taking effect.
    if (!r.sense_buffer || r.sense_length == 0) return;
    uint8_t sense[kSenseBytes] = {};
    sense[0] = 0x70;  // current error, fixed format
    sense[2] = c.key;
    // Additional sense length: the 10 bytes after byte 7.
    sense[7] = 10;
    sense[12] = c.asc;
    sense[13] = c.ascq;
    std::memcpy(r.sense_buffer, sense, std::min(r.sense_length, kSenseBytes));
  }
  // Copies a reply into the data buffer, up to the allocation length.
  void Reply(const uint8_t* data, size_t size, uint32_t allocation) {
    CDC_SCSI_REQUEST& r = *request_;
    // Only a data-in request (direction 0) with a buffer gets data. A smaller buffer or allocation
    // length truncates the reply without error.
    if (!r.data_buffer || r.direction != 0) return;
    const size_t n = std::min<size_t>({size, allocation, r.data_length});
    std::memcpy(r.data_buffer, data, n);
  }
  bool NeedDisc() {
    if (disc_loaded_) return true;
    Fail(kNoMedium);
    return false;
  }

  void Dispatch(const uint8_t* cdb) {
    switch (cdb[0]) {
      case kOpInquiry:
        return Inquiry(cdb);
      case kOpTestUnitReady:
      // Both commands only report whether a disc is in the tray.
      case kOpRezeroUnit:
        NeedDisc();
        return;
      case kOpStartStopUnit:
        return StartStop(cdb);
      case kOpReadToc:
        return ReadToc(cdb);
      case kOpReadDiscInformation:
        return ReadDiscInformation(cdb);
      case kOpModeSense10:
        return ModeSense(cdb);
      case kOpModeSelect10:
        return ModeSelect(cdb);
      // Speed requests are accepted and change nothing.
      case kOpSetCdSpeed:
        return;
      case kOpReadCd:
        return ReadCd(cdb);
      case kOpWrite10:
        return Write(cdb);
      case kOpSynchronizeCache:
        if (NeedDisc() && !SaveState()) Fail(kWriteError);
        return;
      case kOpCloseTrackSession:
        return Close(cdb);
      case kOpBlank:
        return Blank(cdb);
      default:
        // Any opcode not listed above is refused as an invalid operation code.
        Fail(kBadOpcode);
    }
  }

  void Inquiry(const uint8_t* cdb) {
    uint8_t reply[mmc::kInqBytes] = {};
    reply[mmc::kInqDeviceType] = mmc::kInqCdDvdDevice;
    reply[mmc::kInqRemovable] = 0x80;
    reply[mmc::kInqVersion] = 0x05;  // SPC-3
    reply[mmc::kInqResponseFormat] = 0x02;
    // The additional length counts the bytes after its own field.
    reply[mmc::kInqAdditionalLength] = sizeof reply - (mmc::kInqAdditionalLength + 1);
    std::memcpy(reply + mmc::kInqVendor, kVirtualIdentification, 24);  // vendor and product
    std::memcpy(reply + mmc::kInqRevision, "1.0 ", 4);
    // Byte 4 of the CDB is the allocation length.
    Reply(reply, sizeof reply, cdb[4]);
  }

  void StartStop(const uint8_t* cdb) {
    // When bit 0x02 is set, bit 0x01 chooses the action: set reloads the disc file, clear saves
    // and ejects.
    if (!(cdb[4] & 0x02)) return;  // only LoEj moves the tray
    if (cdb[4] & 0x01)
      Load();
    else
      Unload();
  }

  // READ TOC/PMA/ATIP formats 0 (TOC) and 1 (session information).
  void ReadToc(const uint8_t* cdb) {
    if (!NeedDisc()) return;
    // A blank disc has no TOC, so the request is refused as an invalid field.
    if (disc_.Blank()) return Fail(kBadCdbField);
    const bool msf = cdb[1] & 0x02;
    const uint32_t format = cdb[2] & 0x0F;
    const uint32_t allocation = GetBe16(cdb + 7);
    std::vector<uint8_t> reply(mmc::kTocHeaderBytes);
    // Appends one descriptor to the reply. Any track that is not audio gets the data control bit.
    auto descriptor = [&](const VirtualTrack* t, uint32_t number, uint32_t start) {
      uint8_t d[mmc::kTocDescriptorBytes] = {};
      d[mmc::kTdAdrControl] =
          static_cast<uint8_t>(mmc::kAdrPosition | (t && !t->audio ? mmc::kControlData : 0x00));
      d[mmc::kTdTrack] = static_cast<uint8_t>(number);
      if (msf)
        PutMsf(d + mmc::kTdStartMsf, start);
      else
        PutBe32(d + mmc::kTdStart, start);
      reply.insert(reply.end(), d, d + sizeof d);
    };
    const auto& tracks = disc_.tracks;
    if (format == 0) {
      const uint32_t from = cdb[6];
      // Byte 6 (starting track) may be up to the last track number, or the lead-out number to get
      // only the lead-out. With tracks 1 and 2, from = 2 yields track 2 plus the lead-out, and
      // from = 3 is refused.
      if (from > tracks.back().number && from != mmc::kLeadOutTrack) return Fail(kBadCdbField);
      reply[mmc::kTocFirst] = static_cast<uint8_t>(tracks.front().number);
      reply[mmc::kTocLast] = static_cast<uint8_t>(tracks.back().number);
      for (const VirtualTrack& t : tracks)
        if (t.number >= from) descriptor(&t, t.number, t.start);
      // The lead-out descriptor always follows, placed at the end of the last track.
      descriptor(&tracks.back(), mmc::kLeadOutTrack, tracks.back().End());
    } else if (format == 1) {
      const uint32_t last = disc_.SessionCount();
      // Finds the first track whose session number equals the session count.
      const VirtualTrack* first_of_last =
          &*std::find_if(tracks.begin(), tracks.end(),
                         [last](const VirtualTrack& t) { return t.session == last; });
      reply[mmc::kTocFirst] = 1;
      reply[mmc::kTocLast] = static_cast<uint8_t>(last);
      descriptor(first_of_last, first_of_last->number, first_of_last->start);
    } else {
      return Fail(kBadCdbField);
    }
    // The TOC data length excludes its own two bytes.
    PutBe16(reply.data() + mmc::kTocDataLength, static_cast<uint32_t>(reply.size() - 2));
    Reply(reply.data(), reply.size(), allocation);
  }

  void ReadDiscInformation(const uint8_t* cdb) {
    if (!NeedDisc()) return;
    uint8_t reply[mmc::kDiBytes] = {};
    PutBe16(reply + mmc::kDiDataLength, sizeof reply - 2);
    // The pair is set as follows: an open session gives 1 and 1; a closed disc with a next
    // writable address gives 1 and 0; a closed disc without one gives 2 and 3; a blank disc keeps
    // 0 and 0.
    uint8_t status = 0, session_state = 0;
    if (disc_.last_session_open) {
      status = 1;
      session_state = 1;
    } else if (!disc_.Blank()) {
      const bool more = disc_.NextWritable() != UINT32_MAX;
      status = more ? 1 : 2;
      session_state = more ? 0 : 3;
    }
    reply[mmc::kDiStatus] = static_cast<uint8_t>((disc_.Erasable() ? mmc::kDiErasable : 0) |
                                                 session_state << 2 | status);
    const auto& tracks = disc_.tracks;
    // A closed disc with room counts the empty session still to come. One closed session with
    // space reports 2 sessions.
    const uint32_t sessions = disc_.SessionCount() + (status == 1 && session_state == 0 ? 1 : 0);
    const uint32_t next_track = tracks.empty() ? 1 : tracks.back().number + 1;
    reply[mmc::kDiFirstTrack] = 1;
    reply[mmc::kDiSessions] = static_cast<uint8_t>(std::max<uint32_t>(sessions, 1));
    if (session_state == 0 || session_state == 1) {
      // The session being written (or still to come) starts with the next track.
      uint32_t first = next_track;
      // For an open session, its first track is the lowest-numbered track in the last track's
      // session.
      if (session_state == 1)
        for (const VirtualTrack& t : tracks)
          if (t.session == tracks.back().session) {
            first = t.number;
            break;
          }
      reply[mmc::kDiLastSessionFirstTrack] = static_cast<uint8_t>(first);
      reply[mmc::kDiLastSessionLastTrack] =
          static_cast<uint8_t>(session_state == 1 ? tracks.back().number : next_track);
    } else {
      reply[mmc::kDiLastSessionFirstTrack] = reply[mmc::kDiLastSessionLastTrack] =
          static_cast<uint8_t>(tracks.back().number);
    }
    reply[mmc::kDiValidFlags] = 0x20;  // unrestricted use
    if (status == 2) {
      std::memset(reply + mmc::kDiLastLeadInStart, 0xFF, 8);  // both starts unknown
    } else {
      const uint32_t next = disc_.NextWritable();
      // The lead-in starts before the pregap.
      PutMsf(reply + mmc::kDiLastLeadInStart + 1, next >= 4650 ? next - 4650 : 0);
      PutMsf(reply + mmc::kDiLastLeadOutStart + 1, disc_.capacity);
    }
    Reply(reply, sizeof reply, GetBe16(cdb + 7));
  }

  void ModeSense(const uint8_t* cdb) {
    // Only the capabilities page is served. The top two bits (page control) are masked off, so any
    // page control value is accepted.
    if ((cdb[2] & 0x3F) != mmc::kCapabilitiesPage) return Fail(kBadCdbField);
    const uint32_t count = sizeof kWriteSpeeds / sizeof kWriteSpeeds[0];
    // The page is the fixed part up to the descriptors plus one descriptor for each of the six
    // speeds.
    const size_t page_bytes = mmc::kCapSpeedDescriptors + mmc::kCapSpeedDescriptorBytes * count;
    std::vector<uint8_t> reply(mmc::kModeHeaderBytes + page_bytes, 0);
    // The mode data length excludes its own two bytes; the page length likewise excludes the code
    // and length bytes.
    PutBe16(reply.data(), static_cast<uint32_t>(reply.size() - 2));  // mode data length
    uint8_t* page = reply.data() + mmc::kModeHeaderBytes;            // no block descriptors
    page[mmc::kCapPageCode] = mmc::kCapabilitiesPage;
    page[mmc::kCapPageLength] = static_cast<uint8_t>(page_bytes - 2);
    page[mmc::kCapReads] = 0x07;   // CD-R, CD-RW, method 2
    page[mmc::kCapWrites] = 0x07;  // CD-R, CD-RW, test write
    page[mmc::kCapAudio] = 0x71;
    page[mmc::kCapReadFeatures] = 0x73;
    page[mmc::kCapMechanism] = 0x29;  // lock supported, tray loader
    PutBe16(page + mmc::kCapMaxReadSpeed, 7056);
    PutBe16(page + mmc::kCapVolumeLevels, 256);
    PutBe16(page + mmc::kCapBufferSize, 2048);
    PutBe16(page + mmc::kCapCurrentReadSpeed, 7056);
    // The fastest listed speed is reported as maximum, current and selected write speed.
    PutBe16(page + mmc::kCapMaxWriteSpeed, kWriteSpeeds[0]);
    PutBe16(page + mmc::kCapCurrentWriteSpeed, kWriteSpeeds[0]);
    PutBe16(page + mmc::kCapSelectedWriteSpeed, kWriteSpeeds[0]);
    PutBe16(page + mmc::kCapSpeedDescriptorCount, count);
    for (uint32_t i = 0; i < count; ++i)
      PutBe16(
          page + mmc::kCapSpeedDescriptors + mmc::kCapSpeedDescriptorBytes * i + mmc::kSdWriteSpeed,
          kWriteSpeeds[i]);
    Reply(reply.data(), reply.size(), GetBe16(cdb + 7));
  }

  // MODE SELECT(10) of the write parameters page (05h).
  void ModeSelect(const uint8_t* cdb) {
    const CDC_SCSI_REQUEST& r = *request_;
    const uint32_t length = GetBe16(cdb + 7);
    // The parameter list length in bytes 7-8 must fit the data sent and cover at least the 8-byte
    // mode header.
    if (r.direction != 1 || !r.data_buffer || r.data_length < length || length < 8)
      return Fail(kBadCdbField);
    const uint8_t* p = static_cast<const uint8_t*>(r.data_buffer);
    // The page follows the 8-byte header and the block descriptors, whose length is in bytes 6-7.
    // With no descriptors the page starts at byte 8.
    const uint32_t page_at = 8 + GetBe16(p + 6);
    if (page_at + 2 > length) return Fail(kBadParameter);
    const uint8_t* page = p + page_at;
    if ((page[0] & 0x3F) != 0x05 || page[1] < 0x32 || page_at + 2 + page[1] > length)
      return Fail(kBadParameter);
    const uint32_t write_type = page[2] & 0x0F;
    const uint32_t block_type = page[4] & 0x0F;
    // A refused page leaves the earlier settings in place. Accepted settings persist across disc
    // loads until the next MODE SELECT.
    if (write_type != 1 || (block_type != 8 && block_type != 10)) return Fail(kBadParameter);
    test_write_ = page[2] & 0x10;
    // Only value 3 in the top two bits of byte 3 lets a closed session leave the disc appendable.
    next_session_allowed_ = (page[3] >> 6) == 3;
    block_type_ = block_type;
  }

  void ReadCd(const uint8_t* cdb) {
    if (!NeedDisc()) return;
    const CDC_SCSI_REQUEST& r = *request_;
    const uint32_t start = GetBe32(cdb + 2);
    // The transfer length is a 24-bit big-endian count in bytes 6-8.
    const uint32_t count = cdb[6] << 16 | cdb[7] << 8 | cdb[8];
    if (!(cdb[9] & 0x10)) return Fail(kBadCdbField);
    // The 64-bit product keeps a large count from wrapping before it is compared with the buffer
    // size.
    if (!r.data_buffer || uint64_t{count} * kBlock > r.data_length) return Fail(kBadCdbField);
    uint8_t* out = static_cast<uint8_t*>(r.data_buffer);
    // Every block is checked before any data moves, so a range running into an audio track or past
    // the tracks returns nothing.
    for (uint32_t i = 0; i < count; ++i) {
      const VirtualTrack* t = disc_.TrackAt(start + i);
      if (!t) return Fail(kOutOfRange);
      if (t->audio) return Fail(kIllegalTrackMode);
    }
    // Served from the drive's cache when it holds the blocks; else read
    // with those after them, as a drive reads ahead on a sequential read.
    if (count > kCacheBlocks) {
      ReadFromDisc(start, count, out);
      return;
    }
    // A hit needs the whole range inside the cache. With blocks 100..163 cached, 10 blocks from
    // 150 are a hit. 20 blocks from 150 end at 170, past 164, so 64 blocks are read again from
    // 150.
    if (cache_count_ == 0 || start < cache_start_ ||
        uint64_t{start} + count > uint64_t{cache_start_} + cache_count_) {
      cache_.resize(size_t{kCacheBlocks} * kBlock);
      // The cache is emptied first so a failed read leaves no blocks marked valid.
      cache_count_ = 0;
      if (!ReadFromDisc(start, kCacheBlocks, cache_.data())) return;
      cache_start_ = start;
      cache_count_ = kCacheBlocks;
    }
    std::memcpy(out, cache_.data() + size_t{start - cache_start_} * kBlock, size_t{count} * kBlock);
  }

  // The disc file's blocks from `start`; blocks past its end (a sparse
  // tail, or past the last track) read as zeros.
  bool ReadFromDisc(uint32_t start, uint32_t count, uint8_t* out) {
    // Block data starts right after the header, so block 3 sits at kHeaderBytes + 6144.
    const uint64_t at = VirtualDisc::kHeaderBytes + uint64_t{start} * kBlock;
    const size_t bytes = size_t{count} * kBlock;
    const ssize_t got = ::pread(file_.fd(), out, bytes, static_cast<off_t>(at));
    if (got < 0) {
      Fail(kReadError);
      return false;
    }
    // A short read is padded with zeros up to the full length.
    std::memset(out + got, 0, bytes - static_cast<size_t>(got));
    return true;
  }

  void Write(const uint8_t* cdb) {
    if (!NeedDisc()) return;
    const CDC_SCSI_REQUEST& r = *request_;
    const uint32_t start = GetBe32(cdb + 2);
    const uint32_t count = GetBe16(cdb + 7);
    // The buffer must hold exactly the 16-bit block count from bytes 7-8, no more and no less.
    if (r.direction != 1 || !r.data_buffer || r.data_length != uint64_t{count} * kBlock)
      return Fail(kBadCdbField);
    // A disc of kind kCdRom is refused as unwritable.
    if (disc_.kind == DiscKind::kCdRom) return Fail(kCannotWriteMedium);
    if (test_write_) {
      // A simulated write: addresses are checked, nothing reaches the disc.
      if (!test_run_) {
        // The first test write takes its start from the disc's next writable address. Later writes
        // must follow on: with next writable 300, writing 16 blocks at 300 sets test_next_ to 316,
        // and a write at 320 is then refused.
        if (disc_.NextWritable() == UINT32_MAX) return Fail(kCannotWriteMedium);
        test_run_ = true;
        test_next_ = disc_.NextWritable();
      }
      if (start != test_next_) return Fail(kBadWriteAddress);
      if (uint64_t{start} + count > disc_.capacity) return Fail(kOutOfRange);
      test_next_ += count;
      return;
    }
    const uint32_t next = disc_.NextWritable();
    if (next == UINT32_MAX) return Fail(kCannotWriteMedium);
    // Writes are strictly sequential; only the disc's next writable address is accepted.
    if (start != next) return Fail(kBadWriteAddress);
    if (uint64_t{start} + count > disc_.capacity) return Fail(kOutOfRange);
    const uint64_t at = VirtualDisc::kHeaderBytes + uint64_t{start} * kBlock;
    if (!file_ || ::pwrite(file_.fd(), r.data_buffer, r.data_length, static_cast<off_t>(at)) !=
                      static_cast<ssize_t>(r.data_length))
      return Fail(kWriteError);
    // Tells the write-behind how far into the file burned data now reaches.
    write_behind_.WrittenTo(at + r.data_length);
    // A new track starts when no session is open, no track exists, or CLOSE TRACK closed the last
    // one. Otherwise the data extends the last track.
    if (!disc_.last_session_open || disc_.tracks.empty() || track_closed_) {
      VirtualTrack t;
      t.number = static_cast<uint32_t>(disc_.tracks.size() + 1);
      // The new track joins the open session, or starts session number count + 1.
      t.session = disc_.last_session_open ? disc_.tracks.back().session : disc_.SessionCount() + 1;
      t.start = start;
      t.block_type = block_type_;
      disc_.tracks.push_back(t);
      disc_.last_session_open = true;
      track_closed_ = false;
    }
    disc_.tracks.back().length += count;
  }

  void Close(const uint8_t* cdb) {
    if (!NeedDisc()) return;
    const uint32_t function = cdb[2] & 0x07;
    // Only function 1 (close track) and function 2 (close session) are accepted.
    if (function != 1 && function != 2) return Fail(kBadCdbField);
    // A test run recorded nothing, so closing changes no tracks. Closing the session ends the test
    // run.
    if (test_run_) {
      if (function == 2) test_run_ = false;
      return;
    }
    // Closing with no open session is a sequence error.
    if (!disc_.last_session_open) return Fail(kSequenceError);
    if (function == 1) {
      track_closed_ = true;
    } else {
      disc_.last_session_open = false;
      // Whether the disc stays appendable comes from the multisession field of the last MODE
      // SELECT.
      disc_.appendable = next_session_allowed_;
      track_closed_ = false;
    }
    // Both kinds of close persist the header.
    if (!SaveState()) Fail(kWriteError);
  }

  void Blank(const uint8_t* cdb) {
    if (!NeedDisc()) return;
    const uint32_t type = cdb[1] & 0x07;
    // Only blanking types 0 and 1 are accepted, and both erase the whole disc.
    if (type > 1) return Fail(kBadCdbField);
    if (!disc_.Erasable()) return Fail(kIncompatibleMedium);
    disc_.tracks.clear();
    disc_.last_session_open = false;
    disc_.appendable = true;
    test_run_ = false;
    write_behind_ = WriteBehind(file_.fd());  // the next burn starts at the front again
    // The file is cut back to the header so no old block data remains, then the header is saved
    // with an empty track list.
    if (::ftruncate(file_.fd(), static_cast<off_t>(VirtualDisc::kHeaderBytes)) != 0 || !SaveState())
      Fail(kWriteError);
  }

  std::string path_;
  VirtualDisc disc_;
  FileHandle file_;
  bool disc_loaded_ = false;
  // Points at the current request only during Execute, and is null otherwise.
  CDC_SCSI_REQUEST* request_ = nullptr;
  // Write parameters (MODE SELECT page 05h).
  bool test_write_ = false;
  bool next_session_allowed_ = true;
  // Copied into each new track; stays 8 until MODE SELECT sets 8 or 10.
  uint32_t block_type_ = 8;
  // Set by CLOSE TRACK so the next real write opens a new track.
  bool track_closed_ = false;
  // A test write in progress: its next address.
  bool test_run_ = false;
  // The address the next test write must use; it only means something while test_run_ is set.
  uint32_t test_next_ = 0;
  WriteBehind write_behind_{-1};
  // The read cache: blocks cache_start_ onward, cache_count_ of them.
  static constexpr uint32_t kCacheBlocks = 64;
  std::vector<uint8_t> cache_;
  uint32_t cache_start_ = 0;
  // Zero means the cache is empty; every command except READ CD resets it to zero.
  uint32_t cache_count_ = 0;
};

}  // namespace

// The drive loads the disc file in its constructor. A missing or unreadable file gives an empty
// tray, not a failure.
std::shared_ptr<ScsiTarget> OpenVirtualDrive(const std::string& disc_path) {
  return std::make_shared<VirtualDrive>(disc_path);
}

}  // namespace dravo
