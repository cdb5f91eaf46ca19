// info and dump: what an image file is, its volume and its logical sectors.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/errors.h"
#include "base/file_io.h"
#include "cli/cli.h"
#include "containers/dravo_file.h"
#include "engine/boot_preserve.h"
#include "engine/control.h"

namespace dravo::cli {

namespace {

// Opens the file read-only and in binary mode; any `Open` failure is reported as kNotAnImage, and
// success sets `*error` to kOk.
std::unique_ptr<DravoFile> OpenContainer(const std::string& path, int* error) {
  auto file = NewImageContainer(path);
  if (!file->Open(path, "rb")) {
    *error = kNotAnImage;
    return nullptr;
  }
  *error = kOk;
  return file;
}

// Names the platform byte of a boot catalog entry; any value other than the four listed gives
// "other".
const char* PlatformName(uint8_t platform) {
  switch (platform) {
    case 0x00:
      return "x86";
    case 0x01:
      return "PowerPC";
    case 0x02:
      return "Mac";
    case 0xEF:
      return "EFI";
    default:
      return "other";
  }
}

const char* EmulationName(uint8_t media) {
  static const char* const kNames[] = {"none", "1.2M floppy", "1.44M floppy", "2.88M floppy",
                                       "hard disk"};
  // Indexes kNames only for values up to 4: for example 2 gives "1.44M floppy" and 5 gives
  // "unknown".
  return iso::Emulation(media) <= 4 ? kNames[iso::Emulation(media)] : "unknown";
}

// Holds one key for each of the first nine volume text fields; `joliet_block` chooses whether the
// Joliet descriptor's texts are read or the primary ones (RunInfo asks for both).
nlohmann::ordered_json TextsJson(const DravoISOControl& c, bool joliet_block) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (size_t i = 0; i < 9; ++i) j[kVolumeTextFields[i].key] = c.VolumeTextString(joliet_block, i);
  return j;
}

// Every catalog entry and the system area of an image whose boot set-up is
// kept as it is (boot_preserve.h).
void AddBootModelJson(const BootModel& m, nlohmann::ordered_json& boot) {
  boot["summary"] = m.Summary();
  boot["catalog_bytes"] = m.catalog.size();
  boot["validation_platform"] = PlatformName(m.parsed.validation_platform);
  boot["entries"] = nlohmann::ordered_json::array();
  // Walks by index because `entry_image[i]` belongs to the catalog entry at the same index.
  for (size_t i = 0; i < m.parsed.entries.size(); ++i) {
    const iso::BootEntry& e = m.parsed.entries[i];
    nlohmann::ordered_json j;
    j["platform"] = PlatformName(e.platform);
    j["bootable"] = e.indicator == iso::kBootIndicatorBootable;
    j["emulation"] = EmulationName(e.media);
    j["load_segment"] = e.load_segment;
    j["system_type"] = e.system_type;
    j["sector_count"] = e.sector_count;
    j["load_rba"] = e.load_rba;
    if (e.extensions) j["extension_records"] = e.extensions;
    // A negative index means the entry has no preserved image, so bytes, source and patch are left
    // out.
    if (const int k = m.entry_image[i]; k >= 0) {
      const PreservedImage& img = m.images[static_cast<size_t>(k)];
      j["bytes"] = img.bytes;
      j["source"] = img.appended ? "appended partition" : BootImageSourceName(img.source);
      // Flags are joined by single spaces, for example "boot-info-table isohybrid-suitable";
      // "patch" is an empty string when none apply.
      std::string flags;
      auto add = [&flags](const char* f) { flags += (flags.empty() ? "" : " ") + std::string(f); };
      if (img.boot_info_table) add("boot-info-table");
      if (img.grub2_boot_info) add("grub2-boot-info");
      if (img.isohybrid_capable) add("isohybrid-suitable");
      j["patch"] = flags;
    }
    boot["entries"].push_back(j);
  }
  nlohmann::ordered_json area;
  std::string kinds;
  for (const std::string& k : m.SystemAreaKinds()) kinds += (kinds.empty() ? "" : " ") + k;
  area["kinds"] = kinds;
  if (m.area.mbr) {
    area["mbr"] = nlohmann::ordered_json::array();
    // MBR slots whose type and count are both zero are skipped as empty.
    for (const iso::MbrEntry& e : m.area.mbr_entries)
      if (e.type != 0 || e.count != 0)
        area["mbr"].push_back(
            {{"status", e.status}, {"type", e.type}, {"start", e.start}, {"sectors", e.count}});
  }
  if (m.area.gpt) {
    area["gpt"] = nlohmann::ordered_json::array();
    for (const iso::GptEntry& e : m.area.gpt_entries)
      area["gpt"].push_back({{"number", e.index + 1},
                             {"first", e.first},
                             {"last", e.last},
                             {"hfs_plus", e.hfs_plus}});
  }
  if (m.area.apm) area["apm_entries"] = m.area.apm_entries;
  boot["system_area"] = area;
  boot["notes"] = m.notes;
}

nlohmann::ordered_json BootJson(const DravoISOControl& c) {
  // An image without a boot catalog gives JSON null, so "boot" still appears in the report, as
  // null.
  if (c.boot_catalog_extent == kNoExtent) return nullptr;
  nlohmann::ordered_json boot;
  boot["catalog_sector"] = c.boot_catalog_sector;
  boot["image_sector"] = c.boot_image_sector;
  boot["image_bytes"] = c.boot_image_bytes;
  boot["sections"] = nlohmann::ordered_json::array();
  // Pairs `section_sectors[i]` with `section_bytes[i]`, so `section_bytes` needs at least as many
  // items.
  for (size_t i = 0; i < c.section_sectors.size(); ++i)
    boot["sections"].push_back({{"sector", c.section_sectors[i]}, {"bytes", c.section_bytes[i]}});
  if (c.boot_model) AddBootModelJson(*c.boot_model, boot);
  return boot;
}

std::string ScalarText(const nlohmann::ordered_json& value) {
  // Strings are quoted but not escaped; other values are dumped compactly, and invalid UTF-8 is
  // replaced rather than thrown on.
  if (value.is_string()) return "\"" + value.get<std::string>() + "\"";
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// YAML-like: the first field of an object after `first`, the others after
// `rest`; each item of a list is one "- " item, its fields aligned below.
void PrintText(const nlohmann::ordered_json& j, const std::string& first, const std::string& rest) {
  // `indent` starts at `first` and turns to `rest` after the first key (see the end of the loop).
  // For a list item {a:1, b:2} under rest "", the recursion gets "  - " and "    ", so it prints "
  // - a: 1" then "    b: 2"; an empty object item prints as the scalar "{}".
  const std::string* indent = &first;
  for (const auto& [key, value] : j.items()) {
    if (value.is_object()) {
      std::printf("%s%s:\n", indent->c_str(), key.c_str());
      PrintText(value, rest + "  ", rest + "  ");
    } else if (value.is_array()) {
      std::printf("%s%s:\n", indent->c_str(), key.c_str());
      for (const auto& item : value) {
        if (item.is_object() && !item.empty())
          PrintText(item, rest + "  - ", rest + "    ");
        else
          std::printf("%s  - %s\n", rest.c_str(), ScalarText(item).c_str());
      }
    } else {
      std::printf("%s%s: %s\n", indent->c_str(), key.c_str(), ScalarText(value).c_str());
    }
    indent = &rest;
  }
}

int RunInfo(const std::string& path, bool json) {
  int error;
  auto file = OpenContainer(path, &error);
  if (!file) return Fail(error);
  // Container facts come first from the raw file. `file.reset()` then closes it before the engine
  // opens the same path.
  const uint64_t size = file->file_size();
  nlohmann::ordered_json j;
  j["container"] = file->KindName();
  j["data_offset"] = file->DataOffset();
  j["stride"] = file->Stride();
  j["size"] = size;
  // Integer division: a partial sector at the end is not counted, so 3000 bytes at 2048 bytes a
  // sector gives 1.
  j["sectors"] = size / kSectorSize;
  file.reset();

  DravoISOControl& control = ProcessControl();
  if (int rc = control.OpenImage(path); rc != 0) return Fail(rc);
  // Warnings about entries the loader left out are printed before the report.
  WarnLoadCuts(control);
  j["label"] = control.volume_label;
  j["joliet"] = control.joliet == 1;
  j["rock_ridge"] = control.rock_ridge == 1;
  if (control.rock_ridge == 1) j["rock_ridge_version"] = control.rock_ridge_version;
  j["udf"] = control.udf_found;
  if (control.udf_found) j["udf_revision"] = control.udf_revision;
  j["tree"] = control.shown_tree;
  j["long_iso_names"] = control.long_iso_names == 1;
  // Only for images that have them (files of several sections, ISO 9660
  // level 3), so that the report of every other image stays as it was.
  if (control.multi_extent_files != 0) j["multi_extent_files"] = control.multi_extent_files;
  if (!control.checksum_tags.empty())
    j["md5_tags"] = {{"sectors", control.checksum_tags}, {"on_save", "removed"}};
  j["volume_space_size"] = control.volume_space_size;
  j["total_sectors"] = control.total_sectors.load();
  j["pvd_sector"] = control.pvd_sector;
  j["svd_sector"] = control.svd_sector;
  j["boot_record_sector"] = control.boot_record_sector;
  j["terminator_sector"] = control.terminator_sector;
  j["boot"] = BootJson(control);
  if (!control.boot_note.empty()) j["boot_note"] = control.boot_note;
  j["primary_text"] = TextsJson(control, false);
  j["joliet_text"] = TextsJson(control, true);
  // JSON is printed indented by 2 with the same replacement of invalid UTF-8; text goes through
  // PrintText with no leading indent.
  if (json) {
    std::printf("%s\n", j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  } else {
    PrintText(j, "", "");
  }
  return kOk;
}

int RunDump(const std::string& path, uint64_t first, uint64_t count) {
  int error;
  auto file = OpenContainer(path, &error);
  if (!file) return Fail(error);
  const uint64_t total = file->file_size() / kSectorSize;
  // Written as `count > total - first` so that first + count cannot overflow. With total 100 and
  // first 90, a count of 20 fails (20 > 10); a count of 0 passes and writes nothing.
  if (first > total || count > total - first) return Fail(kReadFailed);
  constexpr uint64_t kBatch = 64;  // 128 KiB per transfer: stays in cache, as cat does
  std::vector<uint8_t> buf(kBatch * kSectorSize);
  file->Seek(static_cast<int64_t>(first * kSectorSize), kSeekBegin);
  for (uint64_t left = count; left > 0;) {
    // Transfers up to 64 sectors at a time: a count of 100 is read as 64 and then 36.
    size_t n = static_cast<size_t>(std::min(left, kBatch) * kSectorSize);
    // A short read fails the whole dump, but whatever was already written to standard output stays
    // there.
    if (file->Read(buf.data(), n) != n) return Fail(kReadFailed);
    // Write errors are printed with errno's text and give kFailed rather than a read code.
    if (!WriteAllTo(STDOUT_FILENO, buf.data(), n)) {
      std::perror("dravoiso-cli: standard output");
      return kFailed;
    }
    left -= n / kSectorSize;
  }
  return kOk;
}

}  // namespace

// Options are kept in shared_ptr objects captured by the callbacks and the stored action, so they
// outlive this function. A subcommand's callback only sets `action`, and `main` runs it after
// parsing.
void AddImageCommands(CLI::App& app, Action& action) {
  struct InfoArgs {
    std::string path;
    bool json = false;
  };
  auto info_args = std::make_shared<InfoArgs>();
  auto* info = app.add_subcommand("info", "Tell what an image is: container, volume, boot record");
  info->add_option("IMAGE", info_args->path, "Image file")->required();
  info->add_flag("--json", info_args->json, "Print one JSON object");
  info->callback([&action, info_args] {
    action = [info_args] { return RunInfo(info_args->path, info_args->json); };
  });

  struct DumpArgs {
    std::string path;
    uint64_t first = 0;
    uint64_t count = 0;
  };
  auto dump_args = std::make_shared<DumpArgs>();
  auto* dump = app.add_subcommand("dump", "Write logical 2048-byte sectors to standard output");
  dump->add_option("IMAGE", dump_args->path, "Image file")->required();
  dump->add_option("FIRST", dump_args->first, "First logical sector")->required();
  dump->add_option("COUNT", dump_args->count, "Number of sectors")->required();
  dump->callback([&action, dump_args] {
    action = [dump_args] { return RunDump(dump_args->path, dump_args->first, dump_args->count); };
  });
}

}  // namespace dravo::cli
