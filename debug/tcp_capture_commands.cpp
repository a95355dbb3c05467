/*
 * Answers debug requests for audio, execution, interrupt and MMIO records by appending one JSON
 * object to `reply`. A handler that returns a list settles how many records to send from the
 * request, a default and a cap, copies them into a local vector and prints what the source
 * actually delivered. Missing sources or parameters are reported before any normal output is
 * written, so an error never lands inside a half-built object. The audio sample request differs
 * from the others in draining what it reads.
 */
#include "debug/tcp_capture_commands.h"

#include <algorithm>
#include <vector>

#include "debug/tcp_request.h"
#include "gba/bus.h"
#include "gba/mmio_capture.h"
#include "runtime/interrupts.h"
#include "runtime/trace_ring.h"
#include "runtime/translated_code_api.h"

namespace corvex::debug {

namespace {

// A default applies when the request gives no count; a cap limits what it may ask for and so
// bounds the vector a handler allocates.
constexpr uint64_t kAudioSamplesDefault = 4096;
constexpr uint64_t kAudioSamplesCap = 16384;
constexpr uint64_t kAudioCapDefault = 8192;
// This is the ring's own length, not just a reply limit: `cmd_audio_cap` also derives `oldest`
// from it, so a smaller value here would make that field wrong.
constexpr uint64_t kAudioCapCap = gba::GbaAudio::kCaptureSize;
constexpr uint64_t kAudioTraceDefault = 128;
constexpr uint64_t kAudioTraceCap = gba::GbaAudio::kTraceSize;
constexpr uint64_t kRuntimeTraceDefault = 128;
constexpr uint64_t kRuntimeTraceCap = 4096;
constexpr uint64_t kAnchorDefault = 256;
constexpr uint64_t kAnchorCap = 65536;
constexpr uint64_t kIrqCapDefault = 256;
constexpr uint64_t kIrqCapCap = 65536;
constexpr uint64_t kMmioCapDefault = 4096;
constexpr uint64_t kMmioCapCap = 65536;

// `n` starts at the fallback and keeps it when none of the names is found. With a cap of 4096, a
// request for 5000 gives 4096, while an explicit 0 stays 0 and yields an empty list.
uint64_t requested_count(const std::string& line, std::initializer_list<const char*> names, uint64_t fallback,
                         uint64_t cap) {
    uint64_t n = fallback;
    extract_first_uint(line, names, n);
    return std::min(n, cap);
}

uint32_t audio_rate(const gba::GbaAudio& audio) {
    // The GBA clock runs at 2^24 cycles per second, so a period of 512 cycles gives 32768 samples
    // per second. A zero period is reported as rate 0 instead of being divided by.
    return audio.sample_period() == 0 ? 0 : (1u << 24) / audio.sample_period();
}

// 16-bit samples as little-endian bytes, in hexadecimal.
void emit_samples(std::string& reply, const std::vector<int16_t>& samples) {
    std::vector<uint8_t> bytes(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        // The unsigned cast keeps the bit pattern and makes the shift below well defined: -2
        // becomes 0xFFFE and goes out as byte FE, then FF.
        const auto v = static_cast<uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<uint8_t>(v);
        bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    json_emit_hex(reply, bytes.data(), bytes.size());
}

// The text starts with a comma, so it must follow another member of an object that is still open.
// Samples are listed by slot index, not rotated to begin at `read_index`; the client has to do
// that with the indices given.
void append_fifo_state(std::string& reply, const gba::GbaAudio& audio, int fifo, const char* name) {
    const gba::GbaAudio::FifoDebugState f = audio.debug_fifo_state(fifo);
    appendf(reply, ",\"%s\":{\"write\":%u,\"read\":%u,\"count\":%u,\"shift_word\":%u,\"bytes_remaining\":%u,\"samples\":[",
            name, f.write_index, f.read_index, f.count, f.shift_word, f.bytes_remaining);
    for (size_t i = 0; i < f.slot_samples.size(); ++i) {
        appendf(reply, "%s%d", i == 0 ? "" : ",", f.slot_samples[i]);
    }
    reply += "]}";
}

}  // namespace

void cmd_audio_samples(const TcpDebugServer::Context& context, const std::string& line, std::string& reply) {
    if (context.bus == nullptr) return emit_error(reply, "bus unavailable");
    gba::GbaAudio& audio = context.bus->audio;
    uint64_t n = kAudioSamplesDefault;
    extract_first_uint(line, {"\"max\"", "\"count\"", "\"samples\""}, n);
    std::vector<int16_t> samples;
    // A request for zero skips the drain, which lets a client read the rate and the running total
    // without taking samples.
    if (n > 0) {
        samples.resize(std::min(n, kAudioSamplesCap));
        // The vector is first sized to the request as room for the copy, then cut to the number
        // delivered, so `count` and the hex data agree. Drained samples are not offered again, so
        // two clients polling this command would share one stream between them.
        samples.resize(audio.drain_samples(samples.data(), samples.size()));
    }
    appendf(reply, "{\"ok\":true,\"rate\":%u,\"count\":%llu,\"samples_generated\":%llu,\"data\":", audio_rate(audio),
            static_cast<unsigned long long>(samples.size()), static_cast<unsigned long long>(audio.total_samples()));
    emit_samples(reply, samples);
    reply += '}';
}

void cmd_audio_cap(const TcpDebugServer::Context& context, const std::string& line, std::string& reply) {
    if (context.bus == nullptr) return emit_error(reply, "bus unavailable");
    const gba::GbaAudio& audio = context.bus->audio;
    const uint64_t n = requested_count(line, {"\"count\"", "\"max\""}, kAudioCapDefault, kAudioCapCap);
    const uint64_t head = audio.total_samples();
    // Without a start the newest `n` samples are chosen: with head 10000 and n 8192 that is index
    // 1808. When `n` covers everything generated, the start is 0, which also avoids an unsigned
    // wrap. A "start" in the request replaces this value.
    uint64_t start = n < head ? head - n : 0;
    extract_uint(line, "\"start\"", start);
    // No reply holds more samples than were generated.
    std::vector<gba::GbaAudio::CapSample> records(std::min(n, head));
    // The query receives `first` by pointer and can move it away from `start`, so the reply prints
    // `first` and clients must number the samples from there.
    uint64_t first = start;
    const size_t count = audio.query_capture(start, records.size(), records.data(), &first);
    // Needed for memory safety as well as for the output: `values` has `count` elements, and the
    // transform below writes one for every record left in the vector.
    records.resize(count);
    // Once the ring has filled, the oldest sample still held lies one capacity behind the head;
    // five samples past capacity gives 5.
    const uint64_t oldest = head >= kAudioCapCap ? head - kAudioCapCap : 0;
    appendf(reply, "{\"ok\":true,\"rate\":%u,\"count\":%llu,\"first\":%llu,\"head\":%llu,\"oldest\":%llu",
            audio_rate(audio), static_cast<unsigned long long>(count), static_cast<unsigned long long>(first),
            static_cast<unsigned long long>(head), static_cast<unsigned long long>(oldest));
    using Field = int16_t (*)(const gba::GbaAudio::CapSample&);
    // Each row becomes one member holding a whole column of samples. The lambdas capture nothing,
    // so they convert to plain function pointers. Element k of every column comes from the same
    // record, which keeps the channels aligned with each other.
    const std::pair<const char*, Field> fields[] = {
        {"mixed", [](const gba::GbaAudio::CapSample& s) { return s.mixed; }},
        {"ch1", [](const gba::GbaAudio::CapSample& s) { return s.tap.ch1; }},
        {"ch2", [](const gba::GbaAudio::CapSample& s) { return s.tap.ch2; }},
        {"ch3", [](const gba::GbaAudio::CapSample& s) { return s.tap.ch3; }},
        {"ch4", [](const gba::GbaAudio::CapSample& s) { return s.tap.ch4; }},
        {"direct_a", [](const gba::GbaAudio::CapSample& s) { return s.tap.fifo_a; }},
        {"direct_b", [](const gba::GbaAudio::CapSample& s) { return s.tap.fifo_b; }},
    };
    std::vector<int16_t> values(count);
    for (const auto& [name, field] : fields) {
        std::transform(records.begin(), records.end(), values.begin(), field);
        appendf(reply, ",\"%s\":", name);
        emit_samples(reply, values);
    }
    reply += '}';
}

void cmd_audio_state(const TcpDebugServer::Context& context, std::string& reply) {
    if (context.bus == nullptr) return emit_error(reply, "bus unavailable");
    const gba::GbaAudio& audio = context.bus->audio;
    const uint32_t rate = audio_rate(audio);
    // `cycles_per_sample` is calculated back from the rate, not read from the period: 32768
    // samples per second gives 512 again, and a rate of 0 gives 0.
    appendf(reply,
            "{\"ok\":true,\"rate\":%u,\"samples_generated\":%llu,\"soundbias\":%u,\"cycles_per_sample\":%u,"
            "\"samples_per_event\":%u,\"cycle_accumulator\":%u,\"cycles_until_event\":%u",
            rate, static_cast<unsigned long long>(audio.total_samples()), audio.soundbias(),
            rate == 0 ? 0 : (1u << 24) / rate, audio.samples_per_event(), audio.event_cycle_accumulator(),
            audio.cycles_until_next_sample_event());
    append_fifo_state(reply, audio, 0, "fifo_a");
    append_fifo_state(reply, audio, 1, "fifo_b");
    const gba::GbaIo& io = context.bus->io;
    // DMA channels 1 and 2 are the ones that can feed the sound FIFOs on this console, so channels
    // 0 and 3 are left out.
    for (int channel : {1, 2}) {
        appendf(reply, ",\"dma%d\":{\"next_source\":%u,\"next_dest\":%u,\"runs\":%llu,\"words\":%llu}", channel,
                io.dma_next_source[channel], io.dma_next_dest[channel],
                static_cast<unsigned long long>(io.dma_runs[channel]),
                static_cast<unsigned long long>(io.dma_words[channel]));
    }
    reply += '}';
}

void cmd_audio_trace(const TcpDebugServer::Context& context, const std::string& line, std::string& reply) {
    if (context.bus == nullptr) return emit_error(reply, "bus unavailable");
    const gba::GbaAudio& audio = context.bus->audio;
    const uint64_t n = requested_count(line, {"\"max\"", "\"count\""}, kAudioTraceDefault, kAudioTraceCap);
    const uint32_t held = audio.debug_trace_count();
    // Limiting the count to what is held keeps `held - sent` from wrapping. With 100 entries held
    // and 128 asked for, all 100 go out from index 0; with 300 held, the loop covers 172 to 299.
    const auto sent = static_cast<uint32_t>(std::min<uint64_t>(n, held));
    // The flag only reports whether tracing is on; entries already held are sent either way.
    reply += gba::GbaAudio::debug_fifo_trace_enabled() ? "{\"ok\":true,\"enabled\":true,\"entries\":["
                                                        : "{\"ok\":true,\"enabled\":false,\"entries\":[";
    for (uint32_t i = held - sent; i < held; ++i) {
        const gba::GbaAudio::FifoTraceEntry e = audio.debug_trace_entry(i);
        appendf(reply,
                "%s{\"base\":%llu,\"fifo\":%u,\"until\":%u,\"start\":%u,\"slots\":%u,\"count\":%u,\"remaining\":%u,"
                "\"sample\":%d}",
                i == held - sent ? "" : ",", static_cast<unsigned long long>(e.base), e.fifo, e.until, e.start,
                e.slots, e.count, e.remaining, e.sample);
    }
    reply += "]}";
}

void cmd_runtime_trace(const TcpDebugServer::Context& context, const std::string& line, std::string& reply) {
    if (!context.runtime_trace) return emit_error(reply, "runtime trace unavailable");
    const uint64_t n = requested_count(line, {"\"max\"", "\"count\""}, kRuntimeTraceDefault, kRuntimeTraceCap);
    std::vector<RuntimeTraceEntry> entries(n);
    // The callback's result is clamped to `n`, so the loop below stays inside `entries` even if it
    // reports a larger number. For `n` = 0 it is handed a null pointer and a length of 0.
    const uint32_t count = std::min<uint32_t>(
        context.runtime_trace(n == 0 ? nullptr : entries.data(), static_cast<uint32_t>(n)), static_cast<uint32_t>(n));
    appendf(reply, "{\"ok\":true,\"enabled\":%s,\"count\":%u,\"entries\":[",
            g_runtime_trace_enabled != 0 ? "true" : "false", count);
    for (uint32_t i = 0; i < count; ++i) {
        const RuntimeTraceEntry& e = entries[i];
        // The stack pointer and link register are printed as r13 and r14. Registers r6 to r11 have
        // no member in the reply.
        appendf(reply,
                "%s{\"seq\":%u,\"cycles\":%llu,\"kind\":%u,\"pc\":%u,\"cpsr\":%u,\"addr\":%u,\"value\":%u,\"aux\":%u,"
                "\"r0\":%u,\"r1\":%u,\"r2\":%u,\"r3\":%u,\"r4\":%u,\"r5\":%u,\"r12\":%u,\"r13\":%u,\"r14\":%u}",
                i == 0 ? "" : ",", e.seq, static_cast<unsigned long long>(e.cycles), e.kind, e.pc, e.cpsr, e.address,
                e.value, e.aux, e.r0, e.r1, e.r2, e.r3, e.r4, e.r5, e.r12, e.sp, e.lr);
    }
    reply += "]}";
}

void cmd_cyc_anchor(const std::string& line, std::string& reply) {
    uint64_t pc = 0;
    if (!extract_uint(line, "\"pc\"", pc)) return emit_error(reply, "missing pc");
    const uint64_t n = requested_count(line, {"\"hits\"", "\"count\"", "\"max\""}, kAnchorDefault, kAnchorCap);
    // Sized by the smaller of the request and the number of recorded stamps, so a large request
    // against a short log allocates little. An empty vector skips the query altogether.
    std::vector<uint64_t> stamps(std::min<uint64_t>(n, runtime_fp_count()));
    const uint32_t count = stamps.empty() ? 0
                                          : runtime_fp_query_pc(static_cast<uint32_t>(pc), static_cast<uint32_t>(stamps.size()),
                                                                stamps.data());
    // `armed` and `fp_count` let a client tell an address that was never hit from a trace that is
    // off or still empty.
    appendf(reply, "{\"ok\":true,\"pc\":%llu,\"armed\":%u,\"fp_count\":%u,\"count\":%u,\"cyc\":[",
            static_cast<unsigned long long>(pc), g_runtime_insn_trace != 0 ? 1u : 0u, runtime_fp_count(), count);
    for (uint32_t i = 0; i < count; ++i) {
        appendf(reply, "%s%llu", i == 0 ? "" : ",", static_cast<unsigned long long>(stamps[i]));
    }
    reply += "]}";
}

void cmd_irq_cap(const std::string& line, std::string& reply) {
    const uint64_t n = requested_count(line, {"\"count\"", "\"max\""}, kIrqCapDefault, kIrqCapCap);
    // With three interrupts logged, a request for 65536 allocates three records. The copy may
    // still return fewer, so the loop below runs to `count` and not to the vector's size.
    std::vector<IrqLogRecord> records(std::min<uint64_t>(n, runtime_irq_log_count()));
    const uint32_t count =
        records.empty() ? 0 : runtime_irq_log_copy_recent(records.data(), static_cast<uint32_t>(records.size()));
    // `total` is the log's own count, so a client that sees it above `count` knows there is more
    // to ask for.
    appendf(reply, "{\"ok\":true,\"total\":%u,\"count\":%u,\"entries\":[", runtime_irq_log_count(), count);
    for (uint32_t i = 0; i < count; ++i) {
        const IrqLogRecord& r = records[i];
        appendf(reply, "%s{\"cycle\":%llu,\"src\":%u,\"ret\":%u,\"cpsr\":%u,\"from_halt\":%u}", i == 0 ? "" : ",",
                static_cast<unsigned long long>(r.cycles), r.source, r.ret, r.cpsr, r.from_halt);
    }
    reply += "]}";
}

void cmd_mmio_cap(const std::string& line, std::string& reply) {
    const uint64_t n = requested_count(line, {"\"count\"", "\"max\""}, kMmioCapDefault, kMmioCapCap);
    const uint64_t total = gba::gba_mmio_cap_total();
    const uint64_t oldest = gba::gba_mmio_cap_oldest();
    // Defaults to the newest `n` entries: a total of 5000 with n 4096 starts at 904. When `n`
    // covers the whole total, it starts at the oldest entry held, which need not be number 0.
    uint64_t start = n < total ? total - n : oldest;
    extract_uint(line, "\"start\"", start);
    std::vector<gba::MmioCapEntry> entries(std::min(n, total));
    uint64_t first = start;
    // `first` is passed so that the query can change it, and the reply gives both it and `oldest`.
    // A client reading in steps should continue from `first` + `count`, not from the start it
    // asked for.
    const uint64_t count = gba::gba_mmio_cap_query(start, entries.size(), entries.data(), first);
    appendf(reply, "{\"ok\":true,\"enabled\":%s,\"total\":%llu,\"oldest\":%llu,\"first\":%llu,\"count\":%llu,\"entries\":[",
            gba::gba_mmio_cap_enabled() ? "true" : "false", static_cast<unsigned long long>(total),
            static_cast<unsigned long long>(oldest), static_cast<unsigned long long>(first),
            static_cast<unsigned long long>(count));
    for (uint64_t i = 0; i < count; ++i) {
        const gba::MmioCapEntry& e = entries[i];
        appendf(reply, "%s{\"cycle\":%llu,\"addr\":%llu,\"value\":%llu,\"size\":%u,\"pc\":%llu}", i == 0 ? "" : ",",
                static_cast<unsigned long long>(e.cycles), static_cast<unsigned long long>(e.address),
                static_cast<unsigned long long>(e.value), e.size, static_cast<unsigned long long>(e.pc));
    }
    reply += "]}";
}

}  // namespace corvex::debug
