// The debug server's line dispatcher without a socket: argument readers, the matching order, every
// error message over an empty context, and the commands over a real console with seeded memory.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "debug/tcp_debug_server.h"
#include "debug/tcp_request.h"
#include "gba/bus.h"
#include "gba/ppu/ppu.h"
#include "runtime/cpu_state.h"
#include "runtime/guest_time.h"
#include "tests/debug/json_check.h"

namespace {

using corvex::debug::TcpDebugServer;
using kwy_test::JsonCheck;

// Runs one line through serve_line as a connection would. Each reply that passes through here must
// also be valid JSON without a raw line feed, since clients cut the stream into replies at line
// feeds. Tests that discard the returned text still get these two checks.
std::string reply_to(const TcpDebugServer::Context& context, const std::string& line, bool* quit_out = nullptr) {
    std::string reply;
    bool quit = false;
    corvex::debug::serve_line(context, line, reply, quit);
    if (quit_out != nullptr) *quit_out = quit;
    EXPECT_TRUE(JsonCheck::valid(reply)) << line << " -> " << reply;
    EXPECT_EQ(reply.find('\n'), std::string::npos) << reply;
    return reply;
}

// The message is pasted in unescaped, so a text holding quotes or backslashes has to be passed in
// its escaped JSON form, as the savestate_load case further down does.
std::string error_of(const std::string& message) {
    return "{\"ok\":false,\"error\":\"" + message + "\"}";
}

TEST(tcp_request, reads_numbers_as_the_protocol_writes_them) {
    struct Case {
        const char* line;
        bool found;
        uint64_t value;
    };
    // Digits are read up to the first character that does not fit, so 12abc gives 12, while 0x and
    // 0xg have no digit after the prefix and fail. Nothing saturates: decimal overflow wraps
    // modulo 2^64, and of seventeen hex F digits the topmost is shifted out, which leaves 64 set
    // bits.
    const Case cases[] = {
        {R"({"addr":16})", true, 16},
        {R"({"addr":0x10})", true, 16},
        {R"({"addr":0X1f})", true, 31},
        {R"({"addr":"0x10"})", true, 16},
        {R"({"addr":  12abc})", true, 12},
        {R"({"addr":-1})", false, 0},
        {R"({"addr":0x})", false, 0},
        {R"({"addr":0xg})", false, 0},
        {R"({"addr"})", false, 0},
        {R"({"len":5})", false, 0},
        {R"({"addr":18446744073709551617})", true, 1},  // 2^64 + 1 wraps
        {R"({"addr":0x1FFFFFFFFFFFFFFFF})", true, 0xFFFFFFFFFFFFFFFFull},
    };
    for (const Case& c : cases) {
        // 777 appears as no expected value in the table, so finding it again after a failed read
        // proves that extract_uint leaves its output alone on failure.
        uint64_t value = 777;
        EXPECT_EQ(corvex::debug::extract_uint(c.line, "\"addr\"", value), c.found) << c.line;
        EXPECT_EQ(value, c.found ? c.value : 777) << c.line;
    }
}

TEST(tcp_request, reads_paths_with_their_escapes) {
    std::string out = "kept";
    EXPECT_TRUE(corvex::debug::extract_string(R"({"path": "a\"b\\c\n"})", "\"path\"", out));
    EXPECT_EQ(out, "a\"b\\cn");
    EXPECT_TRUE(corvex::debug::extract_string(R"({"path":""})", "\"path\"", out));
    EXPECT_EQ(out, "");
    out = "kept";
    EXPECT_FALSE(corvex::debug::extract_string(R"({"path":abc})", "\"path\"", out));
    EXPECT_FALSE(corvex::debug::extract_string(R"({"path":"open)", "\"path\"", out));
    EXPECT_FALSE(corvex::debug::extract_string(R"({"file":"x"})", "\"path\"", out));
}

