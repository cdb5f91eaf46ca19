/*
 * Checks the MMC command wrappers against a RecordingTarget that logs every request and replies
 * from scripted answers. The tests cover the exact CDB, lengths, direction and sense buffer each
 * command sends, and which outcomes count as success. They also cover how TOC, capabilities, disc
 * information and sense replies are parsed. Answers come either per opcode from answers or from
 * one answer function over the CDB. An Answer holds reply data, sense, status and whether the
 * request was delivered.
 */
#include <gtest/gtest.h>

#include <functional>

#include "drive/mmc_commands.h"
#include "drive/recording_target.h"

namespace dravo {
namespace {

using test::Answer;
using test::RecordingTarget;
using test::SenseWith;
using Bytes = std::vector<uint8_t>;

class MmcCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Scanned drives are released so the tests reach only the recording target through drive.
    cdcInitialize();
    cdcReleaseDriveLetters();
  }
  std::shared_ptr<RecordingTarget> target = std::make_shared<RecordingTarget>();
  CDC_HANDLE1 drive = test::TargetHandle(target);
};

// Recorded CDBs are compared as 16 bytes, so expected ones are padded with zeros.
Bytes Cdb(std::initializer_list<uint8_t> bytes) {
  Bytes b(bytes);
  b.resize(16, 0);
  return b;
}

