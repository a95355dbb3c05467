/*
 * Fills DeveloperAids from environment variables, one aid after another, and stops at the first
 * failure. Failing steps hand their message to report, whose false becomes the function's own
 * result. Aids set up before a failure stay as they are; nothing is rolled back.
 */
#include "runtime/session/developer_aids.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace corvex {

namespace {

// Set and not empty.
const char* env_value(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

bool report(const std::string& message) {
    std::fprintf(stderr, "[corvex:runtime] %s\n", message.c_str());
    return false;
}

}  // namespace

bool start_developer_aids(DeveloperAids* aids, bool quiet, bool headless) {
    const char* record = env_value("CORVEX_INPUT_RECORD");
    const char* replay = env_value("CORVEX_INPUT_REPLAY");
    // Tested before either path is used, so a refused combination neither creates a trace file nor
    // reads one.
    if (record != nullptr && replay != nullptr) {
        return report("CORVEX_INPUT_RECORD and CORVEX_INPUT_REPLAY are mutually exclusive");
    }
    if (record != nullptr) {
        if (!aids->recorder.open(record)) return report(std::string("could not create input trace ") + record);
        if (!quiet) std::printf("input_record=ENABLED path=\"%s\"\n", record);
    }
    if (replay != nullptr) {
        std::vector<InputTraceEvent> events;
        std::string message;
        if (!load_input_trace(replay, &events, &message)) return report(message);
        // Built only after the trace has loaded, so a failed load leaves replay unset.
        aids->replay.emplace(std::move(events));
        if (!quiet) std::printf("input_replay=ENABLED path=\"%s\" events=%zu\n", replay, aids->replay->size());
    } else if (!quiet) {
        std::printf("input_replay=DISABLED\n");
    }
    if (const char* script = env_value("CORVEX_ASSIST_SCRIPT")) {
        std::string bad_event;
        if (!parse_assist_script(script, &aids->script, &bad_event)) {
            return report("invalid Assist script event: " + bad_event);
        }
        if (!quiet) std::printf("assist_script=ENABLED events=%zu\n", aids->script.size());
    }
    open_wram_trace_from_env(&aids->wram);
    if (headless) {
        // Read without env_value because the parser itself maps null and empty to Off. A null demo
        // therefore never reaches the message below, where it could not be appended to a string.
        const char* demo = std::getenv("CORVEX_DEMO_INPUT");
        if (!parse_demo_input_mode(demo, &aids->demo)) {
            return report(std::string("unknown CORVEX_DEMO_INPUT mode \"") + demo + "\" (known modes: walk)");
        }
    }
    return true;
}

}  // namespace corvex
