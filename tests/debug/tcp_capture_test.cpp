// The capture and audio commands over a sound unit that generated known numbers of samples: the
// first/oldest/head arithmetic across the capture ring's wrap, caps, defaults and draining.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "debug/tcp_debug_server.h"
#include "gba/bus.h"
#include "gba/mmio_capture.h"
#include "tests/debug/json_check.h"

namespace {

using corvex::debug::TcpDebugServer;

// In samples, 262144. It has to equal the length of the sound unit's capture ring, because the
// wrap test derives the oldest sample held from it.
constexpr uint64_t kCaptureRing = 0x40000;

// Calls the dispatcher directly, without a socket, and checks that each reply is valid JSON.
// Failure output is cut to 200 characters because a full capture reply runs to millions.
std::string reply_to(const TcpDebugServer::Context& context, const std::string& line) {
    std::string reply;
    bool quit = false;
    corvex::debug::dispatch(context, line, reply, quit);
    EXPECT_TRUE(kwy_test::JsonCheck::valid(reply)) << line << " -> " << reply.substr(0, 200);
    return reply;
}

// The unsigned number after "name": in a reply.
uint64_t member(const std::string& reply, const std::string& name) {
    // The quotes are part of the search, so "count" does not match inside "fp_count". The first
    // occurrence in the reply wins.
    const size_t at = reply.find("\"" + name + "\":");
    EXPECT_NE(at, std::string::npos) << name << " in " << reply.substr(0, 200);
    // A missing member yields the largest value, which fails the comparisons made with it here.
    if (at == std::string::npos) return ~0ull;
    // Skips the name, its two quotes and the colon; the conversion then stops at the first
    // character that is not a digit.
    return std::strtoull(reply.c_str() + at + name.size() + 3, nullptr, 10);
}

// The length in samples of the hexadecimal array "name".
uint64_t samples_in(const std::string& reply, const std::string& name) {
    const size_t at = reply.find("\"" + name + "\":\"");
    EXPECT_NE(at, std::string::npos) << name;
    const size_t start = at + name.size() + 4;
    // A sample is 16 bits, written as four hexadecimal digits.
    return (reply.find('"', start) - start) / 4;
}

class tcp_capture : public ::testing::Test {
  protected:
    void SetUp() override {
        bus = std::make_unique<gba::GbaBus>();
        context.bus = bus.get();
    }
    // Runs the sound unit until it has generated at least `samples` samples in all.
    void generate(uint64_t samples) {
        while (bus->audio.total_samples() < samples) bus->audio.tick(gba::GbaAudio::kEventCycles);
    }

