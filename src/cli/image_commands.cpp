// info and dump: what an image file is and its logical sectors.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "cli/cli.h"
#include "containers/dravo_file.h"
#include "engine/errors.h"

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

int RunInfo(const std::string& path, bool json) {
  int error;
  auto file = OpenContainer(path, &error);
  if (!file) return Fail(error);
  const uint64_t size = file->file_size();
  if (json) {
    nlohmann::ordered_json j;
    j["container"] = file->KindName();
    j["data_offset"] = file->DataOffset();
    j["stride"] = file->Stride();
    j["size"] = size;
    j["sectors"] = size / kSectorSize;
    std::printf("%s\n", j.dump(2).c_str());
  } else {
    std::printf("container:   %s\n", file->KindName());
    std::printf("data offset: %llu\n", static_cast<unsigned long long>(file->DataOffset()));
    std::printf("stride:      %u\n", file->Stride());
    std::printf("size:        %llu bytes\n", static_cast<unsigned long long>(size));
    std::printf("sectors:     %llu\n", static_cast<unsigned long long>(size / kSectorSize));
  }
  return kOk;
}

bool WriteAll(int fd, const uint8_t* data, size_t n) {
  while (n > 0) {
    ssize_t put = ::write(fd, data, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    n -= static_cast<size_t>(put);
  }
  return true;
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
    if (!WriteAll(STDOUT_FILENO, buf.data(), n)) {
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
  auto* info =
      app.add_subcommand("info", "Tell what kind of image a file is and where its data lies");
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
