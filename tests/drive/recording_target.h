// A SCSI target for tests: records every request it is sent and answers
// with a reply, sense bytes and a status chosen per operation code.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "drive/drive_layer.h"

namespace dravo::test {

struct SentRequest {
  uint32_t size_stamp, timeout, direction, data_length, sense_length, cdb_length;
  std::vector<uint8_t> cdb;   // all 16 bytes
  std::vector<uint8_t> data;  // what was sent to the drive
  bool has_sense_buffer;
};

struct Answer {
  std::vector<uint8_t> reply;  // copied into the data buffer
  std::vector<uint8_t> sense;  // copied into the sense buffer
  uint32_t status = 1;
  bool delivered = true;
};

class RecordingTarget : public ScsiTarget {
 public:
  bool Execute(CDC_SCSI_REQUEST& r) override {
    SentRequest s{r.size_stamp,
                  r.timeout,
                  r.direction,
                  r.data_length,
                  r.sense_length,
                  r.cdb_length,
                  std::vector<uint8_t>(r.cdb, r.cdb + 16),
                  {},
                  r.sense_buffer != nullptr};
    if (r.direction == 1 && r.data_buffer)
      s.data.assign(static_cast<uint8_t*>(r.data_buffer),
                    static_cast<uint8_t*>(r.data_buffer) + r.data_length);
    sent.push_back(s);
    Answer a;
    if (answer)
      a = answer(r.cdb);
    else if (auto it = answers.find(r.cdb[0]); it != answers.end())
      a = it->second;
    if (!a.delivered) return false;
    if (r.direction == 0 && r.data_buffer && !a.reply.empty())
      std::memcpy(r.data_buffer, a.reply.data(), std::min<size_t>(a.reply.size(), r.data_length));
    if (r.sense_buffer && !a.sense.empty())
      std::memcpy(r.sense_buffer, a.sense.data(), std::min<size_t>(a.sense.size(), r.sense_length));
    r.status = a.status;
    return true;
  }
  std::vector<SentRequest> sent;
  std::map<uint8_t, Answer> answers;                 // by operation code
  std::function<Answer(const uint8_t* cdb)> answer;  // overrides `answers`
};

// A route-3 drive record for a target (the layer must be initialized for
// the commands that check it).
inline CDC_HANDLE1 TargetHandle(std::shared_ptr<ScsiTarget> target) {
  CDC_HANDLE1 h;
  h.route = kRouteTarget;
  h.target = std::move(target);
  return h;
}

inline Answer Reply(std::vector<uint8_t> bytes) {
  Answer a;
  a.reply = std::move(bytes);
  return a;
}

inline std::vector<uint8_t> SenseWith(uint8_t key, uint8_t asc = 0, uint8_t ascq = 0) {
  std::vector<uint8_t> s(18, 0);
  s[0] = 0x70;
  s[2] = key;
  s[7] = 10;
  s[12] = asc;
  s[13] = ascq;
  return s;
}

}  // namespace dravo::test