TEST(tcp_request, escapes_every_variable_text_into_valid_json) {
    std::string reply;
    // The zero byte is appended as a char because a literal converted to std::string would end
    // there. The text then covers a quote, a backslash, a line feed, a control byte, a valid
    // two-byte UTF-8 letter, a lone 0xFF and a zero in the middle.
    const std::string text = std::string("q\"b\\n\nt\x01 \xC3\xA9 \xFF") + '\0' + "end";
    corvex::debug::emit_error(reply, text);
    EXPECT_TRUE(JsonCheck::valid(reply)) << reply;
    EXPECT_EQ(reply, "{\"ok\":false,\"error\":\"q\\\"b\\\\n\\nt\\u0001 \xC3\xA9 \\u00ff\\u0000end\"}");
}

TEST(tcp_request, writes_bytes_as_lower_case_hex) {
    std::string reply;
    const uint8_t bytes[] = {0x00, 0xAB, 0x7F, 0x10};
    corvex::debug::json_emit_hex(reply, bytes, 4);
    // A length of zero still writes the pair of quotes, so a reply with no data keeps a
    // well-formed value. Both calls append to the same reply, which is why the two results stand
    // side by side.
    corvex::debug::json_emit_hex(reply, bytes, 0);
    EXPECT_EQ(reply, "\"00ab7f10\"\"\"");

    // Every byte value, after text already in the reply.
    uint8_t all[256];
    // The expected text starts with the x already in the reply and the opening quote, so an
    // emitter that overwrote the reply instead of appending would fail.
    std::string expected = "x\"";
    for (int b = 0; b < 256; ++b) {
        all[b] = static_cast<uint8_t>(b);
        // The high four bits pick the first digit and the low four the second: 0xAB gives a, then
        // b.
        expected += "0123456789abcdef"[b >> 4];
        expected += "0123456789abcdef"[b & 15];
    }
    reply = "x";
    corvex::debug::json_emit_hex(reply, all, sizeof all);
    EXPECT_EQ(reply, expected + "\"");
}

TEST(tcp_framer, hands_out_lines_and_measures_what_is_left) {
    corvex::debug::TcpLineFramer framer;
    std::string line;
    // The twelve bytes are one full line with its carriage return and line feed, six bytes, plus
    // the first six bytes of the next line. The lengths are passed by hand and must match the
    // literals.
    framer.append("ping\r\n{\"cmd\"", 12);
    ASSERT_TRUE(framer.next_line(line));
    EXPECT_EQ(line, "ping");
    // The unfinished half stays in the framer and is not handed out until its line feed arrives
    // with the next append.
    EXPECT_FALSE(framer.next_line(line));
    // The seven bytes finish the pending line and add two empty ones, the first ended by a
    // carriage return and line feed, the second by a line feed alone. Empty lines are handed out
    // too, not skipped.
    framer.append(":1}\n\r\n\n", 7);
    ASSERT_TRUE(framer.next_line(line));
    EXPECT_EQ(line, "{\"cmd\":1}");
    ASSERT_TRUE(framer.next_line(line));
    EXPECT_EQ(line, "");
    ASSERT_TRUE(framer.next_line(line));
    EXPECT_EQ(line, "");
    EXPECT_FALSE(framer.next_line(line));

    // The framer is empty here, since the last next_line found nothing left, so the pending size
    // is exactly what is appended now. Holding kTcpMaxPendingBytes without a line feed is still
    // allowed; one byte more is too long.
    const std::string limit(corvex::debug::kTcpMaxPendingBytes, 'x');
    framer.append(limit.data(), limit.size());
    EXPECT_FALSE(framer.next_line(line));
    EXPECT_FALSE(framer.too_long());
    framer.append("x", 1);
    EXPECT_TRUE(framer.too_long());
}

// Methods match in upper case only and need what follows them, so GET alone and get / fail. Header
// names match in either case but must be followed by the colon, so origin: counts and Hostname:
// does not. A method inside a JSON value is no match, because only the start of the line counts.
TEST(tcp_framer, knows_what_a_browser_sends) {
    for (const char* line : {"GET / HTTP/1.1", "POST /x HTTP/1.1", "PUT / HTTP/1.0", "OPTIONS * HTTP/1.1",
                             "HEAD / HTTP/1.1", "DELETE / HTTP/1.1", "PATCH / HTTP/1.1", "CONNECT a:1 HTTP/1.1",
                             "TRACE / HTTP/1.1", "Host: 127.0.0.1:5000", "origin: http://x", "User-Agent: y"}) {
        EXPECT_TRUE(corvex::debug::is_web_request_line(line)) << line;
    }
    for (const char* line : {"ping", "{\"cmd\":\"GET \"}", "GET", "get / HTTP/1.1", "Hostname: x", ""}) {
        EXPECT_FALSE(corvex::debug::is_web_request_line(line)) << line;
    }
}

