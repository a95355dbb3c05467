// Picture-unit timing and events, whole-line rendering at HBlank, affine reference points, view
// margins, the observer and the PPU0 section.

#include "gba/ppu/ppu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "gba/snapshot.h"
#include "tests/gba/ppu/scene.h"

namespace {

using gba::GbaPpu;
using gba::PpuEvents;
using namespace ppu_test;

struct Event {
    uint64_t cycle;  // cycles since the start of the run when the step that raised it ended
    uint32_t events;
};

// Steps the unit the way the core's device scheduler does: never past the next event. When `scene` is
// given, HBlank starts of visible lines render and VBlank starts latch, as the scheduler does.
std::vector<Event> run(GbaPpu& ppu, uint64_t cycles, uint16_t compare, Scene* scene = nullptr) {
    std::vector<Event> log;
    uint64_t now = 0;
    while (now < cycles) {
        const uint32_t next = ppu.cycles_until_next_event();
        EXPECT_GT(next, 0u);
        const uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(cycles - now, next));
        const uint32_t events = ppu.tick(step, compare);
        now += step;
        if (!events) continue;
        log.push_back({now, events});
        if (scene && (events & PpuEvents::kHBlankStart) && ppu.vcount <= 159) {
            ppu.render_scanline(ppu.vcount, scene->dispcnt(), scene->io.data(), scene->vram.data(),
                                scene->oam.data(), scene->palette.data());
        }
        if (scene && (events & PpuEvents::kVBlankStart)) ppu.mark_framebuffer_latched();
    }
    return log;
}

std::vector<uint64_t> cycles_of(const std::vector<Event>& log, uint32_t kind) {
    std::vector<uint64_t> out;
    for (const Event& e : log) {
        if (e.events & kind) out.push_back(e.cycle);
    }
    return out;
}

TEST(PpuTiming, one_line_has_its_hblank_after_1008_cycles) {
    GbaPpu ppu;
    const auto log = run(ppu, 1232, 0xFF);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].cycle, 1008u);
    EXPECT_EQ(log[0].events, PpuEvents::kHBlankStart);
    EXPECT_EQ(ppu.line, 1u);
    EXPECT_EQ(ppu.vcount, 1u);
    EXPECT_EQ(ppu.dot, 0u);

    // The HBlank flag the I/O block shows (dot above 251) rises exactly at cycle 1008 of the line.
    GbaPpu edge;
    edge.tick(1007, 0xFF);
    EXPECT_EQ(edge.dot, 251u);
    EXPECT_EQ(edge.cycles_until_next_event(), 1u);
    EXPECT_EQ(edge.tick(1, 0xFF), PpuEvents::kHBlankStart);
    EXPECT_EQ(edge.dot, 252u);
}

TEST(PpuTiming, a_frame_is_280896_cycles) {
    GbaPpu ppu;
    const auto log = run(ppu, 280896, 200);
    const auto hblanks = cycles_of(log, PpuEvents::kHBlankStart);
    ASSERT_EQ(hblanks.size(), 228u);
    for (uint64_t i = 0; i < hblanks.size(); ++i) EXPECT_EQ(hblanks[i], i * 1232 + 1008);
    EXPECT_EQ(cycles_of(log, PpuEvents::kVBlankStart), std::vector<uint64_t>{160u * 1232});
    EXPECT_EQ(cycles_of(log, PpuEvents::kVCountMatch), std::vector<uint64_t>{200u * 1232});
    EXPECT_EQ(cycles_of(log, PpuEvents::kFrameWrap), std::vector<uint64_t>{280896u});
    EXPECT_EQ(ppu.frame_count, 1u);
    EXPECT_EQ(ppu.line, 0u);
    EXPECT_EQ(ppu.dot, 0u);
    EXPECT_EQ(gba::kPpuCyclesPerFrame, 280896u);
}

