// The per-record work of laying out and writing directories: the Rock Ridge
// fields of a file's record, encoded into the record and its directory's
// continuation areas as the writer does (one encoder for the directory),
// against the allocating form that returns them; and the identifiers of a
// folder of 100 files of one stem.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "iso/identifiers.h"
#include "iso/rock_ridge.h"

namespace {

using dravo::iso::RockWriteInput;

RockWriteInput FileInput(uint32_t n) {
  RockWriteInput in;
  in.attributes.mode = 0100644;
  in.attributes.nlink = 1;
  in.attributes.serial = n;
  in.attributes.time_flags = 0x0E;  // modify, access, attributes
  for (int t = 1; t < 4; ++t) in.attributes.times[t] = 1700000000 + n;
  in.name = "file_" + std::to_string(1000000 + n) + "_some_longer_name.txt";
  return in;
}

// A directory of 100 records, encoded one by one into one encoder's buffers.
void BM_RockFieldsOfADirectory(benchmark::State& state) {
  std::vector<RockWriteInput> inputs;
  for (uint32_t n = 0; n < 100; ++n) inputs.push_back(FileInput(n));
  dravo::iso::RockEncoder encoder;
  std::vector<uint8_t> areas;
  uint8_t record[256];
  for (auto _ : state) {
    areas.clear();
    for (const RockWriteInput& in : inputs)
      benchmark::DoNotOptimize(encoder.Encode(in, dravo::iso::RockRoom(12), 40, 0, record, areas));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 100);
}
BENCHMARK(BM_RockFieldsOfADirectory);

// The same records through EncodeRockFields, which returns new vectors.
void BM_RockFieldsReturned(benchmark::State& state) {
  std::vector<RockWriteInput> inputs;
  for (uint32_t n = 0; n < 100; ++n) inputs.push_back(FileInput(n));
  for (auto _ : state)
    for (const RockWriteInput& in : inputs)
      benchmark::DoNotOptimize(dravo::iso::EncodeRockFields(in, dravo::iso::RockRoom(12), 40, 0));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 100);
}
BENCHMARK(BM_RockFieldsReturned);

// ISO 9660 and Joliet identifiers of 100 children of one stem.
void BM_IdentifiersOfAFolder(benchmark::State& state) {
  std::vector<std::string> names, proposed;
  for (uint32_t n = 0; n < 100; ++n) {
    names.push_back("file_" + std::to_string(1000000 + n) + "_some_longer_name.txt");
    proposed.push_back("file_" + std::to_string(n / 10) + "~" + std::to_string(n % 10) + ".txt");
  }
  const std::vector<std::string_view> name_views(names.begin(), names.end());
  const std::vector<std::string_view> proposed_views(proposed.begin(), proposed.end());
  for (auto _ : state) {
    benchmark::DoNotOptimize(dravo::UniqueIsoIdentifiers(proposed_views, name_views, false));
    benchmark::DoNotOptimize(dravo::UniqueJolietIdentifiers(name_views));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 100);
}
BENCHMARK(BM_IdentifiersOfAFolder);

}  // namespace

BENCHMARK_MAIN();
