/*
 * Supplies the writer's timestamp and converts between Unix seconds and six-byte directory-record
 * times. WriterNow and SourceDateEpochProblem share one parser of SOURCE_DATE_EPOCH, so the value
 * the problem check refuses is exactly one that WriterNow replaces with the clock. Record times go
 * through day counts: DaysFromCivil and CivilFromDays map dates to days since 1970-01-01, and
 * DaysInMonth bounds the day field when bytes are read back.
 */
#include "base/times.h"

#include <cstdlib>
#include <ctime>

namespace dravo {

namespace {

// SOURCE_DATE_EPOCH's value; false when it is unset or not valid.
bool SourceDateEpoch(const char* text, UnixTime* out) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  UnixTime value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    // The check after every digit keeps value at most kLastSourceDateEpoch before the next
    // multiply, so value * 10 + 9 cannot overflow. Leading zeros are accepted: "007" gives 7.
    if (value > kLastSourceDateEpoch) return false;
  }
  *out = value;
  return true;
}

}  // namespace

UnixTime WriterNow() {
  UnixTime t = 0;
  if (SourceDateEpoch(std::getenv("SOURCE_DATE_EPOCH"), &t)) return t;
  return static_cast<UnixTime>(std::time(nullptr));
}

std::string SourceDateEpochProblem() {
  const char* text = std::getenv("SOURCE_DATE_EPOCH");
  UnixTime t = 0;
  if (text == nullptr || SourceDateEpoch(text, &t)) return std::string();
  return "SOURCE_DATE_EPOCH must be a whole number of seconds from 0 to " +
         std::to_string(kLastSourceDateEpoch) + " (9999-12-31 23:59:59 UTC), not \"" + text + "\"";
}

// H. Hinnant's method.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is taken to start in March, so the leap day falls at its end. Trace of 1970-01-01: y
  // 1969, era 4, yoe 369, doy 306, doe 135080; 4 * 146097 + 135080 - 719468 gives 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

namespace {

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

unsigned DaysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

}  // namespace

void FileTimeToRecordTime(UnixTime t, uint8_t out[6]) {
  const UnixTime first = DaysFromCivil(1900, 1, 1) * 86400;
  const UnixTime last = DaysFromCivil(2155, 12, 31) * 86400 + 86399;
  if (t < first) t = first;
  if (t > last) t = last;
  // Floor division keeps secs in 0..86399 for times before 1970: t = -1 gives days -1 and secs
  // 86399, that is 1969-12-31 23:59:59.
  int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
  int64_t secs = t - days * 86400;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  out[0] = static_cast<uint8_t>(y - 1900);
  out[1] = static_cast<uint8_t>(m);
  out[2] = static_cast<uint8_t>(d);
  out[3] = static_cast<uint8_t>(secs / 3600);
  out[4] = static_cast<uint8_t>(secs / 60 % 60);
  out[5] = static_cast<uint8_t>(secs % 60);
}

RecordTime FileTimeToRecordTime(UnixTime t) {
  RecordTime r;
  FileTimeToRecordTime(t, r.bytes);
  return r;
}

UnixTime RecordTimeToFileTime(const uint8_t in[6]) {
  int64_t y = 1900 + in[0];
  // The month is clamped first, so the day can then be clamped to that month's length; a zeroed
  // record reads as 1900-01-01 00:00:00.
  unsigned m = in[1] < 1 ? 1 : (in[1] > 12 ? 12 : in[1]);
  unsigned dim = DaysInMonth(y, m);
  unsigned d = in[2] < 1 ? 1 : (in[2] > dim ? dim : in[2]);
  unsigned hh = in[3] > 23 ? 23 : in[3];
  unsigned mm = in[4] > 59 ? 59 : in[4];
  unsigned ss = in[5] > 59 ? 59 : in[5];
  return DaysFromCivil(y, m, d) * 86400 + hh * 3600 + mm * 60 + ss;
}

bool IsValidRecordTime(const uint8_t in[6]) {
  // The month range is tested before DaysInMonth, so its kDays[m - 1] is only reached with a month
  // of 1 to 12.
  return in[1] >= 1 && in[1] <= 12 && in[2] >= 1 && in[2] <= DaysInMonth(1900 + in[0], in[1]) &&
         in[3] <= 23 && in[4] <= 59 && in[5] <= 59;
}

}  // namespace dravo