TEST_F(MmcCommands, EachCommandBuildsItsRequest) {
  // Large enough for every case, including the 65536-byte write and the 23520-byte read.
  uint8_t buffer[70000] = {};
  const uint8_t params[60] = {};
  struct Case {
    const char* name;
    std::function<void()> send;
    Bytes cdb;
    uint32_t cdb_length, direction, data_length, sense_length;
  };
  bool ready;
  uint8_t first = 1, last;
  std::vector<CDC_TOC_DESC> toc;
  CDC_DISC_INFO info;
  CDC_CAPABILITIES caps;
  std::vector<CDC_WRITE_SPEED_DESC> speeds;
  SenseData sense;
  // Direction 1 marks requests sent toward the drive, and a sense length of 0 means no sense
  // buffer at all. Read cd puts the LBA big-endian in bytes 2 to 5; 10 sectors of 2352 bytes need
  // 23520, so a 2352-byte buffer cuts the count to 1. Write puts LBA 0x10000 in bytes 2 to 5 and
  // 32 blocks in bytes 7 and 8. Speed 1411 is 0x0583, and parameter length 0x123 fills bytes 7 and
  // 8.
  const Case cases[] = {
      {"inquiry", [&] { cdcInquiry(&drive, buffer); }, Cdb({0x12, 0, 0, 0, 0xFF, 0}), 6, 0, 256,
       18},
      {"test unit ready", [&] { cdcTestUnitReady(&drive, ready); }, Cdb({0}), 6, 1, 0, 18},
      {"rezero", [&] { cdcRezeroUnit(&drive); }, Cdb({0x01}), 6, 0, 0, 18},
      {"eject", [&] { cdcStartStopUnit(&drive, true); }, Cdb({0x1B, 0, 0, 0, 0x02, 0}), 6, 1, 0,
       18},
      {"load", [&] { cdcStartStopUnit(&drive, false); }, Cdb({0x1B, 0, 0, 0, 0x03, 0}), 6, 1, 0,
       18},
      {"toc", [&] { cdcReadToc(&drive, first, last, toc); },
       Cdb({0x43, 0, 0, 0, 0, 0, 1, 0, 0xC8, 0}), 10, 0, 200, 18},
      {"session", [&] { cdcReadSessionInfo(&drive, 3, buffer); },
       Cdb({0x43, 0, 1, 0, 0, 0, 3, 0, 0x20, 0}), 10, 0, 32, 18},
      {"disc info", [&] { cdcReadDiscInfo(&drive, info); },
       Cdb({0x51, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0}), 10, 0, 255, 0},
      {"capabilities", [&] { cdcReadCapabilities(&drive, caps); },
       Cdb({0x5A, 0, 0x2A, 0, 0, 0, 0, 1, 0, 0}), 10, 0, 256, 0},
      {"write speeds", [&] { cdcReadWriteSpeeds(&drive, caps, speeds); },
       Cdb({0x5A, 0, 0x2A, 0, 0, 0, 0, 1, 0, 0}), 10, 0, 256, 0},
      {"mode select", [&] { cdcModeSelect(&drive, true, false, params, 60); },
       Cdb({0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}), 10, 1, 60, 18},
      {"mode select pf sp", [&] { cdcModeSelect(&drive, true, true, buffer, 0x123); },
       Cdb({0x55, 0x11, 0, 0, 0, 0, 0, 0x01, 0x23, 0}), 10, 1, 0x123, 18},
      {"set speed", [&] { cdcSetSpeed(&drive, 0xFFFF, 1411); },
       Cdb({0xBB, 0, 0xFF, 0xFF, 0x05, 0x83}), 12, 0, 0, 0},
      {"read cd", [&] { cdcReadCd(&drive, 0x01020304, 10, buffer, 23520); },
       Cdb({0xBE, 0, 1, 2, 3, 4, 0, 0, 10, 0x10}), 12, 0, 23520, 18},
      {"read cd cut to buffer", [&] { cdcReadCd(&drive, 16, 10, buffer, 2352); },
       Cdb({0xBE, 0, 0, 0, 0, 16, 0, 0, 1, 0x10}), 12, 0, 2352, 18},
      {"write", [&] { cdcWrite10(&drive, 0x10000, 32, buffer, 65536); },
       Cdb({0x2A, 0, 0, 1, 0, 0, 0, 0, 32, 0}), 10, 1, 65536, 18},
      {"sync", [&] { cdcSyncCache(&drive); }, Cdb({0x35}), 10, 0, 0, 0},
      {"sync asking sense", [&] { cdcSyncCache(&drive, &sense); }, Cdb({0x35}), 10, 0, 0, 18},
      {"close session", [&] { cdcCloseTrackSession(&drive, false, false, true); },
       Cdb({0x5B, 0, 2}), 10, 1, 0, 18},
      {"close track immediate", [&] { cdcCloseTrackSession(&drive, true, true, false); },
       Cdb({0x5B, 1, 1}), 10, 1, 0, 18},
      {"blank", [&] { cdcBlank(&drive, false); }, Cdb({0xA1, 0x01}), 12, 1, 0, 18},
      {"blank immediate", [&] { cdcBlank(&drive, true); }, Cdb({0xA1, 0x11}), 12, 1, 0, 18},
  };
  // Only the first request of each command is checked; each one carries size stamp 52 and timeout
  // 7200.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    target->sent.clear();
    c.send();
    ASSERT_FALSE(target->sent.empty());
    const test::SentRequest& r = target->sent.front();
    EXPECT_EQ(r.size_stamp, 52u);
    EXPECT_EQ(r.timeout, 7200u);
    EXPECT_EQ(r.cdb, c.cdb);
    EXPECT_EQ(r.cdb_length, c.cdb_length);
    EXPECT_EQ(r.direction, c.direction);
    EXPECT_EQ(r.data_length, c.data_length);
    EXPECT_EQ(r.sense_length, c.sense_length);
    EXPECT_EQ(r.has_sense_buffer, c.sense_length > 0);
  }
}

