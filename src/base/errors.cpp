/*
 * Turns the engine's error codes into the texts users see. ErrorText holds the fixed messages and
 * returns an empty string for any code it lacks. ErrorDescription asks ErrorText first, and only
 * when that string is empty does it use its own table, then a generic "Error N".
 */
#include "base/errors.h"

namespace dravo {

// The program's own texts, worded and spelled as it always has ("is succeed",
// "volumn", "No enough", "has already been existed"); keep them as they stand.
std::string ErrorText(int code) {
  switch (code) {
    case 0:
      return "ISO action is succeed";
    case 1:
      return "ISO action is Failed";
    case 2:
      return "Can't find the file or file isn't CD image file!";
    case 3:
      return "The ISO file size doesn't align with 2048";
    case 4:
      return "The ISO file size must be large 32K";
    case 5:
      return "Fail to read the ISO file";
    case 6:
      return "Missing primary volumn in the ISO file";
    case 7:
      return "Missing supplement volumn in the ISO file";
    case 8:
      return "Missing terminate volumn in the ISO file";
    case 9:
      return "Can't open file";
    case 10:
      return "No file has been opened!";
    case 11:
      return "Found an invalid directory in the ISO file!";
    case 12:
      return "Found an invalid file entry in the ISO file!";
    case 13:
      return "Can't load the specified file";
    case 14:
      return "Added file is too large";
    case 15:
      return "Added file has already been existed";
    case 16:
      return "No enough space to add file or directory!";
    case 17:
      return "Not found bootable volume!";
    case 20:
      return "Invalid boot image file!";
    case 24:
      return "No enough disk space!";
    case 29:
      return "No disk in driver";
    case 31:
      return "Can't write CD image file!";
    case 32:
      return "The image is in use by another program";
    case 33:
      return "The output file is the source file";
    case 34:
      return "The image has a UDF file system, which this version cannot write";
    // Codes 18, 19, 21, 22, 25, 26 and 28, and every unlisted value, end here. The empty string is
    // what tells ErrorDescription to look further.
    default:
      return std::string();
  }
}

std::string ErrorDescription(int code) {
  std::string text = ErrorText(code);
  // A code that ErrorText already answers never reaches the switch below, so giving ErrorText one
  // of these cases makes the case here unreachable.
  if (!text.empty()) return text;
  switch (code) {
    case 18:
      return "The boot record is not at sector 17";
    case 19:
      return "Invalid boot record or boot catalog";
    case 21:
      return "Can't create the boot image file";
    case 22:
      return "An entry has an empty name";
    case 25:
      return "The extent is still in use";
    case 26:
      return "No primary volume descriptor in the BIN file";
    case 28:
      return "Can't create the boot image file from the floppy";
    default:
      // Unassigned codes such as 23, 27 or 30, and negative ones, come out as "Error 23" or "Error
      // -1".
      return "Error " + std::to_string(code);
  }
}

}  // namespace dravo
