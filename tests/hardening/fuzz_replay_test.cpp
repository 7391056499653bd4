// Replays the fuzz seed corpus and the saved findings through the same call
// builder and invariant checks as the fuzz targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../fuzz/fuzz_case.h"

namespace {

namespace fs = std::filesystem;

// fuzz/ of this source tree, found from this file's own path.
fs::path fuzz_folder() {
  // The first parent_path() gives tests/hardening, the second tests and the third the root, so
  // moving this file to another depth means changing the count.
  return fs::path(__FILE__).parent_path().parent_path().parent_path() / "fuzz";
}

std::vector<fs::path> inputs_of(const std::string& target) {
  std::vector<fs::path> files;
  for (const char* kind : {"corpus", "regressions"}) {
    const fs::path folder = fuzz_folder() / kind / target;
    // A target need not have both folders; a missing one adds nothing.
    if (!fs::is_directory(folder)) continue;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  // Directory iteration order is unspecified, so sorting keeps the replay order stable between
  // runs.
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::uint8_t> read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
}

struct Target {
  const char* name;
  void (*run)(const std::uint8_t*, std::size_t);
};

TEST(FuzzReplay, EveryStoredInputKeepsTheInterfaceInvariants) {
  for (const Target& target : {Target{"fit", tavrix_fuzz::fit_one_input},
                               Target{"infer", tavrix_fuzz::infer_one_input}}) {
    const auto files = inputs_of(target.name);
    // Without this check, a wrong path or an empty corpus would let the test pass having replayed
    // nothing.
    ASSERT_FALSE(files.empty()) << "no stored inputs for " << target.name << " under "
                                << fuzz_folder();
    for (const fs::path& file : files) {
      SCOPED_TRACE(file.string());
      const auto bytes = read_bytes(file);
      // fuzz_case_build.cpp makes a broken invariant throw, and EXPECT rather than ASSERT lets the
      // remaining files run after a failure, with the trace naming the file.
      EXPECT_NO_THROW(target.run(bytes.data(), bytes.size()));
    }
  }
}

}  // namespace
