#include "platform/stop_signal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

namespace {

using corvex::platform::StopSignal;

TEST(StopSignal, records_which_request_came_and_forgets_it_when_cleared) {
    ASSERT_TRUE(corvex::platform::install_stop_signal_handlers());
    ASSERT_TRUE(corvex::platform::install_stop_signal_handlers()) << "a second install is harmless";
    corvex::platform::clear_stop_signal();
    EXPECT_FALSE(corvex::platform::stop_requested());
    struct Case {
        int number;
        StopSignal signal;
        const char* name;
    };
    const Case cases[] = {
        {SIGINT, StopSignal::Interrupt, "SIGINT"},
        {SIGTERM, StopSignal::Terminate, "SIGTERM"},
        {SIGHUP, StopSignal::HangUp, "SIGHUP"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(::raise(c.number), 0);
        EXPECT_EQ(corvex::platform::stop_signal(), c.signal) << c.name << " does not end the process";
        EXPECT_TRUE(corvex::platform::stop_requested());
        EXPECT_STREQ(corvex::platform::stop_signal_name(c.signal), c.name);
        corvex::platform::clear_stop_signal();
    }
    EXPECT_STREQ(corvex::platform::stop_signal_name(StopSignal::None), "none");
}

// A run that never reaches its next safe point can still be ended: a request repeated a second or
// more later is not caught; one repeated at once is the same request delivered twice.
TEST(StopSignalDeathTest, a_second_request_before_the_first_is_served_ends_the_process) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            corvex::platform::install_stop_signal_handlers();
            corvex::platform::clear_stop_signal();
            ::raise(SIGTERM);
            ::raise(SIGTERM);  // the same request delivered twice at once
            if (corvex::platform::stop_signal() != StopSignal::Terminate) std::_Exit(3);
            ::sleep(2);
            ::raise(SIGINT);
            std::_Exit(4);
        },
        ::testing::KilledBySignal(SIGINT), "");
}

}  // namespace