// Every command whose needs are missing, over a context with nothing set.
TEST(tcp_dispatch, empty_context_answers_every_missing_need) {
    const TcpDebugServer::Context none;
    struct Case {
        const char* line;
        std::string reply;
    };
    // A missing bus is reported before missing arguments: read_pal has neither addr nor len here
    // and still answers bus unavailable. Where an argument is checked first the reply names it, as
    // for set_break_pc and symbol. Ping, frame, continue, pause, counters and quit need nothing
    // and succeed, with zero for values that have no source.
    const Case cases[] = {
        {"ping", "{\"ok\":true,\"who\":\"corvex_native\"}"},
        {R"({"cmd":"ping"})", "{\"ok\":true,\"who\":\"corvex_native\"}"},
        {"PING", error_of("unknown command")},
        {"", error_of("unknown command")},
        {"\r", error_of("unknown command")},
        {R"({"cmd":"run_frames","n":1})", error_of("step callback not wired")},
        {R"({"cmd":"frame"})", "{\"ok\":true,\"frame\":0}"},
        {R"({"cmd":"frame","x":"emu_y"})", error_of("unknown command")},
        {R"({"cmd":"step_inst"})", error_of("step_inst callback not wired")},
        {R"({"cmd":"step"})", error_of("step callback not wired")},
        {R"({"cmd":"step_to_vblank"})", error_of("step callback not wired")},
        {R"({"cmd":"continue"})", "{\"ok\":true,\"run\":\"running\"}"},
        {R"({"cmd":"resume"})", "{\"ok\":true,\"run\":\"running\"}"},
        {R"({"cmd":"pause"})", "{\"ok\":true,\"run\":\"paused\"}"},
        {R"({"cmd":"run_status"})", error_of("no run_status")},
        {R"({"cmd":"read_oam","addr":0,"len":1})", error_of("bus unavailable")},
        {R"({"cmd":"read_pal"})", error_of("bus unavailable")},
        {R"({"cmd":"read_vram"})", error_of("bus unavailable")},
        {R"({"cmd":"read_iwram"})", error_of("bus unavailable")},
        {R"({"cmd":"read_ewram"})", error_of("bus unavailable")},
        {R"({"cmd":"read_io"})", error_of("bus unavailable")},
        {R"({"cmd":"matrix_state"})", error_of("bus unavailable")},
        {R"({"cmd":"m4a_dump"})", error_of("bus unavailable")},
        {R"({"cmd":"m4a_detect"})", error_of("bus unavailable")},
        {R"({"cmd":"set_keyinput","value":1})", error_of("bus unavailable")},
        {R"({"cmd":"set_break_pc"})", error_of("missing value")},
        {R"({"cmd":"symbol"})", error_of("missing addr")},
        {R"({"cmd":"ppu_state"})", error_of("ppu unavailable")},
        {R"({"cmd":"screenshot"})", error_of("ppu unavailable")},
        {R"({"cmd":"audio_samples"})", error_of("bus unavailable")},
        {R"({"cmd":"audio_cap"})", error_of("bus unavailable")},
        {R"({"cmd":"audio_state"})", error_of("bus unavailable")},
        {R"({"cmd":"audio_trace"})", error_of("bus unavailable")},
        {R"({"cmd":"runtime_trace"})", error_of("runtime trace unavailable")},
        {R"({"cmd":"cyc_anchor","hits":3})", error_of("missing pc")},
        {R"({"cmd":"state_hash"})", error_of("bus unavailable")},
        {R"({"cmd":"registers"})", error_of("cpu unavailable")},
        {R"({"cmd":"counters"})",
         "{\"ok\":true,\"steps\":0,\"irq_entries\":0,\"swi_entries\":0,\"halt_steps\":0,\"vblank_irqs_raised\":0,"
         "\"cycles_elapsed\":0,\"last_step_cycles\":0,\"sync_frames\":0}"},
        {R"({"cmd":"misses"})", error_of("misses_query callback not wired")},
        {R"({"cmd":"savestate_save","path":"a"})", error_of("savestate_save callback not wired")},
        {R"({"cmd":"fp_save","path":"a"})", error_of("fp_save callback not wired (insn fingerprinting unavailable)")},
        {R"({"cmd":"savestate_load","path":"a"})", error_of("savestate_load callback not wired")},
        {R"({"cmd":"quit"})", "{\"ok\":true,\"bye\":true}"},
    };
    for (const Case& c : cases) EXPECT_EQ(reply_to(none, c.line), c.reply) << c.line;
}

