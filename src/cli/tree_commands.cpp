// ls and extract: the entry tree of an image.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "base/text.h"
#include "base/times.h"
#include "cli/cli.h"
#include "cli/progress.h"
#include "cli/udf_listing.h"
#include "engine/control.h"
#include "engine/editing.h"
#include "engine/operations.h"
#include "iso/iso9660.h"
#include "iso/rock_ridge.h"
#include "search/record_listing.h"
#include "search/record_search.h"
#include "tree/directory.h"

namespace dravo::cli {

namespace {

int OpenTree(DravoISOControl& control, const std::string& image) {
  FixedAnswers answers;
  OpenJob open(answers, control, image);
  if (int rc = open.Run(); rc != kOk) return Fail(rc);
  WarnLoadCuts(control);
  return kOk;
}

int NoSuchEntry(const std::string& path) {
  std::fprintf(stderr, "ERROR: %s: no such entry in the image\n", path.c_str());
  return kFailed;
}

// What the listing shows for a record time that is no valid date.
constexpr char kNoTime[] = "?\?\?\?-?\?-?\? ?\?:?\?";  // ????-??-?? ??:??

char* Put2(char* p, unsigned v) {
  v %= 100;
  *p++ = static_cast<char>('0' + v / 10);
  *p++ = static_cast<char>('0' + v % 10);
  return p;
}

char* Put4(char* p, unsigned v) {
  p = Put2(p, v / 100);
  return Put2(p, v % 100);
}

std::string UtcTime(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm;
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// The Rock Ridge fields of an entry, as `ls --json` shows them.
void AddPosix(nlohmann::ordered_json& item, const iso::PosixAttributes& a) {
  if (a.Has(iso::kFieldPx)) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%06o", a.mode);
    item["mode"] = mode;
    item["uid"] = a.uid;
    item["gid"] = a.gid;
    item["nlink"] = a.nlink;
  }
  if (a.Has(iso::kFieldSl)) item["link_target"] = a.link_target;
  if (a.Has(iso::kFieldPn)) item["rdev"] = (uint64_t{a.dev_high} << 32) | a.dev_low;
  static const char* const kTimeNames[iso::kTimeCount] = {
      "creation_time", "mtime",           "atime",         "ctime",
      "backup_time",   "expiration_time", "effective_time"};
  for (int t = 0; t < iso::kTimeCount; ++t)
    if (a.HasTime(static_cast<iso::RockTime>(t))) item[kTimeNames[t]] = UtcTime(a.times[t]);
}

// Where the record `e` was loaded from starts in its parent's extent, given
// `previous`, that of the sibling before it loaded from one (0 for the
// first), which it then becomes; nullopt for an entry not loaded from one.
std::optional<uint64_t> NextRecordOffset(const DravoISONodeObject& e, uint64_t* previous) {
  if (e.record_offset() == DravoISONodeObject::kNoRecordOffset) return std::nullopt;
  *previous = FullRecordOffset(*previous, e.record_offset());
  return *previous;
}

// The same for `e` alone: its siblings before it are counted.
std::optional<uint64_t> RecordOffsetOf(const DravoISONodeObject& e) {
  uint64_t previous = 0;
  if (const DravoISONodeTree* dir = e.parent())
    for (const DravoISONodeObject* sibling : dir->children()) {
      if (sibling == &e) break;
      NextRecordOffset(*sibling, &previous);
    }
  return NextRecordOffset(e, &previous);
}

class Lister {
 public:
  Lister(bool json, const DravoISOControl& control) : json_(json), control_(control) {}

  // `e`, whose record starts at `record_offset` in its parent's extent
  // (nullopt for an entry not loaded from one: RecordOffsetOf).
  void Entry(DravoISONodeObject* e, const std::string& path,
             std::optional<uint64_t> record_offset) {
    ListedRecord r(path);
    r.name = e->name();
    r.directory = e->IsDirectory();
    r.size = e->data_length();
    r.start_sector = e->start_sector();
    r.record_time = e->record_time();
    r.gmt_offset = e->gmt_offset();
    r.posix = e->posix();
    Line(r, json_ ? StoredIdentifier(e, record_offset) : std::string());
  }

