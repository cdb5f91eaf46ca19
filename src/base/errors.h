// The engine's error codes. Every engine operation, drive job and converter
// reports one of these by value; 0 is success.
#pragma once

#include <string>

#include "base/failure_detail.h"

namespace dravo {

enum ErrorCode : int {
  kOk = 0,
  kFailed = 1,
  kNotAnImage = 2,
  kSizeNotAligned = 3,
  kImageTooSmall = 4,
  kReadFailed = 5,
  kNoPrimaryVolume = 6,
  kNoSupplementaryVolume = 7,
  kNoTerminator = 8,
  kCantOpenFile = 9,
  kNoImageOpen = 10,
  kInvalidDirectory = 11,
  kInvalidFileEntry = 12,
  kCantLoadFile = 13,
  kFileTooLarge = 14,
  kAlreadyExists = 15,
  kNoSpace = 16,
  kNoBootVolume = 17,
  kBootRecordMisplaced = 18,
  kInvalidBootCatalog = 19,
  kInvalidBootImage = 20,
  kBootExportFailed = 21,
  kEmptyName = 22,
  kNoDiskSpace = 24,
  kExtentStillReferenced = 25,
  kNoPrimaryInBin = 26,
  kFloppyOutputFailed = 28,
  kNoDisc = 29,
  kWriteFailed = 31,
  // Another program holds the image for writing (or reads the image that
  // would be written in place).
  kImageInUse = 32,
  // A whole-file output names the file it would be made from.
  kOutputIsInput = 33,
  // The save would lose the image's UDF file system.
  kUdfNotWritten = 34,
};

// The message shown for a code; empty for codes without one.
std::string ErrorText(int code);
// A text for every code the programs can report: ErrorText where the code
// has one, else a short description of what the code means.
std::string ErrorDescription(int code);

}  // namespace dravo
