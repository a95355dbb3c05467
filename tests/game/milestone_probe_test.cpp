// The milestone probe: its switch, the per-frame callback that arms the entry hook once, what the
// hook counts, and the report line.

#include <gtest/gtest.h>

#include <cstdlib>

#include "game/milestone_probe.h"
#include "runtime/cpu_state.h"
#include "runtime/session/run_options.h"

namespace {

// Returns what the probe prints to stdout, so an empty string means that it printed nothing at
// all.
std::string report() {
    testing::internal::CaptureStdout();
    kwy_report_milestone_probe();
    return testing::internal::GetCapturedStdout();
}

void other_entry_hook(uint32_t) {}

TEST(MilestoneProbe, off_for_unset_empty_or_zero) {
    // "0x1" is expected to behave like "0": a hexadecimal one does not switch the probe on.
    for (const char* value : {static_cast<const char*>(nullptr), "", "0", "0x1"}) {
        if (value != nullptr) {
            setenv("KWY_MILESTONE_TRACE", value, 1);
        } else {
            unsetenv("KWY_MILESTONE_TRACE");
        }
        corvex::RunOptions options{};
        kwy_configure_milestone_probe(options);
        EXPECT_EQ(options.on_input_frame, nullptr) << (value ? value : "(unset)");
        // The hook is a process-wide global. Clearing it first means that the check below sees
        // what this arm call did, not what was left there earlier.
        g_runtime_fn_entry_hook = nullptr;
        kwy_arm_milestone_entry_hook();
        EXPECT_EQ(g_runtime_fn_entry_hook, nullptr);
        EXPECT_EQ(report(), "");
    }
}

TEST(MilestoneProbe, counts_the_two_handlers_and_arms_itself_once) {
    setenv("KWY_MILESTONE_TRACE", "1", 1);
    corvex::RunOptions options{};
    kwy_configure_milestone_probe(options);
    ASSERT_NE(options.on_input_frame, nullptr);
    EXPECT_EQ(report(), "kwy_milestones intro_handler=NO intro_hits=0 title_handler=NO title_hits=0\n");

    g_runtime_fn_entry_hook = nullptr;  // as the session does when it starts
    // The call both arms the hook and supplies the key state. 0x3FF has all ten GBA key bits set,
    // and a set bit means a released key.
    EXPECT_EQ(options.on_input_frame(nullptr), 0x3FF) << "no key pressed";
    ASSERT_NE(g_runtime_fn_entry_hook, nullptr);
    // Entries must match a handler address exactly. Of these five, the two plain intro addresses
    // count, while the near misses at +2 and -4 do not, which gives intro_hits=2 and title_hits=0.
    for (uint32_t entry : {kwy::kIntroHandler, kwy::kIntroHandler, 0x08000000u, kwy::kIntroHandler + 2,
                           kwy::kTitleHandler - 4}) {
        g_runtime_fn_entry_hook(entry);
    }
    EXPECT_EQ(report(), "kwy_milestones intro_handler=YES intro_hits=2 title_handler=NO title_hits=0\n");
    // Reporting does not reset the counts: intro_hits is still 2 in the next line.
    g_runtime_fn_entry_hook(kwy::kTitleHandler);
    EXPECT_EQ(report(), "kwy_milestones intro_handler=YES intro_hits=2 title_handler=YES title_hits=1\n");

    // Another installer replaces the hook: the probe stops counting and does not come back.
    g_runtime_fn_entry_hook = other_entry_hook;
    options.on_input_frame(nullptr);
    kwy_arm_milestone_entry_hook();
    EXPECT_EQ(g_runtime_fn_entry_hook, other_entry_hook);
    // The hook and the environment variable outlive the test, so both are put back for whatever
    // runs next in this process.
    g_runtime_fn_entry_hook = nullptr;
    unsetenv("KWY_MILESTONE_TRACE");
}

}  // namespace