TEST_F(MmcCommands, AcceptanceBySenseOrDelivery) {
  uint8_t buffer[2352];
  // Every request is delivered with status 1 and ILLEGAL REQUEST sense (key 5).
  target->answer = [](const uint8_t*) { return Answer{{}, SenseWith(0x05, 0x24), 1, true}; };
  // Refused by the drive: the sense-checking commands say false...
  EXPECT_FALSE(cdcRezeroUnit(&drive));
  EXPECT_FALSE(cdcStartStopUnit(&drive, true));
  EXPECT_FALSE(cdcReadCd(&drive, 0, 1, buffer, sizeof buffer));
  EXPECT_FALSE(cdcWrite10(&drive, 0, 1, buffer, 2048));
  EXPECT_FALSE(cdcModeSelect(&drive, true, false, buffer, 60));
  // ...the delivered-only ones true, with the sense there for a job to see.
  SenseData sense;
  EXPECT_TRUE(cdcSyncCache(&drive, &sense));
  EXPECT_TRUE(sense.Refused());
  EXPECT_TRUE(cdcCloseTrackSession(&drive, false, false, true, &sense));
  EXPECT_EQ(sense.Key(), 5);
  EXPECT_TRUE(cdcBlank(&drive, false));
  EXPECT_TRUE(cdcSetSpeed(&drive, 0xFFFF, 0xFFFF));
  // The whole sense byte 2 counts, not only the key (a filemark bit).
  target->answer = [](const uint8_t*) { return Answer{{}, SenseWith(0x80), 1, true}; };
  EXPECT_FALSE(cdcRezeroUnit(&drive));
  // Not delivered: false everywhere.
  target->answer = [](const uint8_t*) { return Answer{{}, {}, 0, false}; };
  EXPECT_FALSE(cdcSetSpeed(&drive, 0xFFFF, 0xFFFF));
  EXPECT_FALSE(cdcSyncCache(&drive));
  // A null handle and request are refused rather than executed.
  EXPECT_FALSE(cdcExecute(nullptr, nullptr));
}

TEST_F(MmcCommands, TestUnitReadyOutcomes) {
  // Each case gives the answer to TEST UNIT READY, the expected result, and the ready flag after a
  // call that starts with ready set to true.
  struct Case {
    Answer answer;
    bool result, ready;
  } cases[] = {
      {{{}, {}, 1, true}, true, true},
      {{{}, {}, 0x41, true}, true, true},  // flag bits are masked off
      {{{}, SenseWith(0x02, 0x3A), 1, true}, true, false},
      {{{}, SenseWith(0x06, 0x28), 1, true}, false, true},  // ready left as it was
      {{{}, {}, 4, true}, false, true},
      {{{}, {}, 0, false}, false, true},
  };
  for (const Case& c : cases) {
    // Answers are keyed by opcode, 0x00 for TEST UNIT READY.
    target->answers[0x00] = c.answer;
    bool ready = true;
    EXPECT_EQ(cdcTestUnitReady(&drive, ready), c.result);
    EXPECT_EQ(ready, c.ready);
  }
}

TEST_F(MmcCommands, OneTrackTocFromBothPasses) {
  // The reply has a length of 18, first and last track 1, a data track descriptor at byte 4 and
  // the lead-out (AA) descriptor at byte 12. The track address in bytes 8 to 11 depends on the MSF
  // bit in cdb[1]: LBA 0 on the first pass and 00:02:00 on the second.
  target->answer = [](const uint8_t* cdb) {
    Bytes r(200, 0);
    r[1] = 18;
    r[2] = 1;
    r[3] = 1;
    r[5] = 0x14;  // adr 1, data track
    r[6] = 1;
    if (cdb[1] == 0x02) {
      r[9] = 0;  // 00:02:00
      r[10] = 2;
      r[11] = 0;
    } else {
      r[11] = 0;  // LBA 0
    }
    r[13] = 0x14;
    r[14] = 0xAA;  // lead-out, not read
    r[16] = 0;
    r[17] = 0;
    r[18] = 0x30;
    r[19] = 0x39;
    return Answer{r, {}, cdb[1] == 0x02 ? 0x12u : 1u, true};  // underrun on the time pass
  };
  uint8_t first = 1, last = 0;
  std::vector<CDC_TOC_DESC> toc;
  ASSERT_TRUE(cdcReadToc(&drive, first, last, toc));
  ASSERT_EQ(toc.size(), 1u);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 1);
  EXPECT_EQ(toc[0].adr, 1);
  EXPECT_EQ(toc[0].control, 4);
  EXPECT_TRUE(toc[0].IsData());
  EXPECT_EQ(toc[0].track, 1);
  // start_lba comes from the first pass and start_msf from the second, which is sent with the MSF
  // bit as the second request.
  EXPECT_EQ(toc[0].start_lba, 0u);
  EXPECT_EQ(toc[0].start_msf[1], 0);
  EXPECT_EQ(toc[0].start_msf[2], 2);
  EXPECT_EQ(target->sent.size(), 2u);
  EXPECT_EQ(target->sent[1].cdb[1], 0x02);

  // Any other status is a refusal, even with data in the buffer.
  target->answer = [](const uint8_t*) { return Answer{Bytes(200, 1), {}, 4, true}; };
  EXPECT_FALSE(cdcReadToc(&drive, first, last, toc));
}