  // An entry as the records give it (search/record_listing.h).
  bool Record(const ListedRecord& r) {
    Line(r, json_ ? IdentifierText(r.identifier) : std::string());
    return true;
  }

  void Line(const ListedRecord& e, const std::string& iso_name) {
    const iso::PosixAttributes* posix = e.posix;
    const bool link = posix && (posix->mode & 0170000) == 0120000 && !e.directory;
    const std::string& path = e.path;
    if (json_) {
      items_.push_back(
          {{"path", path},
           {"name", e.name},
           {"iso_name", iso_name},
           {"type", e.directory ? "dir"
                    : link      ? "link"
                                : "file"},
           {"size", e.size},
           {"time", RecordTimeJson<nlohmann::ordered_json>(e.record_time, e.gmt_offset)},
           {"start_sector", e.start_sector}});
      if (posix) AddPosix(items_.back(), *posix);
      return;
    }
    // "f 1234567890 2026-12-13 01:02 /PATH", formatted by hand: this is
    // most of the cost of a long listing.
    const uint8_t* t = e.record_time;
    char head[40];
    char* p = head;
    *p++ = e.directory ? 'd' : link ? 'l' : 'f';
    *p++ = ' ';
    char digits[20];
    int nd = 0;
    for (uint64_t v = e.size; nd == 0 || v != 0; v /= 10)
      digits[nd++] = static_cast<char>('0' + v % 10);
    for (int pad = 10 - nd; pad > 0; --pad) *p++ = ' ';
    while (nd > 0) *p++ = digits[--nd];
    *p++ = ' ';
    if (IsValidRecordTime(t)) {
      p = Put4(p, t[0] + 1900u);
      *p++ = '-';
      p = Put2(p, t[1]);
      *p++ = '-';
      p = Put2(p, t[2]);
      *p++ = ' ';
      p = Put2(p, t[3]);
      *p++ = ':';
      p = Put2(p, t[4]);
    } else {
      // No date of the calendar: a marker of the same width, never digits
      // that look like one.
      std::memcpy(p, kNoTime, sizeof kNoTime - 1);
      p += sizeof kNoTime - 1;
    }
    *p++ = ' ';
    out_.append(head, static_cast<size_t>(p - head));
    AppendPrintable(out_, path);
    if (link) {
      out_ += " -> ";
      AppendPrintable(out_, posix->link_target);
    }
    out_ += '\n';
    if (out_.size() > (1 << 16)) Flush();
  }

  // Children of `dir` in stored order; with `recursive`, depth first.
  void Children(DravoISONodeTree* dir, const std::string& path, bool recursive) {
    struct Level {
      DravoISONodeTree* dir;
      size_t path_length;  // of `current` for this directory
      size_t next;
      uint64_t record_offset;  // of the last child loaded from a record
    };
    std::string current = path == "/" ? "" : path;
    std::vector<Level> stack{{dir, current.size(), 0, 0}};
    while (!stack.empty()) {
      Level& top = stack.back();
      if (top.next >= top.dir->children().size()) {
        stack.pop_back();
        continue;
      }
      DravoISONodeObject* child = top.dir->children()[top.next++];
      current.resize(top.path_length);
      current += '/';
      current += child->name();
      Entry(child, current, NextRecordOffset(*child, &top.record_offset));
      if (recursive && child->IsDirectory())
        stack.push_back({static_cast<DravoISONodeTree*>(child), current.size(), 0, 0});
    }
  }

  void Flush() {
    if (json_) {
      std::string text =
          items_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
      std::fwrite(text.data(), 1, text.size(), stdout);
      items_ = nlohmann::ordered_json::array();
      return;
    }
    std::fwrite(out_.data(), 1, out_.size(), stdout);
    out_.clear();
  }

 private:
  // A record's identifier as text: Joliet ones (UCS-2) in UTF-8.
  std::string IdentifierText(std::string_view id) const {
    return control_.tree_names_joliet ? Ucs2BeToAnsi(id) : std::string(id);
  }