TEST(tcp_dispatch, wired_callbacks_report_their_argument_errors) {
    int steps = 0;
    TcpDebugServer::Context c;
    // Succeeds on the first two calls and fails on the third, so a run of five frames has to stop
    // early and report the two that completed.
    c.step = [&] { return ++steps != 3; };
    // Fails without filling in an error text, which makes the dispatcher fall back to its own
    // savestate_save failed.
    c.savestate_save = [](const std::string&, std::string&) { return false; };
    c.savestate_load = [](const std::string& path, std::string& error) {
        // The path arrives with its escapes already removed, so a\"b in the request is a"b here.
        // The quotes in this message must then be escaped again when the reply is written.
        error = "snapshot: cannot open \"" + path + "\"";
        return false;
    };
    // The returned number goes into the reply as count.
    c.fp_save = [](const std::string&, std::string&) -> uint32_t { return 7; };
    struct Case {
        const char* line;
        std::string reply;
    };
    // The cases share the steps counter, so their order matters: n 5 must be the first to call
    // step if it is to fail on its third frame. A count that is too large, and a keyinput without
    // a bus, must be refused before any frame runs, or the total checked below would be higher.
    const Case cases[] = {
        {R"({"cmd":"run_frames"})", error_of("missing n")},
        {R"({"cmd":"run_frames","n":1000001})", error_of("n too large")},
        {R"({"cmd":"run_frames","n":0})", "{\"ok\":true,\"frames\":0,\"frame\":0}"},
        {R"({"cmd":"run_frames","n":5})", "{\"ok\":false,\"frames\":2,\"frame\":0}"},
        {R"({"cmd":"run_frames","n":1,"keyinput":0x3FE})", error_of("bus unavailable")},
        {R"({"cmd":"savestate_save"})", error_of("missing path")},
        {R"({"cmd":"savestate_save","path":""})", error_of("missing path")},
        {R"({"cmd":"savestate_save","path":"s.gbas"})", error_of("savestate_save failed")},
        {R"({"cmd":"savestate_load","path":"a\"b"})", error_of("snapshot: cannot open \\\"a\\\"b\\\"")},
        {R"({"cmd":"fp_save","path":"f.bin"})", "{\"ok\":true,\"count\":7}"},
        {R"({"cmd":"fp_save"})", error_of("missing path")},
    };
    for (const Case& c2 : cases) EXPECT_EQ(reply_to(c, c2.line), c2.reply) << c2.line;
    EXPECT_EQ(steps, 3);  // n 0 ran nothing; n 5 stopped at the failing third call
}