    std::unique_ptr<gba::GbaBus> bus;
    TcpDebugServer::Context context;
};

TEST_F(tcp_capture, audio_cap_before_the_ring_wraps) {
    // generate() takes a total since the start, not an increment, and may overshoot because it
    // advances in whole ticks. The tests therefore read the real head back.
    generate(1000);
    const uint64_t head = bus->audio.total_samples();
    const std::string all = reply_to(context, R"({"cmd":"audio_cap"})");
    EXPECT_EQ(member(all, "rate"), 32768u);
    EXPECT_EQ(member(all, "head"), head);
    EXPECT_EQ(member(all, "first"), 0u);  // head < n: from the start of the run
    EXPECT_EQ(member(all, "count"), head);
    EXPECT_EQ(member(all, "oldest"), 0u);
    for (const char* array : {"mixed", "ch1", "ch2", "ch3", "ch4", "direct_a", "direct_b"}) {
        EXPECT_EQ(samples_in(all, array), head) << array;
    }
    // Without a start, a count means the most recent samples, so ten of them begin at head - 10.
    const std::string some = reply_to(context, R"({"cmd":"audio_cap","count":10})");
    EXPECT_EQ(member(some, "first"), head - 10);
    EXPECT_EQ(member(some, "count"), 10u);
    // A start past the head is reported back as given, with nothing to deliver.
    const std::string beyond = reply_to(context, R"({"cmd":"audio_cap","count":10,"start":5000})");
    EXPECT_EQ(member(beyond, "first"), 5000u);
    EXPECT_EQ(member(beyond, "count"), 0u);
    EXPECT_EQ(samples_in(beyond, "direct_b"), 0u);
}

TEST_F(tcp_capture, audio_cap_across_the_wrap) {
    // At least 302144 samples, so the oldest 40000 or more have been overwritten and `oldest` is
    // no longer 0.
    generate(kCaptureRing + 40000);
    const uint64_t head = bus->audio.total_samples();
    const uint64_t oldest = head - kCaptureRing;
    const std::string recent = reply_to(context, R"({"cmd":"audio_cap"})");
    EXPECT_EQ(member(recent, "first"), head - 8192);
    EXPECT_EQ(member(recent, "count"), 8192u);
    EXPECT_EQ(member(recent, "oldest"), oldest);
    const std::string behind = reply_to(context, R"({"cmd":"audio_cap","start":0,"count":100})");
    EXPECT_EQ(member(behind, "first"), oldest);  // raised to the oldest sample held
    // Raising the start does not shorten the request: all 100 samples follow from the oldest one.
    EXPECT_EQ(member(behind, "count"), 100u);
    const std::string capped = reply_to(context, R"({"cmd":"audio_cap","max":999999})");
    EXPECT_EQ(member(capped, "count"), kCaptureRing);
    EXPECT_EQ(member(capped, "first"), oldest);
    // Only 20 samples lie between this start and the head, so the count drops from 50 to 20.
    const std::string tail = reply_to(context, "{\"cmd\":\"audio_cap\",\"count\":50,\"start\":" + std::to_string(head - 20) + "}");
    EXPECT_EQ(member(tail, "count"), 20u);
}

TEST_F(tcp_capture, audio_samples_drain_the_output_ring) {
    generate(3000);
    // Asking for nothing must also remove nothing; the totals below would come out wrong
    // otherwise.
    const std::string none = reply_to(context, R"({"cmd":"audio_samples","count":0})");
    EXPECT_EQ(member(none, "count"), 0u);
    EXPECT_NE(none.find("\"data\":\"\"}"), std::string::npos);
    const std::string first = reply_to(context, R"({"cmd":"audio_samples","samples":1000})");
    EXPECT_EQ(member(first, "count"), 1000u);
    EXPECT_EQ(member(first, "samples_generated"), bus->audio.total_samples());
    EXPECT_EQ(samples_in(first, "data"), 1000u);
    const std::string rest = reply_to(context, R"({"cmd":"audio_samples"})");
    // Unlike audio_cap, reading here consumes. What remains is about 2000 samples, below the
    // default of 4096, so one call empties the ring.
    EXPECT_EQ(member(rest, "count"), bus->audio.total_samples() - 1000);  // the default takes what is left
    EXPECT_EQ(member(reply_to(context, R"({"cmd":"audio_samples"})"), "count"), 0u);

    // The current total has to be added because generate() counts from the start of the run.
    generate(bus->audio.total_samples() + 40000);  // more than the output ring holds
    const uint64_t drained = member(reply_to(context, R"({"cmd":"audio_samples","max":100000})"), "count");
    EXPECT_GT(drained, 4096u);  // what the ring held, above the default
    EXPECT_LE(drained, 16384u);
}

TEST_F(tcp_capture, audio_state_and_trace_have_their_members_in_order) {
    generate(10);
    const std::string state = reply_to(context, R"({"cmd":"audio_state"})");
    // The clock of 16777216 Hz divided by 512 cycles gives the rate of 32768 that audio_cap
    // reports.
    EXPECT_EQ(member(state, "cycles_per_sample"), 512u);
    EXPECT_EQ(member(state, "soundbias"), 0x200u);
    // Compares positions in the text, because a JSON check alone would not notice a changed member
    // order.
    const size_t a = state.find("\"fifo_a\"");
    const size_t b = state.find("\"fifo_b\"");
    const size_t d1 = state.find("\"dma1\"");
    const size_t d2 = state.find("\"dma2\"");
    EXPECT_TRUE(a < b && b < d1 && d1 < d2) << state;
    EXPECT_GT(a, state.find("\"cycles_until_event\""));
    EXPECT_EQ(reply_to(context, R"({"cmd":"audio_trace"})"), "{\"ok\":true,\"enabled\":false,\"entries\":[]}");
}

TEST_F(tcp_capture, recorders_cap_their_counts_and_report_when_they_are_off) {
    // Starts at a value the command should not pass, so the later 0 proves that the callback was
    // really asked for zero entries.
    uint32_t asked = 99;
    int calls = 0;
    context.runtime_trace = [&](RuntimeTraceEntry* out, uint32_t capacity) -> uint32_t {
        ++calls;
        asked = capacity;
        for (uint32_t i = 0; i < capacity; ++i) out[i] = RuntimeTraceEntry{i + 1, 10u * i, 5, 0x08000000u + i, 0x1F, 0, 0, 0,
                                                                           0, 0, 0, 0, 0, 0, 0, 0, 0};
        return capacity;
    };
    const std::string empty = reply_to(context, R"({"cmd":"runtime_trace","max":0})");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(asked, 0u);
    EXPECT_NE(empty.find("\"count\":0,\"entries\":[]}"), std::string::npos) << empty;
    const std::string capped = reply_to(context, R"({"cmd":"runtime_trace","count":100000})");
    EXPECT_EQ(asked, 4096u);
    EXPECT_EQ(member(capped, "count"), 4096u);
    EXPECT_EQ(member(reply_to(context, R"({"cmd":"runtime_trace"})"), "count"), 128u);

    EXPECT_LE(member(reply_to(context, R"({"cmd":"irq_cap","count":100000})"), "count"), 65536u);
    // The pc goes in as a hexadecimal string and comes back as a decimal number: 0x08000000 is
    // 134217728. Zero hits leave nothing armed.
    EXPECT_EQ(reply_to(context, R"({"cmd":"cyc_anchor","pc":"0x08000000","hits":0})"),
              "{\"ok\":true,\"pc\":134217728,\"armed\":0,\"fp_count\":0,\"count\":0,\"cyc\":[]}");
    // The exact reply holds only while the recorder is off; with it on, the totals would depend on
    // what was recorded.
    if (!gba::gba_mmio_cap_enabled()) {
        EXPECT_EQ(reply_to(context, R"({"cmd":"mmio_cap","count":100000})"),
                  "{\"ok\":true,\"enabled\":false,\"total\":0,\"oldest\":0,\"first\":0,\"count\":0,\"entries\":[]}");
    }
}

}  // namespace