// The scheduler also stops short of the picture unit's events (at other devices' events and at I/O
// accesses): pieces of any size below the next event move only the dot and its leftover cycles.
TEST(PpuTiming, steps_short_of_the_next_event_report_the_same_events_at_the_same_cycles) {
    GbaPpu whole;
    const auto expected = run(whole, 2 * 280896 + 999, 37);
    GbaPpu pieces;
    std::vector<Event> log;
    const uint32_t sizes[] = {1, 2, 3, 5, 7, 11, 13, 250, 1000, 4, 6};
    uint64_t now = 0;
    for (uint32_t i = 0; now < 2 * 280896 + 999; ++i) {
        const uint64_t left = 2 * 280896 + 999 - now;
        const uint32_t step = static_cast<uint32_t>(
            std::min<uint64_t>({left, pieces.cycles_until_next_event(), sizes[i % std::size(sizes)]}));
        const uint32_t events = pieces.tick(step, 37);
        now += step;
        if (events) log.push_back({now, events});
    }
    ASSERT_EQ(log.size(), expected.size());
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].cycle, expected[i].cycle) << i;
        EXPECT_EQ(log[i].events, expected[i].events) << i;
    }
    EXPECT_EQ(pieces.line, whole.line);
    EXPECT_EQ(pieces.dot, whole.dot);
    EXPECT_EQ(pieces.dot_cycles, whole.dot_cycles);
    EXPECT_EQ(pieces.frame_count, whole.frame_count);
}

TEST(PpuTiming, vcount_match_only_on_entering_a_line) {
    GbaPpu ppu;
    // Compare 0: nothing at the start of line 0 (it was never entered), a match at the wrap.
    auto log = run(ppu, 280896, 0);
    EXPECT_EQ(cycles_of(log, PpuEvents::kVCountMatch), std::vector<uint64_t>{280896u});
    for (const Event& e : log) {
        if (e.events & PpuEvents::kFrameWrap) {
            EXPECT_EQ(e.events, PpuEvents::kFrameWrap | PpuEvents::kVCountMatch);
        }
    }
    // A compare value beyond 227 never matches.
    log = run(ppu, 280896, 228);
    EXPECT_TRUE(cycles_of(log, PpuEvents::kVCountMatch).empty());
}

TEST(PpuTiming, partial_dots_and_sticky_flags) {
    GbaPpu ppu;
    EXPECT_EQ(ppu.tick(3, 0xFF), 0u);
    EXPECT_EQ(ppu.dot, 0u);
    EXPECT_EQ(ppu.dot_cycles, 3u);
    EXPECT_EQ(ppu.tick(1, 0xFF), 0u);
    EXPECT_EQ(ppu.dot, 1u);
    EXPECT_EQ(ppu.dot_cycles, 0u);

    // One oversized call reports each kind once.
    GbaPpu big;
    EXPECT_EQ(big.tick(280896, 5),
              PpuEvents::kVBlankStart | PpuEvents::kHBlankStart | PpuEvents::kVCountMatch | PpuEvents::kFrameWrap);
    EXPECT_EQ(big.frame_count, 1u);
    EXPECT_EQ(big.line, 0u);

    // In the HBlank the next event is the line end.
    GbaPpu hblank;
    hblank.tick(1010, 0xFF);
    EXPECT_EQ(hblank.cycles_until_next_event(), 1232u - 1010u);
}

TEST(PpuFrame, lines_are_drawn_whole_at_hblank) {
    Scene s;
    s.reg16(kDispCnt, 0x0000);
    s.bg_color(0, bgr(31, 0, 0));
    // Run to the HBlank of line 80 (line 80 is then drawn red), change the backdrop, finish the frame.
    run(s.ppu, 80 * 1232 + 1008, 0xFF, &s);
    s.bg_color(0, bgr(0, 0, 31));
    run(s.ppu, 280896 - (80 * 1232 + 1008), 0xFF, &s);
    ASSERT_TRUE(s.ppu.frame_latched);
    auto pixel = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = s.ppu.latched_frame.data() + (y * 240 + x) * 3;
        return static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
    };
    EXPECT_EQ(pixel(0, 80), rgb(bgr(31, 0, 0)));
    EXPECT_EQ(pixel(239, 80), rgb(bgr(31, 0, 0)));
    EXPECT_EQ(pixel(0, 81), rgb(bgr(0, 0, 31)));
    EXPECT_EQ(pixel(239, 159), rgb(bgr(0, 0, 31)));
    EXPECT_EQ(s.ppu.frame_count, 1u);
}

void render_line(AffineScene& s, uint32_t line) {
    s.ppu.render_scanline(line, s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.palette.data());
}
uint32_t work_px(const GbaPpu& ppu, uint32_t x, uint32_t y) {
    const uint8_t* p = ppu.work_frame.data() + (y * 240 + x) * 3;
    return static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
}