TEST(tcp_dispatch, the_first_name_in_the_fixed_order_decides) {
    int paused = 0;
    bool saved = false;
    TcpDebugServer::Context c;
    c.pause = [&] { ++paused; };
    // The assignment both records that the callback ran and returns true, so a wrongly chosen save
    // would look successful and be caught by the flag.
    c.savestate_save = [&](const std::string&, std::string&) { return saved = true; };
    // Commands are found by searching the whole line for a quoted name, in a fixed order, not by
    // reading the cmd value. Here pause is tried before savestate_save, so the "pause" in path and
    // x wins although cmd says savestate_save. Changing the order of the tests in the dispatcher
    // changes what such lines do.
    EXPECT_EQ(reply_to(c, R"({"cmd":"savestate_save","path":"pause","x":"pause"})"), "{\"ok\":true,\"run\":\"paused\"}");
    EXPECT_EQ(paused, 1);
    EXPECT_FALSE(saved);
    // "step" is not found inside "step_inst", nor "read_io" inside "read_iwram".
    EXPECT_EQ(reply_to(c, R"({"cmd":"step_inst"})"), error_of("step_inst callback not wired"));
    EXPECT_EQ(reply_to(c, R"({"cmd":"read_iwram"})"), error_of("bus unavailable"));
    bool quit = false;
    // The reply itself is checked elsewhere; what matters here is the flag that tells the caller
    // to end the server.
    reply_to(c, R"({"cmd":"quit"})", &quit);
    EXPECT_TRUE(quit);
}

TEST(tcp_dispatch, pre_dispatch_answers_first_and_echoes_are_escaped) {
    TcpDebugServer::Context c;
    // Returning true means the reply is complete and dispatch ends. Returning false hands the line
    // on to the built-in commands, which is how the quit below still gets its normal answer.
    c.pre_dispatch = [](const std::string& line, std::string& reply) {
        if (line.find("touch_") == std::string::npos) return false;
        reply = "{\"ok\":true,\"touched\":true}";
        return true;
    };
    c.savestate_save = [](const std::string&, std::string&) { return true; };
    EXPECT_EQ(reply_to(c, R"({"cmd":"touch_down","x":1})"), "{\"ok\":true,\"touched\":true}");
    bool quit = false;
    EXPECT_EQ(reply_to(c, R"({"cmd":"quit"})", &quit), "{\"ok\":true,\"bye\":true}");
    EXPECT_TRUE(quit);
    // The request spells the path with a doubled backslash and an escaped quote. It is decoded to
    // dir\q"s.gbas for the callback and escaped again for the reply, so both spellings match.
    EXPECT_EQ(reply_to(c, R"({"cmd":"savestate_save","path":"dir\\q\"s.gbas"})"),
              "{\"ok\":true,\"saved\":\"dir\\\\q\\\"s.gbas\"}");
}

TEST(tcp_dispatch, step_inst_reports_registers_or_the_refusal) {
    ArmCpuState cpu{};
    // Each register gets a value that names its index, so a swapped or shifted register shows up
    // at once. R[15] is 115 and is reported as pc, not as r15.
    for (int i = 0; i < 16; ++i) cpu.R[i] = 100 + i;
    cpu.cpsr = 0x1F;
    const uint32_t last = 9;
    const uint64_t elapsed = 1234;
    TcpDebugServer::Context c;
    // The context holds plain pointers to these locals, which must outlive every request made
    // through it.
    c.cpu = &cpu;
    c.last_step_cycles = &last;
    c.cycles_elapsed = &elapsed;
    bool parked = true;
    // The flag is captured by reference, so clearing it further down turns the same callback into
    // one that refuses. The error text it writes becomes the reply's error.
    c.step_inst = [&](std::string& error) {
        if (!parked) error = "core not parked";
        return parked;
    };
    EXPECT_EQ(reply_to(c, R"({"cmd":"step_inst"})"),
              "{\"ok\":true,\"pc\":115,\"frame\":0,\"cycles\":9,\"cycles_elapsed\":1234,\"r0\":100,\"r1\":101,"
              "\"r2\":102,\"r3\":103,\"r4\":104,\"r5\":105,\"r6\":106,\"r7\":107,\"r8\":108,\"r9\":109,\"r10\":110,"
              "\"r11\":111,\"r12\":112,\"r13\":113,\"r14\":114,\"cpsr\":31}");
    // On a refusal the reply carries only the error and none of the registers, even though cpu is
    // still set.
    parked = false;
    EXPECT_EQ(reply_to(c, R"({"cmd":"step_inst"})"), error_of("core not parked"));
}