  // The identifier recorded for `e` in its directory in the image ("BOOT.CAT;1"
  // for a file whose name is "boot.cat"), read from the record it was loaded
  // from, at `record_offset` in its parent's extent; for an entry the image
  // does not hold, the one the next save writes.
  std::string StoredIdentifier(DravoISONodeObject* e, std::optional<uint64_t> record_offset) {
    DravoISONodeTree* dir = e->parent();
    if (record_offset && dir && !dir->FromLocalFile() && !e->FromLocalFile())
      if (std::optional<std::string> id = ReadIdentifier(dir->start_sector(), *record_offset))
        return IdentifierText(*id);
    return e->iso_name();
  }

  // The identifier of the record at `offset` in the extent from
  // `dir_start`; the sectors are read a chunk at a time and kept.
  std::optional<std::string> ReadIdentifier(uint32_t dir_start, uint64_t offset) {
    constexpr uint32_t kChunk = 16;
    const uint64_t sector = dir_start + offset / iso::kSectorBytes;
    if (sector > UINT32_MAX) return std::nullopt;
    if (!chunk_read_ || sector < chunk_start_ ||
        sector >= chunk_start_ + chunk_.size() / iso::kSectorBytes) {
      chunk_read_ = true;
      chunk_start_ = sector;
      DravoISOControl& control = const_cast<DravoISOControl&>(control_);
      const uint32_t first = static_cast<uint32_t>(sector);
      // A chunk past the image's end is read a sector alone.
      if (control.ReadSectorsToBuffer(first, kChunk, chunk_) != kOk &&
          control.ReadSectorsToBuffer(first, 1, chunk_) != kOk)
        chunk_.clear();
      chunk_.resize(chunk_.size() / iso::kSectorBytes * iso::kSectorBytes);
    }
    const size_t at = static_cast<size_t>((sector - chunk_start_) * iso::kSectorBytes +
                                          offset % iso::kSectorBytes);
    if (at >= chunk_.size()) return std::nullopt;
    const uint8_t* r = chunk_.data() + at;
    // Within its sector, as the loader took it.
    const size_t left = iso::kSectorBytes - offset % iso::kSectorBytes;
    if (left < iso::kDrMinLength || r[iso::kDrLength] < iso::kDrMinLength ||
        r[iso::kDrLength] > left || iso::kDrId + r[iso::kDrIdLength] > r[iso::kDrLength])
      return std::nullopt;
    return std::string(reinterpret_cast<const char*>(r + iso::kDrId), r[iso::kDrIdLength]);
  }

