// Runs every fuzz target over its seed corpus and over the inputs kept from
// past findings (tests/fuzz/corpus/<target>/ and tests/fuzz/regressions/
// <target>/), in the ordinary builds: natively, under the sanitizers and
// under Wine. A target stops the program on a broken property, so a failure
// shows as a crash after the "replay" line that names the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_targets.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> InputsIn(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

size_t Replay(const fuzz::Target& target, const fs::path& dir) {
  const std::vector<fs::path> inputs = InputsIn(dir);
  for (const fs::path& input : inputs) {
    std::fprintf(stderr, "replay %s\n", input.string().c_str());
    const testsupport::Bytes bytes = testsupport::ReadFile(input);
    EXPECT_EQ(target.run(bytes.data(), bytes.size()), 0) << input.string();
  }
  return inputs.size();
}

class ReplayTest : public testing::TestWithParam<fuzz::Target> {};

TEST_P(ReplayTest, SeedsAndPastFindingsRunClean) {
  const fs::path base(ORVSFX_FUZZ_DIR);
  EXPECT_GT(Replay(GetParam(), base / "corpus" / GetParam().name), 0u)
      << "the seed corpus is missing; run tests/fuzz/make_corpus.sh";
  Replay(GetParam(), base / "regressions" / GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Targets, ReplayTest,
                         testing::ValuesIn(fuzz::kTargets, fuzz::kTargets + fuzz::kTargetCount),
                         [](const testing::TestParamInfo<fuzz::Target>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