TEST(tcp_dispatch, registers_from_the_interpreter_build_the_status_word) {
    armv4t::CPUState interp;
    interp.R[15] = 0x08000000;
    interp.cpsr.set_word(0x8000003F);  // N and T set, System mode
    TcpDebugServer::Context c;
    // Only the interpreter's state is set and cpu stays null, so the registers command has to fall
    // back to this one instead of answering cpu unavailable.
    c.interp_cpu = &interp;
    const std::string reply = reply_to(c, R"({"cmd":"registers"})");
    // Values are written as unsigned decimals: 0x08000000 is 134217728, and 0x8000003F is
    // 2147483711, which would turn negative as a signed 32-bit number. The closing brace in the
    // search pins cpsr as the last member.
    EXPECT_NE(reply.find("\"r15\":134217728,\"cpsr\":2147483711}"), std::string::npos) << reply;
}

// Gives each test a fresh bus and picture unit, linked to each other and to the context through
// raw pointers; the unique_ptr members own them. The cycle count and break address are globals of
// the process, so SetUp resets them as well.
class tcp_dispatch_bus : public ::testing::Test {
  protected:
    void SetUp() override {
        bus = std::make_unique<gba::GbaBus>();
        ppu = std::make_unique<gba::GbaPpu>();
        bus->io.bus = bus.get();
        bus->io.ppu = ppu.get();
        context.bus = bus.get();
        context.ppu = ppu.get();
        g_runtime_cycles = 0;
        g_runtime_break_pc = 0;
    }
    // Clears the break address again so that one set by a test does not stay behind for tests
    // outside this fixture.
    void TearDown() override { g_runtime_break_pc = 0; }

    std::unique_ptr<gba::GbaBus> bus;
    std::unique_ptr<gba::GbaPpu> ppu;
    TcpDebugServer::Context context;
};

TEST_F(tcp_dispatch_bus, region_reads_take_absolute_or_relative_addresses_and_keep_to_the_region) {
    // Consecutive bytes differ by 7 modulo 256, so a read that starts a few bytes off returns
    // different data.
    for (size_t i = 0; i < bus->iwram.size(); ++i) bus->iwram[i] = static_cast<uint8_t>(i * 7);
    std::string expected_tail;
    // The last 16 bytes of the 0x8000 bytes of IWRAM, from offset 0x7FF0. A length of 16 ends
    // exactly at the end of the region, while 17 goes one byte past it and is refused.
    corvex::debug::json_emit_hex(expected_tail, bus->iwram.data() + 0x7FF0, 16);
    EXPECT_EQ(reply_to(context, R"({"cmd":"read_iwram","addr":"0x03007FF0","len":16})"),
              "{\"ok\":true,\"base\":50364400,\"len\":16,\"data\":" + expected_tail + "}");
    EXPECT_EQ(reply_to(context, R"({"cmd":"read_iwram","addr":"0x03007FF0","len":17})"), error_of("out of range"));
    // An address below the region's base is taken as an offset: 16 means 0x03000010, and the reply
    // gives the absolute base 50331664 either way.
    const std::string relative = reply_to(context, R"({"cmd":"read_iwram","addr":16,"len":4})");
    EXPECT_EQ(relative, reply_to(context, R"({"cmd":"read_iwram","addr":"0x03000010","len":4})"));
    EXPECT_NE(relative.find("\"base\":50331664"), std::string::npos);
    // 0x02040000 is one past the last byte of EWRAM. Reading zero bytes there is allowed, since
    // start plus length still does not pass the end, but one byte is out of range.
    EXPECT_EQ(reply_to(context, R"({"cmd":"read_ewram","addr":"0x02040000","len":0})"),
              "{\"ok\":true,\"base\":33816576,\"len\":0,\"data\":\"\"}");
    EXPECT_EQ(reply_to(context, R"({"cmd":"read_ewram","addr":"0x02040000","len":1})"), error_of("out of range"));
    EXPECT_EQ(reply_to(context, R"({"cmd":"read_vram","addr":"0x06018000","len":1})"), error_of("out of range"));
    EXPECT_EQ(reply_to(context, R"({"cmd":"read_oam","addr":0,"len":0x401})"), error_of("out of range"));
    EXPECT_EQ(reply_to(context, R"({"cmd":"read_pal","len":4})"), error_of("missing addr/len"));
    EXPECT_EQ(reply_to(context, R"({"cmd":"read_io","addr":0})"), error_of("missing addr/len"));
    // A huge length cannot wrap the bounds test.
    EXPECT_EQ(reply_to(context, R"({"cmd":"read_pal","addr":4,"len":0xFFFFFFFFFFFFFFFF})"), error_of("out of range"));

    bus->io.write16(0x08, 0x1234);  // BG0CNT
    // The register was written as 0x1234 and is stored low byte first, so the dump shows 34 12,
    // followed by the two zero bytes of the next register. The 1024 bytes cover the whole range
    // read_io accepts.
    const std::string io = reply_to(context, R"({"cmd":"read_io","addr":"0x04000000","len":1024})");
    EXPECT_NE(io.find("\"base\":67108864,\"len\":1024"), std::string::npos);
    EXPECT_NE(io.find("34120000"), std::string::npos);
    EXPECT_EQ(reply_to(context, R"({"cmd":"read_io","addr":"0x04000400","len":0})"),
              "{\"ok\":true,\"base\":67109888,\"len\":0,\"data\":\"\"}");
    EXPECT_EQ(reply_to(context, R"({"cmd":"read_io","addr":"0x04000400","len":1})"), error_of("out of range"));
}