// A MODE SENSE(10) reply carrying page 2Ah after `block_descriptors` bytes.
Bytes CapabilitiesReply(uint16_t block_descriptors, uint8_t page_length, uint16_t max_write,
                        std::vector<uint16_t> descriptor_speeds, uint16_t count_field) {
  // The 8-byte header carries the block descriptor length in bytes 6 and 7, and the page starts
  // right after the descriptors. put drops every byte that would fall past the 256-byte reply, so
  // large descriptor lengths cut the page short.
  Bytes r(256, 0);
  r[6] = static_cast<uint8_t>(block_descriptors >> 8);
  r[7] = static_cast<uint8_t>(block_descriptors);
  if (8u + block_descriptors >= 256) return r;
  uint8_t* p = r.data() + 8 + block_descriptors;
  const size_t room = 256 - 8 - block_descriptors;
  auto put = [&](size_t at, uint8_t v) {
    if (at < room) p[at] = v;
  };
  put(0, 0x2A);
  put(1, page_length);
  put(2, 0x03);
  put(3, 0x05);  // CD-R writer with test write
  put(6, 0x01);
  // Maximum write speed goes in page bytes 18 and 19 and the descriptor count in 30 and 31.
  // Descriptors of 4 bytes follow from byte 32, with the speed in their last two bytes.
  put(18, static_cast<uint8_t>(max_write >> 8));
  put(19, static_cast<uint8_t>(max_write));
  put(30, static_cast<uint8_t>(count_field >> 8));
  put(31, static_cast<uint8_t>(count_field));
  for (size_t i = 0; i < descriptor_speeds.size(); ++i) {
    put(32 + 4 * i + 1, 0);
    put(32 + 4 * i + 2, static_cast<uint8_t>(descriptor_speeds[i] >> 8));
    put(32 + 4 * i + 3, static_cast<uint8_t>(descriptor_speeds[i]));
  }
  return r;
}

std::vector<std::string> Labels(const std::vector<SpeedChoice>& choices) {
  std::vector<std::string> labels;
  for (const SpeedChoice& c : choices) labels.push_back(c.label);
  return labels;
}

