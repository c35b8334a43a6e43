// MD5 throughput: one 64 MiB buffer, 8 KiB messages (as `openssl speed
// -bytes 8192 md5` measures), and a 64 MiB file streamed from the page cache
// by Md5FilePrefix (the verifier's path).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "signature/md5.h"
#include "signature/signed_blocks.h"
#include "tests/support/files.h"

namespace {

constexpr size_t kBig = 64u << 20;

const std::vector<uint8_t>& BigBuffer() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(kBig);
    std::mt19937 gen(1);
    for (auto& b : d) b = static_cast<uint8_t>(gen());
    return d;
  }();
  return data;
}

void BM_Md5Buffer64MiB(benchmark::State& state) {
  const auto& data = BigBuffer();
  uint8_t digest[16];
  for (auto _ : state) {
    Md5Buffer(data.data(), data.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Md5Buffer64MiB)->Unit(benchmark::kMillisecond);

void BM_Md5Messages(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const auto& data = BigBuffer();
  uint8_t digest[16];
  size_t at = 0;
  for (auto _ : state) {
    Md5Buffer(data.data() + at, size, digest);
    benchmark::DoNotOptimize(digest);
    at = (at + size) % (kBig - size);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_Md5Messages)->Arg(1024)->Arg(8192);

void BM_Md5FilePrefix64MiB(benchmark::State& state) {
  const testsupport::TempDir dir("orvsfx-md5-bench-");
  const auto path = dir / "big.bin";
  if (!testsupport::WriteFile(path, BigBuffer().data(), kBig)) {
    state.SkipWithError("cannot write the file");
    return;
  }
  const std::wstring wide = path.wstring();
  uint8_t digest[16];
  for (auto _ : state) {
    if (Md5FilePrefix(wide.c_str(), 0, digest) != 0) state.SkipWithError("cannot read the file");
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBig));
}
BENCHMARK(BM_Md5FilePrefix64MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