TEST(PpuFrame, affine_reference_points_run_between_lines) {
    AffineScene s(2, 2, 0x2000);
    // PB 512 and PD 256: each line starts two texels right and one texel down.
    s.params(2, 256, 512, 0, 256, 0, 0);
    render_line(s, 0);
    render_line(s, 1);
    EXPECT_EQ(s.ppu.bg2_ref.x, 2 * 512);
    EXPECT_EQ(s.ppu.bg2_ref.y, 2 * 256);

    // Registers written without a note are ignored mid-frame.
    s.reg32(kBg2X, 100 << 8);
    render_line(s, 2);
    EXPECT_EQ(work_px(s.ppu, 0, 2), AffineScene::column(4));

    // A noted BG2X write restarts X from the register; Y keeps its running value.
    s.reg32(kBg2X, 40 << 8);
    s.reg32(kBg2Y, 90 << 8);
    s.ppu.note_affine_reference_write(2, false);
    render_line(s, 3);
    EXPECT_EQ(work_px(s.ppu, 0, 3), AffineScene::column(40));
    EXPECT_EQ(s.ppu.bg2_ref.x, (40 << 8) + 512);
    EXPECT_EQ(s.ppu.bg2_ref.y, 4 * 256);
    EXPECT_FALSE(s.ppu.bg2_ref.x_written);

    // Line 0 reloads both.
    render_line(s, 0);
    EXPECT_EQ(s.ppu.bg2_ref.y, (90 << 8) + 256);

    // Negative references are sign-extended from bit 27.
    s.params(2, 256, 0, 0, 256, -3 * 256, 0);
    render_line(s, 0);
    EXPECT_EQ(s.ppu.bg2_ref.x, -3 * 256);
    EXPECT_EQ(work_px(s.ppu, 0, 0), AffineScene::column(-3));

    // Other backgrounds are ignored; BG3 has its own flags.
    s.ppu.note_affine_reference_write(1, true);
    s.ppu.note_affine_reference_write(3, true);
    EXPECT_TRUE(s.ppu.bg3_ref.y_written);
    EXPECT_FALSE(s.ppu.bg2_ref.y_written);
}

TEST(PpuFrame, presentation_lines_and_explicit_latches) {
    AffineScene s(2, 2, 0x2000);
    s.params(2, 256, 0, 0, 256, 0, 0);
    GbaPpu source;
    source.bg2_ref = {24 * 256, 0, true, true, false, false};
    s.ppu.render_presentation_scanline(source, 5, s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(),
                                       s.palette.data());
    EXPECT_EQ(work_px(s.ppu, 0, 5), AffineScene::column(24));
    EXPECT_EQ(s.ppu.bg2_ref.x, 24 * 256);

    // latch_framebuffer renders the whole frame from the registers (no running reference points).
    s.ppu.latch_framebuffer(s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.palette.data());
    EXPECT_TRUE(s.ppu.frame_latched);
    const uint8_t* p = s.ppu.latched_frame.data() + (5 * 240) * 3;
    EXPECT_EQ(static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2], AffineScene::column(0));
}

TEST(PpuView, margins_clamp_and_leave_the_native_area_in_place) {
    GbaPpu ppu;
    ppu.frame_latched = true;
    ppu.set_view_margins(200, 0, 400, 0);
    EXPECT_EQ(ppu.margin_left, 168u);
    EXPECT_EQ(ppu.margin_right, 0u);
    EXPECT_EQ(ppu.margin_top, 352u);
    EXPECT_EQ(ppu.margin_bottom, 0u);
    EXPECT_FALSE(ppu.frame_latched);
    ppu.frame_latched = true;
    ppu.set_view_margins(200, 0, 400, 0);
    EXPECT_TRUE(ppu.frame_latched);

    Scene s;
    s.ppu.set_view_margins(2, 3, 1, 4);
    s.bg_color(0, bgr(0, 31, 0));
    std::fill(s.ppu.work_frame.begin(), s.ppu.work_frame.end(), 0x77);
    s.ppu.render_scanline(0, 0, s.io.data(), s.vram.data(), s.oam.data(), s.palette.data());
    const uint32_t w = 245;
    auto at = [&](uint32_t column, uint32_t row) {
        const uint8_t* p = s.ppu.work_frame.data() + (row * w + column) * 3;
        return static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
    };
    EXPECT_EQ(at(2, 1), rgb(bgr(0, 31, 0)));
    EXPECT_EQ(at(241, 1), rgb(bgr(0, 31, 0)));
    // With no background enabled the side margins show the backdrop too; margin rows are black.
    EXPECT_EQ(at(1, 1), rgb(bgr(0, 31, 0)));
    EXPECT_EQ(at(242, 1), rgb(bgr(0, 31, 0)));
    EXPECT_EQ(at(2, 0), 0u);
    EXPECT_EQ(at(244, 164), 0u);
}