  bool json_;
  const DravoISOControl& control_;
  // The directory sectors read last, from `chunk_start_`.
  bool chunk_read_ = false;
  uint64_t chunk_start_ = 0;
  std::vector<uint8_t> chunk_;
  std::string out_;
  nlohmann::ordered_json items_ = nlohmann::ordered_json::array();
};

// Listing the whole image reads its directory records as they lie
// (search/record_listing.h) instead of loading its tree, when the tree
// loader would take them as they are (DRAVOISO_LS_WALK: RecordWalkSetting).

// ls without the tree; nullopt when the tree must be loaded (`why` says
// why), else the exit status. The records are checked whole first, so
// that nothing is printed of a listing the tree then gives.
std::optional<int> LsRecordsOnly(const std::string& image, const std::string& path, bool recursive,
                                 bool json, std::string* why) {
  if (path != "/") {
    *why = "a path other than /";
    return std::nullopt;
  }
  DravoISOControl& control = ProcessControl();
  if (control.OpenImage(image, ImageLock::kNone, OpenTree::kSkip) != kOk) {
    *why = "the image did not open";
    return std::nullopt;
  }
  uint64_t files = 0;
  if (const char* refused =
          CheckRecords(control, control.tree_record.data(), control.tree_names_joliet, &files)) {
    *why = refused;
    return std::nullopt;
  }
  // An image whose UDF holds more files shows its UDF tree.
  if (control.UdfShowsMoreFiles(files)) {
    *why = "an image whose UDF tree is shown";
    return std::nullopt;
  }
  Lister lister(json, control);
  const char* stopped =
      ListRecords(control, control.tree_record.data(), control.tree_names_joliet, recursive,
                  [&lister](const ListedRecord& r) { return lister.Record(r); });
  if (stopped == nullptr) {
    lister.Flush();
    return kOk;
  }
  *why = stopped;
  // A JSON array is printed whole at the end: nothing is out yet.
  if (json) return std::nullopt;
  lister.Flush();
  std::fprintf(stderr, "ERROR: %s: %s\n", image.c_str(), stopped);
  return kFailed;
}

int RunLs(const std::string& image, const std::string& path, bool recursive, bool json, bool udf) {
  // The UDF file system alone is listed as its walk reads it, without a
  // tree (a UDF volume without ISO 9660 included); the other commands read
  // it into the tree.
  if (udf) return RunUdfLs(image, path, recursive, json);
  const RecordWalk walk = RecordWalkSetting("DRAVOISO_LS_WALK");
  if (walk != RecordWalk::kTree) {
    std::string why;
    if (std::optional<int> rc = LsRecordsOnly(image, path, recursive, json, &why)) return *rc;
    if (walk == RecordWalk::kRecords) {
      std::fprintf(stderr, "ERROR: the listing needs the image's tree: %s\n", why.c_str());
      return kFailed;
    }
  }
  DravoISOControl& control = ProcessControl();
  if (int rc = OpenTree(control, image); rc != kOk) return rc;
  DravoISONodeObject* entry = FindEntry(*control.root, path);
  if (entry == nullptr) return NoSuchEntry(path);
  Lister lister(json, control);
  if (entry->IsDirectory())
    lister.Children(static_cast<DravoISONodeTree*>(entry), EntryPath(*entry), recursive);
  else
    lister.Entry(entry, EntryPath(*entry), RecordOffsetOf(*entry));
  lister.Flush();
  return kOk;
}

int RunExtract(const std::string& image, const std::vector<std::string>& paths,
               const std::string& dest, ExistingFiles existing,
               const ImageContext::PosixRestore& restore) {
  DravoISOControl& control = ProcessControl();
  if (int rc = OpenTree(control, image); rc != kOk) return rc;
  control.posix_restore = restore;
  std::vector<DravoISONodeObject*> entries;
  if (paths.empty()) entries.push_back(control.root.get());
  for (const std::string& p : paths) {
    DravoISONodeObject* e = FindEntry(*control.root, p);
    if (e == nullptr) return NoSuchEntry(p);
    entries.push_back(e);
  }
  std::error_code ec;
  std::filesystem::create_directories(dest, ec);

  FixedAnswers answers;  // a refused entry is listed, the others extracted
  ExtractJob job(answers, entries, dest, existing);
  // Refused entries are printed after the job, each on its own line.
  TerminalProgress progress(job, TerminalProgress::Style::kEntry, "not extracted: ");
  {
    InterruptCancels interrupt(job.cancel_requested);
    job.Run();
  }
  progress.Finish();
  if (job.cancelled()) {
    std::fprintf(stderr, "Cancelled\n");
    return 130;
  }
  if (job.result_code == kOk) return kOk;
  // The refused entries were each named above; the code's text closes.
  const bool refused = !job.entry_errors().empty();
  if (refused) ClearFailureDetail();
  return Fail(refused ? kFailed : job.result_code);
}

}  // namespace

std::string RecordTimeIso8601(const DravoISONodeObject& e) {
  return RecordTimeIso8601(e.record_time(), e.gmt_offset());
}

std::string RecordTimeIso8601(const uint8_t t[6], int8_t gmt_offset) {
  if (!IsValidRecordTime(t)) return std::string();
  const int offset = gmt_offset >= -48 && gmt_offset <= 52 ? gmt_offset * 15 : 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t[0] + 1900, t[1],
                t[2], t[3], t[4], t[5], offset < 0 ? '-' : '+', std::abs(offset) / 60,
                std::abs(offset) % 60);
  return buf;
}

