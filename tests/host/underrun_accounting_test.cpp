#include "host/underrun_accounting.h"

#include <gtest/gtest.h>

namespace corvex {
namespace {

TEST(HostAudioUnderruns, CountsOnlyWhilePlaying) {
    UnderrunAccounting a;
    EXPECT_EQ(a.events(0, 1000), 0u);
    EXPECT_EQ(a.events(5, 1100), 5u);  // not held: every underrun counts

    a.set_held(true, 5, 1200);
    EXPECT_EQ(a.events(50, 1300), 5u);  // the 45 while held are excluded
    a.set_held(true, 60, 1350);         // no change: nothing happens
    EXPECT_EQ(a.events(60, 1400), 5u);

    a.set_held(false, 60, 2000);         // grace period until 2,400
    EXPECT_EQ(a.events(70, 2100), 5u);   // the prebuffer refilling
    EXPECT_EQ(a.events(80, 2399), 5u);
    EXPECT_EQ(a.events(80, 2400), 5u);   // the grace period closes with its high-water mark
    EXPECT_EQ(a.events(83, 2500), 8u);   // later underruns count again
}

TEST(HostAudioUnderruns, PerFrameFoldClosesTheGracePeriodAtItsHighWaterMark) {
    UnderrunAccounting a;
    a.set_held(true, 0, 0);
    a.set_held(false, 0, 1000);  // grace until 1,400
    a.fold_grace(6, 1200);
    EXPECT_TRUE(a.grace_pending());
    a.fold_grace(9, 1400);  // closes: 9 excluded for good
    EXPECT_FALSE(a.grace_pending());
    a.fold_grace(50, 1500);  // nothing pending: no effect
    EXPECT_EQ(a.events(12, 1600), 3u);
}

TEST(HostAudioUnderruns, HoldingAgainFoldsAPendingGracePeriod) {
    UnderrunAccounting a;
    a.set_held(true, 0, 100);
    a.set_held(false, 10, 200);   // 10 excluded, grace from 10
    a.set_held(true, 14, 300);    // the 4 in the grace period are excluded too
    EXPECT_EQ(a.events(20, 400), 0u);
    a.set_held(false, 20, 500);
    EXPECT_EQ(a.events(20, 1000), 0u);
    EXPECT_EQ(a.events(21, 1001), 1u);
}

TEST(HostAudioUnderruns, NeverNegativeAndSurvivesTheTickWrap) {
    UnderrunAccounting a;
    a.set_held(true, 10, 0xFFFFFF00u);
    a.set_held(false, 12, 0xFFFFFF00u);  // deadline wraps past 0
    EXPECT_EQ(a.events(11, 0xFFFFFF80u), 9u);  // a count below the grace start excludes nothing more
    EXPECT_EQ(a.events(15, 0x00000010u), 10u);  // still within 400 ms
    EXPECT_EQ(a.events(15, 0x00000090u), 10u);  // closed at 15: the 3 are excluded for good
    EXPECT_EQ(a.events(16, 0x00000100u), 11u);
    EXPECT_EQ(a.events(0, 0x00000200u), 0u);   // a count that went backwards reads 0
}

}  // namespace
}  // namespace corvex
