// Every fuzz entry over its seed corpus and over every input that once made it fail, so a mended
// fault stays mended. Folders: corpus/<target>/ and crashes/<target>/ beside this file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_targets.h"

namespace kwy::fuzz {

// Test names and failure messages show the target's name.
void PrintTo(const FuzzTarget& target, std::ostream* out) {
    *out << target.name;
}

}  // namespace kwy::fuzz

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs_in(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<uint8_t> bytes_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class FuzzReplay : public testing::TestWithParam<kwy::fuzz::FuzzTarget> {};

TEST_P(FuzzReplay, seeds_and_past_crashes_pass) {
    const kwy::fuzz::FuzzTarget target = GetParam();
    const fs::path root = KWY_FUZZ_DIR;
    const std::vector<fs::path> seeds = inputs_in(root / "corpus" / target.name);
    ASSERT_FALSE(seeds.empty()) << "no seeds in " << (root / "corpus" / target.name);
    std::vector<fs::path> inputs = seeds;
    const std::vector<fs::path> crashes = inputs_in(root / "crashes" / target.name);
    inputs.insert(inputs.end(), crashes.begin(), crashes.end());
    for (const fs::path& input : inputs) {
        SCOPED_TRACE(input.string());
        const std::vector<uint8_t> bytes = bytes_of(input);
        EXPECT_EQ(target.entry(bytes.data(), bytes.size()), 0);
    }
    // The empty input reaches every reader too.
    EXPECT_EQ(target.entry(nullptr, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, testing::ValuesIn(kwy::fuzz::kFuzzTargets),
                         [](const testing::TestParamInfo<kwy::fuzz::FuzzTarget>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
