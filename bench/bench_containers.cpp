// Read throughput of the containers over a warm (page-cached) file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "containers/bin_file.h"
#include "containers/cif_file.h"
#include "containers/iso_file.h"
#include "iso/raw_sector.h"

namespace {

constexpr uint32_t kSectors = 32768;  // 64 MiB of user data

// Writes an image of kSectors sectors at `stride`, user data `lead` bytes
// into each slot, with a primary descriptor and a terminator at 16 and 17.
std::string MakeImage(const char* ext, uint32_t stride, uint32_t lead) {
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp ? tmp : "/tmp") + "/dravo-bench." + ext;
  FILE* f = std::fopen(path.c_str(), "wb");
  std::vector<uint8_t> slot(stride, 0);
  for (uint32_t s = 0; s < kSectors; ++s) {
    std::memset(slot.data(), static_cast<int>(s & 0xFF), stride);
    if (s == 16 || s == 17) {
      slot[lead] = s == 16 ? 1 : 255;
      std::memcpy(&slot[lead + 1], "CD001\x01", 6);
    }
    std::fwrite(slot.data(), 1, slot.size(), f);
  }
  std::fclose(f);
  return path;
}

template <typename Container>
void ReadAll(benchmark::State& state, const char* ext, uint32_t stride, uint32_t lead) {
  const std::string path = MakeImage(ext, stride, lead);
  const size_t run = static_cast<size_t>(state.range(0)) * dravo::kSectorSize;
  std::vector<uint8_t> buf(run);
  for (auto _ : state) {
    Container c;
    if (!c.Open(path, "rb")) state.SkipWithError("open failed");
    c.Seek(16 * dravo::kSectorSize, dravo::kSeekBegin);
    while (c.Read(buf.data(), run) == run) benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (kSectors - 16) *
                          dravo::kSectorSize);
  ::unlink(path.c_str());
}

void BM_BinRead(benchmark::State& s) {
  ReadAll<dravo::DravoBINFile>(s, "bin", 2352, 16);
}
void BM_CifRead2336(benchmark::State& s) {
  ReadAll<dravo::DravoCIFFile>(s, "cif", 2336, 8);
}
void BM_IsoRead(benchmark::State& s) {
  ReadAll<dravo::DravoISOFile>(s, "iso", 2048, 0);
}

// Runs of 1 and 64 sectors: single-sector reads and the engine's usual run.
BENCHMARK(BM_BinRead)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CifRead2336)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IsoRead)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Building raw Mode 1 sectors (EDC, P and Q parity) on one core.
void BM_MakeMode1Sector(benchmark::State& state) {
  std::vector<uint8_t> user(dravo::kUserDataSize, 0x5A);
  std::vector<uint8_t> raw(dravo::kRawSectorSize);
  uint32_t lba = 0;
  for (auto _ : state) {
    dravo::MakeMode1Sector(raw.data(), lba++, user.data());
    benchmark::DoNotOptimize(raw.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * dravo::kUserDataSize);
}
BENCHMARK(BM_MakeMode1Sector);

}  // namespace

BENCHMARK_MAIN();