struct RecordingObserver : gba::PpuObserver {
    std::vector<std::string> calls;
    const GbaPpu* ppu = nullptr;
    void on_scanline(const GbaPpu& unit, uint32_t line, uint16_t dispcnt, const uint8_t*, const uint8_t*,
                     const uint8_t*, const uint8_t*) override {
        ppu = &unit;
        calls.push_back("line " + std::to_string(line) + " " + std::to_string(dispcnt));
    }
    void on_frame_latched() override {
        calls.push_back(ppu && ppu->frame_latched ? "latched after copy" : "latched early");
    }
};

TEST(PpuView, observer_sees_lines_and_latches) {
    Scene s;
    RecordingObserver observer;
    s.ppu.observer = &observer;
    s.ppu.render_scanline(7, 0x1234, s.io.data(), s.vram.data(), s.oam.data(), s.palette.data());
    s.ppu.mark_framebuffer_latched();
    EXPECT_EQ(observer.calls, (std::vector<std::string>{"line 7 4660", "latched after copy"}));
}

TEST(PpuView, reset_whitens_and_keeps_margins) {
    GbaPpu ppu;
    ppu.set_view_margins(1, 2, 3, 4);
    ppu.tick(5000, 0);
    ppu.frame_latched = true;
    ppu.bg2_ref.x_valid = true;
    ppu.reset();
    EXPECT_EQ(ppu.line, 0u);
    EXPECT_EQ(ppu.dot, 0u);
    EXPECT_EQ(ppu.frame_count, 0u);
    EXPECT_FALSE(ppu.frame_latched);
    EXPECT_FALSE(ppu.bg2_ref.x_valid);
    EXPECT_EQ(ppu.margin_bottom, 4u);
    EXPECT_EQ(ppu.work_frame.back(), 0xFF);
    EXPECT_EQ(ppu.latched_frame.front(), 0xFF);
}

// A unit part-way through its second frame with a latched striped frame.
void prepare(Scene& s) {
    for (uint32_t i = 0; i < 16; ++i) s.bg_color(i, bgr(i, 31 - i, i * 2));
    s.reg16(kDispCnt, 0x0100);
    s.reg16(kBgCnt, 8 << 8);
    for (uint8_t k = 1; k < 16; ++k) s.solid4(k * 32u, k);
    for (uint32_t i = 0; i < 1024; ++i) s.map_entry(0x4000, i, static_cast<uint16_t>(i % 15 + 1));
    run(s.ppu, 280896 + 50 * 1232 + 77, 0xFF, &s);
}

corvex::debug::SnapshotWriter save(const GbaPpu& ppu) {
    corvex::debug::SnapshotWriter out;
    ppu.serialize(out);
    return out;
}

TEST(Ppu0, round_trip) {
    Scene s;
    prepare(s);
    const auto out = save(s.ppu);
    ASSERT_EQ(out.buffer.size(), 115223u);
    // line 50, dot 19, 1 cycle left over, vcount 50, frame 1, latched.
    EXPECT_EQ(out.buffer[0], 50);
    EXPECT_EQ(out.buffer[4], 19);
    EXPECT_EQ(out.buffer[8], 1);
    EXPECT_EQ(out.buffer[12], 50);
    EXPECT_EQ(out.buffer[14], 1);
    EXPECT_EQ(out.buffer[22], 1);

    GbaPpu loaded;
    loaded.bg2_ref.x_valid = true;
    corvex::debug::SnapshotReader in(out.buffer);
    loaded.deserialize(in);
    EXPECT_TRUE(in.ok);
    EXPECT_TRUE(in.at_end());
    EXPECT_EQ(loaded.line, 50u);
    EXPECT_EQ(loaded.dot, 19u);
    EXPECT_EQ(loaded.dot_cycles, 1u);
    EXPECT_EQ(loaded.vcount, 50u);
    EXPECT_EQ(loaded.frame_count, 1u);
    EXPECT_TRUE(loaded.frame_latched);
    EXPECT_FALSE(loaded.bg2_ref.x_valid);
    EXPECT_TRUE(std::equal(loaded.latched_frame.begin(), loaded.latched_frame.begin() + 115200,
                           s.ppu.latched_frame.begin()));
    EXPECT_TRUE(std::equal(loaded.work_frame.begin(), loaded.work_frame.begin() + 115200,
                           s.ppu.latched_frame.begin()));
    EXPECT_EQ(save(loaded).buffer, out.buffer);
}