TEST_F(MmcCommands, CapabilitiesAndSpeedLists) {
  CDC_CAPABILITIES caps;
  std::vector<CDC_WRITE_SPEED_DESC> speeds;
  // A block descriptor of 248 bytes leaves no room for the page.
  target->answers[0x5A] = test::Reply(CapabilitiesReply(248, 0x1C, 7056, {}, 0));
  // 8 + 248 = 256 leaves no page byte at all; with 247 the page code alone lands in the last byte.
  EXPECT_FALSE(cdcReadCapabilities(&drive, caps));
  target->answers[0x5A] = test::Reply(CapabilitiesReply(247, 0x1C, 7056, {}, 0));
  EXPECT_TRUE(cdcReadCapabilities(&drive, caps));  // only the page code fits: still a page
  // Another page than 2Ah is refused.
  Bytes other = CapabilitiesReply(8, 0x1C, 7056, {}, 0);
  // Byte 16 is the page code, after the 8-byte header and 8 bytes of block descriptors.
  other[16] = 0x05;
  target->answers[0x5A] = test::Reply(other);
  EXPECT_FALSE(cdcReadCapabilities(&drive, caps));

  // 7056 KB/s without descriptors: 2X to 40X carrying 352 to 7040.
  target->answers[0x5A] = test::Reply(CapabilitiesReply(8, 0x1C, 7056, {}, 0));
  ASSERT_TRUE(cdcReadWriteSpeeds(&drive, caps, speeds));
  EXPECT_TRUE(IsWriter(caps));
  EXPECT_TRUE(caps.writes_cdr);
  EXPECT_FALSE(caps.writes_cdrw);
  EXPECT_TRUE(caps.test_write);
  EXPECT_TRUE(caps.lock_supported);
  EXPECT_EQ(caps.max_write_speed, 7056);
  auto choices = WriteSpeedChoices(caps, speeds);
  // Without descriptors the choices are even multiples of 176 KB/s up to the maximum: 7056 / 176 =
  // 40.09 gives 2X (352) to 40X (7040), 20 choices.
  ASSERT_EQ(choices.size(), 20u);
  EXPECT_EQ(choices.front().label, "2X");
  EXPECT_EQ(choices.front().value, 352);
  EXPECT_EQ(choices.back().label, "40X");
  EXPECT_EQ(choices.back().value, 7040);

  // A page length of 20 carries no descriptors even with a count there.
  target->answers[0x5A] = test::Reply(CapabilitiesReply(0, 20, 4234, {1411, 706}, 2));
  ASSERT_TRUE(cdcReadWriteSpeeds(&drive, caps, speeds));
  EXPECT_TRUE(speeds.empty());
  // 4234 / 176 = 24.05, so the generated list stops at 24X; the page ends before the descriptors
  // at byte 32, so the count of 2 is ignored.
  choices = WriteSpeedChoices(caps, speeds);
  EXPECT_EQ(Labels(choices), (std::vector<std::string>{"2X", "4X", "6X", "8X", "10X", "12X", "14X",
                                                       "16X", "18X", "20X", "22X", "24X"}));

  // Descriptors in the drive's order; 1411 is 8X (fraction cut).
  target->answers[0x5A] = test::Reply(CapabilitiesReply(0, 30 + 8, 7056, {1411, 7056}, 2));
  ASSERT_TRUE(cdcReadWriteSpeeds(&drive, caps, speeds));
  choices = WriteSpeedChoices(caps, speeds);
  EXPECT_EQ(Labels(choices), (std::vector<std::string>{"8X", "40X"}));
  EXPECT_EQ(choices[0].value, 1411);

  // A reader: no write speed, not a writer, no speeds under 2X.
  Bytes reader = CapabilitiesReply(0, 0x1C, 7056, {}, 0);
  // Clearing page byte 3 removes the write capabilities CapabilitiesReply sets, and the maximum
  // write speed then reads as 0.
  reader[8 + 3] = 0;
  target->answers[0x5A] = test::Reply(reader);
  ASSERT_TRUE(cdcReadCapabilities(&drive, caps));
  EXPECT_FALSE(IsWriter(caps));
  EXPECT_EQ(caps.max_write_speed, 0);
  caps.max_write_speed = 351;
  // 351 is below 352, the 2X value, so no choice is offered.
  EXPECT_TRUE(WriteSpeedChoices(caps, {}).empty());
}