TEST_F(tcp_dispatch_bus, state_hash_uses_the_tools_basis_and_the_cycle_count) {
    // FNV-1a from the basis over n zero bytes.
    auto zeros = [](size_t n) {
        uint64_t h = 0x14650FB0739D0383ull;
        // FNV-1a first combines each byte by XOR, which changes nothing for a zero byte, so only
        // the multiplication is left. The product is meant to wrap modulo 2^64.
        for (size_t i = 0; i < n; ++i) h *= 0x100000001B3ull;
        return h;
    };
    const std::string first = reply_to(context, R"({"cmd":"state_hash"})");
    char expected[160];
    // The lengths are the full sizes of IWRAM, EWRAM, VRAM and palette memory. A hash taken over
    // less of a region, or the members in another order, would not match this text.
    std::snprintf(expected, sizeof expected, "\"iwram\":\"%016llx\",\"ewram\":\"%016llx\",\"vram\":\"%016llx\",\"pal\":\"%016llx\"",
                  static_cast<unsigned long long>(zeros(0x8000)), static_cast<unsigned long long>(zeros(0x40000)),
                  static_cast<unsigned long long>(zeros(0x18000)), static_cast<unsigned long long>(zeros(0x400)));
    EXPECT_NE(first.find(expected), std::string::npos) << first;
    // The values a freshly booted stand-in session reports for these memories all zero.
    EXPECT_NE(first.find("\"iwram\":\"1d08ce74c4230383\""), std::string::npos) << first;
    // Asking again must give the same reply, so taking the hash may not change the state it
    // covers.
    EXPECT_EQ(first, reply_to(context, R"({"cmd":"state_hash"})"));
    g_runtime_cycles = 5;
    const std::string later = reply_to(context, R"({"cmd":"state_hash"})");
    EXPECT_NE(later.find("\"cycles\":5,"), std::string::npos);
    // Memory is unchanged between the two replies, so the difference from the hash member onward
    // has to come from the cycle count.
    EXPECT_NE(later.substr(later.find("\"hash\"")), first.substr(first.find("\"hash\"")));
    bus->ewram[100] = 1;
    EXPECT_EQ(reply_to(context, R"({"cmd":"state_hash"})").find("\"ewram\":\"2469b722f7cd0383\""), std::string::npos);
    // TearDown does not reset this global, so the test does it itself.
    g_runtime_cycles = 0;
}

