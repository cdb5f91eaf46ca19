// Times: the writer's clock and the six calendar bytes of a directory
// record time (ECMA-119 9.1.5, without the GMT offset byte).
#pragma once

#include <cstdint>
#include <string>

namespace dravo {

// Seconds since 1970-01-01 00:00:00 UTC.
using UnixTime = int64_t;

// The time a writer stamps on what it invents (descriptor dates, new
// folders, the default label): SOURCE_DATE_EPOCH when it holds a valid
// count of seconds, as reproducible builds expect, else the clock.
UnixTime WriterNow();

// The last second SOURCE_DATE_EPOCH may name: 9999-12-31 23:59:59 UTC, the
// last the descriptors' four-digit years can hold.
inline constexpr UnixTime kLastSourceDateEpoch = 253402300799;
// Empty when SOURCE_DATE_EPOCH is unset or a decimal count of seconds from
// 0 to kLastSourceDateEpoch; else the message that refuses it. Programs
// that write images check it before they start, as reproducible-build
// tools do, rather than fall back to the clock unnoticed.
std::string SourceDateEpochProblem();

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12, day
// 1-31).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);

// Six-byte directory-record time: years since 1900, month, day, hour,
// minute, second, all UTC calendar fields.
struct RecordTime {
  uint8_t bytes[6];
};

// Stores the UTC calendar fields of t; times before 1900 or after 2155 are
// clamped to the first or last moment the six bytes can hold.
void FileTimeToRecordTime(UnixTime t, uint8_t out[6]);
RecordTime FileTimeToRecordTime(UnixTime t);
// The exact inverse for valid fields. Fields out of range (a zeroed record,
// month 13) are clamped into range rather than rejected.
UnixTime RecordTimeToFileTime(const uint8_t in[6]);
// True when the six bytes name a moment of the calendar: month 1-12, a day
// the month has, hour 0-23, minute and second 0-59. A zeroed record (no
// time recorded) and garbage are not.
bool IsValidRecordTime(const uint8_t in[6]);

}  // namespace dravo