TEST(Ppu0, short_payload_loads_black_and_reports) {
    Scene s;
    prepare(s);
    auto out = save(s.ppu);
    out.buffer.resize(22);  // cut after frame_count
    GbaPpu loaded;
    std::fill(loaded.latched_frame.begin(), loaded.latched_frame.end(), 0x55);
    corvex::debug::SnapshotReader in(out.buffer);
    loaded.deserialize(in);
    EXPECT_FALSE(in.ok);
    EXPECT_EQ(loaded.line, 50u);
    EXPECT_EQ(loaded.frame_count, 1u);
    EXPECT_FALSE(loaded.frame_latched);
    EXPECT_TRUE(std::all_of(loaded.latched_frame.begin(), loaded.latched_frame.begin() + 115200,
                            [](uint8_t b) { return b == 0; }));
}

TEST(Ppu0, damaged_counters_are_clamped_and_the_next_frame_runs) {
    corvex::debug::SnapshotWriter out;
    out.u32(100000);  // line
    out.u32(0xFFFFFFFF);  // dot
    out.u32(77);  // dot_cycles
    out.u16(9);   // vcount, inconsistent with the line
    out.u64(41);
    out.u8(2);
    std::vector<uint8_t> frame(115200, 0x10);
    out.bytes(frame.data(), frame.size());
    GbaPpu ppu;
    corvex::debug::SnapshotReader in(out.buffer);
    ppu.deserialize(in);
    EXPECT_TRUE(in.ok);
    EXPECT_EQ(ppu.line, 227u);
    EXPECT_EQ(ppu.dot, 307u);
    EXPECT_EQ(ppu.dot_cycles, 3u);
    EXPECT_EQ(ppu.vcount, 227u);
    EXPECT_TRUE(ppu.frame_latched);
    EXPECT_EQ(ppu.cycles_until_next_event(), 1u);
    // One frame later exactly one wrap, one VBlank, and the counters back in step.
    const auto log = run(ppu, 280896, 0xFF);
    EXPECT_EQ(cycles_of(log, PpuEvents::kFrameWrap), std::vector<uint64_t>{1u});
    EXPECT_EQ(cycles_of(log, PpuEvents::kVBlankStart).size(), 1u);
    EXPECT_EQ(ppu.frame_count, 42u);
    EXPECT_EQ(ppu.line, 227u);
    EXPECT_EQ(ppu.dot, 307u);
}

TEST(Ppu0, only_the_native_area_crosses_view_geometries) {
    Scene a;
    a.ppu.set_view_margins(3, 4, 2, 5);
    prepare(a);
    const uint32_t w = 247;
    auto native = [&](const std::vector<uint8_t>& frame, uint32_t stride_px, uint32_t left, uint32_t top) {
        std::vector<uint8_t> out;
        for (uint32_t y = 0; y < 160; ++y) {
            const auto row = frame.begin() + ((y + top) * stride_px + left) * 3;
            out.insert(out.end(), row, row + 720);
        }
        return out;
    };
    const auto saved = save(a.ppu);
    ASSERT_EQ(saved.buffer.size(), 115223u);

    GbaPpu plain;
    corvex::debug::SnapshotReader in(saved.buffer);
    plain.deserialize(in);
    EXPECT_TRUE(plain.frame_latched);
    EXPECT_EQ(native(plain.latched_frame, 240, 0, 0), native(a.ppu.latched_frame, w, 3, 2));

    GbaPpu wide;
    wide.set_view_margins(1, 1, 1, 1);
    std::fill(wide.latched_frame.begin(), wide.latched_frame.end(), 0x66);
    corvex::debug::SnapshotReader again(saved.buffer);
    wide.deserialize(again);
    EXPECT_FALSE(wide.frame_latched);
    EXPECT_EQ(native(wide.work_frame, 242, 1, 1), native(a.ppu.latched_frame, w, 3, 2));
    EXPECT_EQ(wide.latched_frame[0], 0x66);
}

}  // namespace
