// The present-cadence summary and CSV from recorded counter values (1 tick = 1 microsecond).

#include "host/present_cadence.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace corvex {
namespace {

// A file that cannot be opened yields an empty list, so the callers' line count checks also catch
// a missing file.
std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string temp_path(const char* name) {
    return (std::filesystem::path(::testing::TempDir()) / name).string();
}

TEST(HostWindowCadence, SummaryAfterEvery360PresentsWithoutCompositorTiming) {
    PresentCadence cadence(1000000);
    uint64_t t = 5000;
    int summaries = 0;
    for (int i = 1; i <= 720; ++i) {
        // Odd presents follow a 17000 tick gap and even ones 16000, a mean of 16500 and so 1000000
        // / 16500 = 60.61 fps. The last 360 presents hold 180 of each, and the median takes the
        // lower value, 16000.
        const uint32_t gap = i % 2 == 0 ? 16000 : 17000;
        t += gap;
        if (cadence.record(t, t + 250, 0, false)) {
            ++summaries;
            EXPECT_TRUE(i == 360 || i == 720) << i;
        }
    }
    EXPECT_EQ(summaries, 2);
    const std::string line = cadence.summary_line(0.0);
    EXPECT_EQ(line,
              "[present-cadence] n=720 fps=60.61 block_us p50=250 p95=250 max=250 gap_us p50=16000 "
              "rdel{0:0 1:0 2:0 3:0 4:0 5+:0 na:360} dwm_hz=0.00 fs=0/360\n");
}

TEST(HostWindowCadence, RefreshDeltasBinAndBreakOnUnknown) {
    PresentCadence cadence(1000000);
    // Counters: 10, 11, 13, 0 (unknown), 20, 29 -> deltas 1, 2, na, chain restarts, 5+.
    const uint64_t counters[] = {10, 11, 13, 0, 20, 29};
    uint64_t t = 100;
    for (uint64_t c : counters) {
        t += 1000;
        cadence.record(t, t + 10, c, true);
    }
    const std::string line = cadence.summary_line(0.0);
    // Only four of the six presents are counted: the first has no predecessor, and 20 follows an
    // unknown counter. 29 - 20 = 9 falls into the open-ended bin.
    EXPECT_NE(line.find("rdel{0:0 1:1 2:1 3:0 4:0 5+:1 na:1}"), std::string::npos) << line;
    // The denominator is the full window of 360 even though six presents were recorded.
    EXPECT_NE(line.find("fs=6/360"), std::string::npos) << line;
}

TEST(HostWindowCadence, CsvHoldsTheNewest16384OldestFirst) {
    PresentCadence cadence(1000000);
    // One record more than is kept, so record 0 drops out and the index starts at 1. Times count
    // from the oldest kept row, which makes the last one 16383 * 16 ms = 262128 ms. That oldest
    // row still has its gap, measured when record 0 was present.
    for (uint64_t i = 0; i < 16385; ++i) cadence.record(1000 + i * 16000, 1000 + i * 16000 + 300, 0, false);
    const std::string path = temp_path("cadence.csv");
    ASSERT_TRUE(cadence.write_csv(path));
    const std::vector<std::string> lines = read_lines(path);
    ASSERT_EQ(lines.size(), 16385u);
    EXPECT_EQ(lines[0], "idx,t_ms,gap_us,block_us,dwm_refresh,rdelta,fullscreen");
    EXPECT_EQ(lines[1], "1,0.000,16000,300,0,-1,0");
    EXPECT_EQ(lines[2], "2,16.000,16000,300,0,-1,0");
    EXPECT_EQ(lines.back(), "16384,262128.000,16000,300,0,-1,0");
}

TEST(HostWindowCadence, CsvRefreshDeltasAndUnwritablePath) {
    PresentCadence cadence(0);  // no counter frequency: every duration reads 0
    // In the CSV the delta reaches back over the unknown row to the last known counter, 9 - 7 = 2,
    // whereas the summary restarts its chain there. Rows without a delta show -1.
    cadence.record(10, 20, 7, false);
    cadence.record(30, 40, 0, false);
    cadence.record(50, 60, 9, true);
    const std::string path = temp_path("cadence_deltas.csv");
    ASSERT_TRUE(cadence.write_csv(path));
    const std::vector<std::string> lines = read_lines(path);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "0,0.000,0,0,7,-1,0");
    EXPECT_EQ(lines[2], "1,0.000,0,0,0,-1,0");
    EXPECT_EQ(lines[3], "2,0.000,0,0,9,2,1");
    // The parent folder does not exist, so opening the file fails and the call reports it.
    EXPECT_FALSE(cadence.write_csv(temp_path("missing-folder/cadence.csv")));
}

}  // namespace
}  // namespace corvex