TEST_F(MmcCommands, DiscInformationAndState) {
  Bytes reply(255, 0);
  reply[1] = 32;
  reply[2] = 0x10 | 0x04 | 0x01;  // erasable, last session incomplete, disc incomplete
  reply[3] = 1;
  reply[4] = 2;
  reply[5] = 3;
  reply[6] = 4;
  reply[8] = 0x20;
  reply[12] = 0x12;
  reply[15] = 0x78;
  reply[17] = 97;
  reply[21] = 79;
  reply[22] = 59;
  reply[23] = 74;
  target->answers[0x51] = test::Reply(reply);
  CDC_DISC_INFO info;
  // Disc status comes from the low two bits of byte 2, the last session state from bits 2 and 3,
  // and erasable from bit 4. Session count comes from byte 4 and the last session's first and last
  // tracks from bytes 5 and 6. Disc type is byte 8, and the disc id is big-endian from bytes 12 to
  // 15 (0x12000078). The lead-in MSF starts at byte 17 and the lead-out MSF at byte 21.
  ASSERT_TRUE(cdcReadDiscInfo(&drive, info));
  EXPECT_EQ(info.disc_status, 1);
  EXPECT_EQ(info.last_session_state, 1);
  EXPECT_EQ(info.erasable, 1);
  EXPECT_EQ(info.session_count, 2);
  EXPECT_EQ(info.last_session_first_track, 3);
  EXPECT_EQ(info.last_session_last_track, 4);
  EXPECT_EQ(info.disc_type, 0x20);
  EXPECT_EQ(info.disc_id, 0x12000078u);
  EXPECT_EQ(info.last_leadin_msf[0], 97);
  // MSF counts 75 frames a second and 4500 a minute: 79:59:74 is 355500 + 4425 + 74 = 359999
  // frames.
  EXPECT_EQ(MsfFrames(info.last_leadout_msf), 79u * 4500 + 59 * 75 + 74);
  DiscState state = ReadDiscState(&drive);
  EXPECT_TRUE(state.present);
  EXPECT_TRUE(state.erasable);
  EXPECT_FALSE(state.blank);

  // A zero length field is a refusal.
  target->answers[0x51] = test::Reply(Bytes(255, 0));
  EXPECT_FALSE(cdcReadDiscInfo(&drive, info));
  EXPECT_FALSE(ReadDiscState(&drive).present);

  // The query commands refuse while the layer is down.
  cdcShutdown();
  bool ready = false;
  EXPECT_FALSE(cdcTestUnitReady(&drive, ready));
  EXPECT_FALSE(cdcReadDiscInfo(&drive, info));
  uint8_t first = 1, last;
  std::vector<CDC_TOC_DESC> toc;
  EXPECT_FALSE(cdcReadToc(&drive, first, last, toc));
  CDC_CAPABILITIES caps;
  EXPECT_FALSE(cdcReadCapabilities(&drive, caps));
}

TEST(ImageFitsDisc, LeadInAllowanceAndSmallImages) {
  // From 150 sectors on, an image fits only when sectors minus 150 is below the capacity: 360148 -
  // 150 = 359998 fits, 360149 - 150 = 359999 does not.
  const uint32_t frames = 359999;
  EXPECT_FALSE(ImageFitsDisc(frames + 150, frames));  // sectors - 150 equals frames
  EXPECT_TRUE(ImageFitsDisc(frames + 149, frames));
  // Under 150 sectors: fits when the capacity covers it (no wrap-around).
  EXPECT_TRUE(ImageFitsDisc(100, 100));
  EXPECT_FALSE(ImageFitsDisc(100, 99));
  EXPECT_FALSE(ImageFitsDisc(149, 0));
  EXPECT_TRUE(ImageFitsDisc(0, 0));
}

TEST(SenseText, NamesKeyAndCode) {
  SenseData s;
  s.bytes[2] = 0x02;
  s.bytes[12] = 0x3A;
  // The text joins the key name, the ASC name where one is known, and key/ASC/ASCQ in hex; an
  // unknown ASC 99h leaves only the key name.
  EXPECT_EQ(SenseText(s), "NOT READY, MEDIUM NOT PRESENT (02/3A/00)");
  s.bytes[2] = 0x05;
  s.bytes[12] = 0x99;
  EXPECT_EQ(SenseText(s), "ILLEGAL REQUEST (05/99/00)");
}

}  // namespace
}  // namespace dravo
