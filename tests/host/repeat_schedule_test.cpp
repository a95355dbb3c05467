// The repeat-present decision and schedule, on chosen numbers.

#include "host/repeat_schedule.h"

#include <gtest/gtest.h>

namespace corvex {
namespace {

TEST(HostWindowSchedule, RepeatTargetForRefreshAndMode) {
    struct Case {
        int32_t refresh;
        PresentationMode mode;
        int32_t target;
    } const cases[] = {
        {60, PresentationMode::MonitorRefresh, 0},     {89, PresentationMode::MonitorRefresh, 0},
        {90, PresentationMode::MonitorRefresh, 90},    {144, PresentationMode::MonitorRefresh, 144},
        {360, PresentationMode::MonitorRefresh, 360},  {480, PresentationMode::MonitorRefresh, 360},
        {144, PresentationMode::Native, 0},     {0, PresentationMode::MonitorRefresh, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(repeat_target_hz(c.refresh, c.mode), c.target) << c.refresh << " Hz";
    }
}

TEST(HostWindowSchedule, ForcedRefreshAcceptsOnly24To1000) {
    int32_t hz = -7;
    EXPECT_FALSE(parse_forced_refresh("1001", &hz));
    EXPECT_FALSE(parse_forced_refresh("23", &hz));
    EXPECT_FALSE(parse_forced_refresh("fast", &hz));
    EXPECT_FALSE(parse_forced_refresh(nullptr, &hz));
    EXPECT_EQ(hz, -7);
    ASSERT_TRUE(parse_forced_refresh("24", &hz));
    EXPECT_EQ(hz, 24);
    EXPECT_EQ(repeat_target_hz(hz, PresentationMode::MonitorRefresh), 0);  // accepted, but no repetition
    ASSERT_TRUE(parse_forced_refresh("144", &hz));
    EXPECT_EQ(hz, 144);
}

TEST(HostWindowSchedule, PeriodsAndRatesRound) {
    EXPECT_EQ(repeat_period_ns(144), 6944444);
    EXPECT_EQ(repeat_period_ns(360), 2777778);
    EXPECT_EQ(repeat_period_ns(0), 0);
    EXPECT_EQ(repeat_rate_hz(6944444), 144);
    EXPECT_EQ(repeat_rate_hz(2777778), 360);
    EXPECT_EQ(repeat_rate_hz(0), 0);
}

TEST(HostWindowSchedule, ReanchorKeepsTheGridOrRestartsAfterAStall) {
    const int64_t period = repeat_period_ns(144);
    // A tick at least half a period (plus the present cost) ahead stays; a nearer one moves one period.
    EXPECT_EQ(reanchor_tick(1000000000, 1000000000 - period / 2, period, 0), 1000000000);
    EXPECT_EQ(reanchor_tick(1000000000, 1000000000 - period / 2 + 1, period, 0), 1000000000 + period);
    // The present cost lets a nearer tick stand: it only has to start in time.
    EXPECT_EQ(reanchor_tick(1000000000, 1000000000 - period / 4, period, period / 4), 1000000000);
    EXPECT_EQ(reanchor_tick(1000000000, 1000000000 - period / 4 + 1, period, period / 4), 1000000000 + period);
    // A little late: the tick moves by whole periods past now - cost + period / 2.
    const int64_t now = 1000000000 + 2 * period;
    const int64_t moved = reanchor_tick(1000000000, now, period, 1000000);
    EXPECT_EQ((moved - 1000000000) % period, 0);
    EXPECT_GE(moved, now - 1000000 + period / 2);
    EXPECT_LT(moved - period, now - 1000000 + period / 2);
    // A stall of more than four periods restarts one period after now.
    EXPECT_EQ(reanchor_tick(0, 5 * period + 1, period, 0), 6 * period + 1);
}

TEST(HostWindowSchedule, RepeatsStopWhenTheyWouldEndTooCloseToTheDeadline) {
    // Deadline 10 ms ahead, 1 ms present cost: ticks up to 8.5 ms ahead still present.
    const int64_t now = 0;
    const int64_t deadline = now + 10000000;
    EXPECT_FALSE(repeat_too_late(now + 8500000, deadline, 1000000));
    EXPECT_TRUE(repeat_too_late(now + 8500001, deadline, 1000000));
    // Small costs keep a 0.2 ms margin.
    EXPECT_FALSE(repeat_too_late(now + 9700000, deadline, 100000));
    EXPECT_TRUE(repeat_too_late(now + 9700001, deadline, 100000));
}

TEST(HostWindowSchedule, PresentCostRisesAtOnceAndDecaysByAnEighth) {
    EXPECT_EQ(smooth_present_cost(0, 800), 800);
    EXPECT_EQ(smooth_present_cost(800, 0), 700);
    EXPECT_EQ(smooth_present_cost(800, -50), 700);  // a clock step backwards counts as 0
    EXPECT_EQ(smooth_present_cost(7, 0), 6);
}

}  // namespace
}  // namespace corvex
