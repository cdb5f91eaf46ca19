/*
 * Lists the UDF tree of an image for the ls command by reading the volume's records through a
 * sector callback, without loading an editable tree. RunUdfLs opens the image in its container, or
 * as a plain file when no container accepts it, and gives ReadVolume and WalkTree a reader of
 * udf::kBlockBytes-sized blocks. The walk's visit callback filters each entry against the
 * requested path and hands matches to print. In JSON mode print adds an object to a list that is
 * written at the end; otherwise it adds a text line to a buffer flushed every 64 KiB. Skipped
 * entries are reported on stderr as warnings after a successful walk.
 */
#include "cli/udf_listing.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/errors.h"
#include "cli/cli.h"
#include "cli/progress.h"
#include "containers/dravo_file.h"
#include "udf/files.h"

namespace dravo::cli {

namespace {

// Each field is reduced modulo its printed width, so no value overflows the 64-byte buffer or
// widens a column. The ISO form adds seconds and a signed offset; a missing zone prints +00:00,
// and zone_minutes -330 prints -05:30.
std::string TimeText(const udf::Timestamp& t, bool iso8601) {
  char buf[64];
  if (!iso8601) {
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u", t.year % 10000, t.month % 100,
                  t.day % 100, t.hour % 100, t.minute % 100);
    return buf;
  }
  const int zone = t.zone_minutes.value_or(0);
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02u%c%02d:%02d", t.year % 10000,
                t.month % 100, t.day % 100, t.hour % 100, t.minute % 100, t.second % 100,
                zone < 0 ? '-' : '+', std::abs(zone) / 60, std::abs(zone) % 60);
  return buf;
}

// Returns everything after the last slash; with no slash, npos + 1 wraps to 0 and the whole path
// is returned.
std::string NameOf(const std::string& path) {
  return path.substr(path.find_last_of('/') + 1);
}

}  // namespace

int RunUdfLs(const std::string& image, const std::string& path, bool recursive, bool json) {
  // A UDF volume without ISO 9660 is in no container: its sectors are the
  // file's.
  std::unique_ptr<DravoFile> file = NewImageContainer(image);
  // A container refuses an image without an ISO 9660 primary descriptor, and the file is then
  // reopened plain.
  if (!file->Open(image, "rb")) {
    file = std::make_unique<DravoFile>();
    if (!file->Open(image, "rb")) return Fail(kNotAnImage);
  }
  file->Seek(0, kSeekEnd);
  // The size comes from the container's logical end, so a virtual system area counts toward the
  // sector count; a partial last block is dropped.
  const uint64_t sectors = static_cast<uint64_t>(file->Tell()) / udf::kBlockBytes;
  // Captures file by reference, so the reader is usable only while this function runs; a short
  // read returns false.
  const udf::SectorReader read = [&file](uint32_t sector, uint8_t* out) {
    file->Seek(static_cast<int64_t>(uint64_t{sector} * udf::kBlockBytes), kSeekBegin);
    return file->Read(out, udf::kBlockBytes) == udf::kBlockBytes;
  };
  // What is listed: the entry `path` names when it is a file, else what is
  // below it (one level, or all with `recursive`). Entries are printed as
  // the walk reads them, parents before their children.
  std::string base = path;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // Trailing slashes are trimmed first, so "/a//" becomes "/a", and "/" or "//" becomes empty,
  // which means the root and counts as found at once.
  if (base == "/") base.clear();
  bool found = base.empty();
  bool base_is_file = false;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  std::string out;
  auto print = [&](const std::string& entry_path, const udf::FileEntry& e) {
    // Directories always show size 0, whatever their record holds.
    const uint64_t size = e.IsDirectory() ? 0 : e.size;
    if (json) {
      char mode[16];
      std::snprintf(mode, sizeof mode, "%o", e.mode);
      list.push_back({{"path", entry_path},
                      {"name", NameOf(entry_path)},
                      {"type", e.IsDirectory() ? "dir" : "file"},
                      {"size", size},
                      {"time", TimeText(e.modification, true)},
                      {"mode", mode},
                      {"uid", e.uid},
                      {"gid", e.gid},
                      {"nlink", e.links}});
      return;
    }
    char head[48];
    std::snprintf(head, sizeof head, "%c %10llu %s ", e.IsDirectory() ? 'd' : 'f',
                  static_cast<unsigned long long>(size), TimeText(e.modification, false).c_str());
    out += head;
    AppendPrintable(out, entry_path);
    out += '\n';
    if (out.size() >= 1 << 16) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  };
  // For the root, below is "/" and matches every absolute entry path; for "/a" it is "/a/", so
  // "/ab" does not match.
  const std::string below = base + "/";
  auto visit = [&](const std::string& entry_path, const udf::FileEntry& e) {
    if (base_is_file) return true;  // nothing is below a file
    // A directory base is never printed itself; a file base is printed alone, and base_is_file
    // then stops all further printing.
    if (!base.empty() && entry_path == base) {
      found = true;
      if (!e.IsDirectory()) {
        base_is_file = true;
        print(entry_path, e);
      }
      return true;
    }
    if (entry_path.compare(0, below.size(), below) != 0) return true;
    // Without recursion only direct children pass: with below "/a/", "/a/b" is printed and
    // "/a/b/c" is not.
    if (!recursive && entry_path.find('/', below.size()) != std::string::npos) return true;
    print(entry_path, e);
    return true;
  };
  udf::Volume volume;
  std::vector<std::string> skipped;
  udf::Result r = udf::ReadVolume(read, sectors, &volume);
  if (r.ok()) r = udf::WalkTree(volume, read, visit, &skipped);
  if (!r.ok()) {
    std::fprintf(stderr, "ERROR: %s: no readable UDF file system: %s\n", image.c_str(),
                 r.reason.c_str());
    return kFailed;
  }
  for (const std::string& line : skipped) {
    std::string text;
    AppendPrintable(text, line);
    std::fprintf(stderr, "WARNING: left out: %s\n", text.c_str());
  }
  if (!found) {
    std::fprintf(stderr, "ERROR: %s: no such entry in the image\n", path.c_str());
    return kFailed;
  }
  // Invalid UTF-8 in names is replaced rather than throwing during dump.
  if (json) out = list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return kOk;
}

}  // namespace dravo::cli