TEST_F(tcp_dispatch_bus, keys_break_address_and_symbols) {
    // Only the ten key bits are kept, so 0xFFFF becomes 0x3FF. A clear bit means pressed on the
    // GBA, which makes 0x3FF no key at all and 0x3FE the A button alone.
    EXPECT_EQ(reply_to(context, R"({"cmd":"set_keyinput","value":"0xFFFF"})"), "{\"ok\":true}");
    EXPECT_EQ(bus->io.keys_physical, 0x3FF);
    EXPECT_EQ(reply_to(context, R"({"cmd":"set_keyinput","value":0x3FE})"), "{\"ok\":true}");
    EXPECT_EQ(bus->io.keys_physical, 0x3FE);
    EXPECT_EQ(reply_to(context, R"({"cmd":"set_keyinput"})"), error_of("missing value"));
    // The value is cut to 32 bits: the leading 1 of 0x108000123 drops out and 0x08000123 remains,
    // with its lowest bit kept.
    EXPECT_EQ(reply_to(context, R"({"cmd":"set_break_pc","value":"0x108000123"})"), "{\"ok\":true}");
    EXPECT_EQ(g_runtime_break_pc, 0x08000123u);
    // An address without a known symbol is not an error: the names are null and the offsets zero.
    EXPECT_EQ(reply_to(context, R"({"cmd":"symbol","addr":1})"),
              "{\"ok\":true,\"addr\":1,\"name\":null,\"offset\":0,\"data_name\":null,\"data_offset\":0}");
}

TEST_F(tcp_dispatch_bus, picture_unit_state_and_screenshot) {
    bus->io.write16(0x00, 0x0403);        // DISPCNT
    bus->io.write16(0x28, 0x5678);        // BG2X low
    bus->io.write16(0x2A, 0x0123);        // BG2X high
    bus->io.write16(0x54, 0x0010);        // BLDY
    ppu->frame_count = 42;
    const std::string state = reply_to(context, R"({"cmd":"ppu_state"})");
    // Calling rfind with position 0 tests only the start of the text, so this checks the prefix.
    // DISPCNT 0x0403 is 1027 in decimal.
    EXPECT_EQ(state.rfind("{\"ok\":true,\"frame\":42,\"dispcnt\":1027,\"dispstat\":", 0), 0u) << state;
    // The two halves are joined into one value: 0x0123 above 0x5678 gives 0x01235678, which is
    // 19093112.
    EXPECT_NE(state.find("\"bg2x\":19093112,"), std::string::npos) << state;
    EXPECT_NE(state.find("\"bldy\":16}"), std::string::npos) << state;
    size_t members = 0;
    // Counts each quote followed by a colon, which here occurs once per member name. Stepping one
    // past a match keeps the search from finding it again.
    for (size_t at = 0; (at = state.find("\":", at)) != std::string::npos; ++at) ++members;
    EXPECT_EQ(members, 39u);  // ok and 38 values

    const std::string shot = reply_to(context, R"({"cmd":"screenshot"})");
    ASSERT_EQ(shot.rfind("{\"ok\":true,\"w\":240,\"h\":160,\"data\":\"", 0), 0u);
    // Each of the 240 by 160 pixels takes three bytes, so six hex digits; the final 2 is the
    // closing quote and brace.
    EXPECT_EQ(shot.size(), std::strlen("{\"ok\":true,\"w\":240,\"h\":160,\"data\":\"") + 240 * 160 * 6 + 2);
}

TEST_F(tcp_dispatch_bus, frame_value_prefers_the_session_counter) {
    ppu->frame_count = 7;
    EXPECT_EQ(reply_to(context, R"({"cmd":"frame"})"), "{\"ok\":true,\"frame\":7}");
    const uint64_t synced = 9;
    // The context reads the counter through this pointer, and once it is set it wins over the
    // picture unit's frame_count.
    context.sync_frames = &synced;
    EXPECT_EQ(reply_to(context, R"({"cmd":"frame"})"), "{\"ok\":true,\"frame\":9}");
    EXPECT_EQ(reply_to(context, R"({"cmd":"matrix_state"})").rfind("{\"ok\":true,\"active\":false,", 0), 0u);
    EXPECT_EQ(reply_to(context, R"({"cmd":"m4a_detect"})"), "{\"ok\":true,\"sigs\":[]}");
    // The result is not compared, but reply_to still requires one line of valid JSON from a bus
    // with no game loaded.
    reply_to(context, R"({"cmd":"m4a_dump"})");
}

}  // namespace
