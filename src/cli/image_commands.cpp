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
#include "engine/control.h"

namespace dravo::cli {

namespace {

std::unique_ptr<DravoFile> OpenContainer(const std::string& path, int* error) {
  auto file = NewImageContainer(path);
  if (!file->Open(path, "rb")) {
    *error = kNotAnImage;
    return nullptr;
  }
  *error = kOk;
  return file;
}

nlohmann::ordered_json TextsJson(const DravoISOControl& c, bool joliet_block) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (size_t i = 0; i < 9; ++i) j[kVolumeTextFields[i].key] = c.VolumeTextString(joliet_block, i);
  return j;
}

nlohmann::ordered_json BootJson(const DravoISOControl& c) {
  if (c.boot_catalog_extent == kNoExtent) return nullptr;
  nlohmann::ordered_json boot;
  boot["catalog_sector"] = c.boot_catalog_sector;
  boot["image_sector"] = c.boot_image_sector;
  boot["image_bytes"] = c.boot_image_bytes;
  boot["sections"] = nlohmann::ordered_json::array();
  for (size_t i = 0; i < c.section_sectors.size(); ++i)
    boot["sections"].push_back({{"sector", c.section_sectors[i]}, {"bytes", c.section_bytes[i]}});
  return boot;
}

void PrintText(const nlohmann::ordered_json& j, const std::string& indent) {
  for (const auto& [key, value] : j.items()) {
    if (value.is_object()) {
      std::printf("%s%s:\n", indent.c_str(), key.c_str());
      PrintText(value, indent + "  ");
    } else if (value.is_array()) {
      std::printf("%s%s:\n", indent.c_str(), key.c_str());
      for (const auto& item : value) PrintText(item, indent + "  - ");
    } else if (value.is_string()) {
      std::printf("%s%s: \"%s\"\n", indent.c_str(), key.c_str(), value.get<std::string>().c_str());
    } else {
      std::printf("%s%s: %s\n", indent.c_str(), key.c_str(),
                  value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    }
  }
}

int RunInfo(const std::string& path, bool json) {
  int error;
  auto file = OpenContainer(path, &error);
  if (!file) return Fail(error);
  const uint64_t size = file->file_size();
  nlohmann::ordered_json j;
  j["container"] = file->KindName();
  j["data_offset"] = file->DataOffset();
  j["stride"] = file->Stride();
  j["size"] = size;
  j["sectors"] = size / kSectorSize;
  file.reset();

  DravoISOControl& control = ProcessControl();
  if (int rc = control.OpenImage(path); rc != 0) return Fail(rc);
  WarnLoadCuts(control);
  j["label"] = control.volume_label;
  j["joliet"] = control.joliet == 1;
  j["long_iso_names"] = control.long_iso_names == 1;
  // Only for images that have them (files of several sections, ISO 9660
  // level 3), so that the report of every other image stays as it was.
  if (control.multi_extent_files != 0) j["multi_extent_files"] = control.multi_extent_files;
  j["volume_space_size"] = control.volume_space_size;
  j["total_sectors"] = control.total_sectors.load();
  j["pvd_sector"] = control.pvd_sector;
  j["svd_sector"] = control.svd_sector;
  j["boot_record_sector"] = control.boot_record_sector;
  j["terminator_sector"] = control.terminator_sector;
  j["boot"] = BootJson(control);
  j["primary_text"] = TextsJson(control, false);
  j["joliet_text"] = TextsJson(control, true);
  if (json) {
    std::printf("%s\n", j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  } else {
    PrintText(j, "");
  }
  return kOk;
}

int RunDump(const std::string& path, uint64_t first, uint64_t count) {
  int error;
  auto file = OpenContainer(path, &error);
  if (!file) return Fail(error);
  const uint64_t total = file->file_size() / kSectorSize;
  if (first > total || count > total - first) return Fail(kReadFailed);
  constexpr uint64_t kBatch = 64;  // 128 KiB per transfer: stays in cache, as cat does
  std::vector<uint8_t> buf(kBatch * kSectorSize);
  file->Seek(static_cast<int64_t>(first * kSectorSize), kSeekBegin);
  for (uint64_t left = count; left > 0;) {
    size_t n = static_cast<size_t>(std::min(left, kBatch) * kSectorSize);
    if (file->Read(buf.data(), n) != n) return Fail(kReadFailed);
    if (!WriteAllTo(STDOUT_FILENO, buf.data(), n)) {
      std::perror("dravoiso-cli: standard output");
      return kFailed;
    }
    left -= n / kSectorSize;
  }
  return kOk;
}

}  // namespace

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