RecordWalk RecordWalkSetting(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr) return RecordWalk::kAny;
  if (std::strcmp(value, "records") == 0) return RecordWalk::kRecords;
  if (std::strcmp(value, "tree") == 0) return RecordWalk::kTree;
  return RecordWalk::kAny;
}

void WarnLoadCuts(const DravoISOControl& control) {
  for (const std::string& line : control.LoadCutLines()) {
    std::string text;
    AppendPrintable(text, line);
    std::fprintf(stderr, "WARNING: %s\n", text.c_str());
  }
}

CLI::Option* AddFsOption(CLI::App* command, std::string* fs) {
  return command->add_option("--fs", *fs, kFsHelp)
      ->check(CLI::IsMember({"auto", "udf", "iso", "joliet"}));
}

TreeSource TreeSourceOf(const std::string& fs) {
  if (fs == "udf") return TreeSource::kUdf;
  if (fs == "iso") return TreeSource::kIso;
  if (fs == "joliet") return TreeSource::kJoliet;
  return TreeSource::kAuto;
}

void AddTreeCommands(CLI::App& app, Action& action) {
  struct LsArgs {
    std::string image;
    std::string path = "/";
    bool recursive = false;
    bool json = false;
    std::string fs = "auto";
  };
  auto ls_args = std::make_shared<LsArgs>();
  auto* ls = app.add_subcommand("ls", "List the entries of an image");
  ls->add_option("IMAGE", ls_args->image, "Image file")->required();
  ls->add_option("PATH", ls_args->path, "Directory or file inside the image (default /)");
  ls->add_flag("-R,--recursive", ls_args->recursive, "List subdirectories too, depth first");
  ls->add_flag("--json", ls_args->json, "Print a JSON array");
  AddFsOption(ls, &ls_args->fs);
  ls->callback([&action, ls_args] {
    action = [ls_args] {
      ProcessControl().tree_source = TreeSourceOf(ls_args->fs);
      return RunLs(ls_args->image, ls_args->path, ls_args->recursive, ls_args->json,
                   ls_args->fs == "udf");
    };
  });

  struct ExtractArgs {
    std::string image;
    std::vector<std::string> paths;
    std::string dest;
    bool overwrite = false;
    bool skip_existing = false;
    ImageContext::PosixRestore restore;
    std::string fs = "auto";
  };
  auto x_args = std::make_shared<ExtractArgs>();
  auto* x = app.add_subcommand("extract", "Extract entries (all of them without PATH) to a folder");
  x->add_option("IMAGE", x_args->image, "Image file")->required();
  x->add_option("PATH", x_args->paths, "Entries inside the image");
  x->add_option("-o,--output", x_args->dest, "Destination folder")->required();
  auto* overwrite = x->add_flag("--overwrite", x_args->overwrite, "Replace existing files");
  x->add_flag("--skip-existing", x_args->skip_existing,
              "Leave existing files as they are and extract the rest (by default each is "
              "reported as not extracted and the exit code is 1)")
      ->excludes(overwrite);
  x->add_flag("--same-permissions", x_args->restore.same_permissions,
              "Restore set-user-id, set-group-id and sticky bits (Rock Ridge)");
  x->add_flag("--same-owner", x_args->restore.same_owner,
              "Restore owners (Rock Ridge; when running as root)");
  x->add_flag("--devices", x_args->restore.devices,
              "Create device files (Rock Ridge; when running as root)");
  AddFsOption(x, &x_args->fs);
  x->callback([&action, x_args] {
    action = [x_args] {
      ProcessControl().tree_source = TreeSourceOf(x_args->fs);
      const ExistingFiles existing = x_args->overwrite       ? ExistingFiles::kReplace
                                     : x_args->skip_existing ? ExistingFiles::kSkip
                                                             : ExistingFiles::kRefuse;
      return RunExtract(x_args->image, x_args->paths, x_args->dest, existing, x_args->restore);
    };
  });
}

}  // namespace dravo::cli
