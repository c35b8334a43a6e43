// Throughput of the packers and of reading a package, for comparing changes
// on one machine (not a test: nothing here passes or fails).
//   build/<tree>/bench/archive_benchmark
#include <benchmark/benchmark.h>

#include <vector>

#include "archive/data_packer.h"
#include "archive/package.h"
#include "base/gen_file.h"
#include "tests/support/files.h"

namespace {

constexpr uint32_t kSize = 4u << 20;

template <class Packer>
void BM_Pack(benchmark::State& state) {
  const testsupport::Bytes text = testsupport::SampleText(kSize);
  Packer packer;
  std::vector<uint8_t> out(packer.MaxPackedSize(kSize));
  for (auto _ : state) {
    uint32_t len = static_cast<uint32_t>(out.size());
    benchmark::DoNotOptimize(packer.Pack(text.data(), kSize, out.data(), &len));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

template <class Packer>
void BM_Unpack(benchmark::State& state) {
  const testsupport::Bytes text = testsupport::SampleText(kSize);
  Packer packer;
  std::vector<uint8_t> packed(packer.MaxPackedSize(kSize));
  uint32_t packedLen = static_cast<uint32_t>(packed.size());
  packer.Pack(text.data(), kSize, packed.data(), &packedLen);
  std::vector<uint8_t> out(kSize);
  for (auto _ : state) {
    uint32_t len = kSize;
    benchmark::DoNotOptimize(packer.Unpack(packed.data(), packedLen, out.data(), &len));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
  state.counters["ratio"] = static_cast<double>(packedLen) / kSize;
}

// A package read from a memory file: the packed stream is used in place.
void BM_ReadPackage(benchmark::State& state) {
  std::vector<uint8_t> pkg;
  const testsupport::Bytes text = testsupport::SampleText(kSize);
  WritePackage(kPackageZlib, text.data(), kSize, pkg);
  for (auto _ : state) {
    CMFile source;
    source.Attach(pkg.data(), static_cast<uint32_t>(pkg.size()));
    uint8_t* out = nullptr;
    uint32_t size = 0;
    benchmark::DoNotOptimize(ReadPackage(source, &out, &size));
    delete[] out;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

}  // namespace

BENCHMARK_TEMPLATE(BM_Pack, DataPackerZlib)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Pack, DataPackerLzma)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Unpack, DataPackerZlib)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Unpack, DataPackerLzma)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPackage)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
