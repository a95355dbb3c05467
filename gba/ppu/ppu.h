#pragma once
// The picture unit: dot and line timing, the display events of each step, whole-line rendering at
// HBlank into a working frame, the frame latch at VBlank, and the "PPU0" save-state section.
//
// It owns no video memory and no registers: every render call is handed the I/O register bytes
// (offset 0 = DISPCNT), VRAM (96 KiB), OAM (1 KiB) and palette RAM (1 KiB; BG colours in the first
// 512 bytes, OBJ colours in the second) that the bus owns. All pointers are read-only. Everything runs
// on the thread that runs the guest; other threads may read the public state without locking.
//
// Frame layout (working and latched frame alike): W x H pixels of red, green, blue bytes, row-major,
// stride W x 3, W = 240 + margin_left + margin_right, H = 160 + margin_top + margin_bottom. Native
// pixel (x, y) lies at row y + margin_top, column x + margin_left. A 5-bit channel v becomes
// (v << 3) | (v >> 2).
//
// Deliberate differences from the console, kept on purpose:
// - each visible line is drawn whole at its HBlank start from the state at that moment;
// - no sprite cycle budget: every sprite that covers a line is drawn (DISPCNT bit 5 is ignored);
// - windows never wrap: a right or bottom edge before the left or top edge reaches the screen edge;
// - among sprite pixels only semi-transparent ones are first targets of a colour effect;
// - colour effects round with +8 (alpha blend, brighten) and +7 (darken) before the shift by 4.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gba/ppu/sprite_line_index.h"

namespace corvex::debug {
class SnapshotReader;
class SnapshotWriter;
}  // namespace corvex::debug

namespace gba {

class GbaPpu;

// Timing: 4 CPU cycles per dot, 308 dots per line (252-307 are the HBlank), 228 lines per frame
// (160-227 are the VBlank).
inline constexpr uint32_t kPpuCyclesPerDot = 4;
inline constexpr uint32_t kPpuDotsPerLine = 308;
inline constexpr uint32_t kPpuHBlankDot = 252;
inline constexpr uint32_t kPpuLinesPerFrame = 228;
inline constexpr uint32_t kPpuVisibleLines = 160;
inline constexpr uint32_t kPpuCyclesPerLine = kPpuCyclesPerDot * kPpuDotsPerLine;
inline constexpr uint32_t kPpuCyclesPerFrame = kPpuCyclesPerLine * kPpuLinesPerFrame;

// View geometry limits and the frame buffers' fixed capacity.
inline constexpr uint32_t kPpuNativeWidth = 240;
inline constexpr uint32_t kPpuNativeHeight = 160;
inline constexpr uint32_t kPpuMaxMarginX = 168;
inline constexpr uint32_t kPpuMaxMarginY = 352;
inline constexpr uint32_t kPpuMaxViewWidth = kPpuNativeWidth + 2 * kPpuMaxMarginX;
inline constexpr uint32_t kPpuMaxViewHeight = kPpuNativeHeight + 2 * kPpuMaxMarginY;
inline constexpr uint32_t kPpuFrameBufferBytes = kPpuMaxViewWidth * kPpuMaxViewHeight * 3;
inline constexpr uint32_t kPpuNativeFrameBytes = kPpuNativeWidth * kPpuNativeHeight * 3;

// The events word that `GbaPpu::tick` returns: one byte per event, each 0 or 1.
//   byte 3 frame wrap   byte 2 VCOUNT match   byte 1 HBlank start   byte 0 VBlank start
struct PpuEvents {
    static constexpr uint32_t kVBlankStart = 1u << 0;
    static constexpr uint32_t kHBlankStart = 1u << 8;
    static constexpr uint32_t kVCountMatch = 1u << 16;
    static constexpr uint32_t kFrameWrap = 1u << 24;
};

// The internal reference point of an affine background: where its next line starts.
struct AffineReference {
    int32_t x = 0;
    int32_t y = 0;
    bool x_valid = false;
    bool y_valid = false;
    bool x_written = false;
    bool y_written = false;
};

// An optional watcher of the picture unit. Nothing in the console model installs one.
class PpuObserver {
public:
    virtual ~PpuObserver() = default;
    // First thing of every `render_scanline`, with that call's arguments.
    virtual void on_scanline(const GbaPpu& ppu, uint32_t line, uint16_t dispcnt, const uint8_t* io,
                             const uint8_t* vram, const uint8_t* oam, const uint8_t* palette) = 0;
    // After the copy of every latch.
    virtual void on_frame_latched() = 0;
};

class GbaPpu {
public:
    PpuObserver* observer = nullptr;
    uint32_t line = 0;        // 0-227
    uint32_t dot = 0;         // 0-307
    uint32_t dot_cycles = 0;  // cycles toward the next dot; 0-3 between calls
    uint16_t vcount = 0;      // the line as VCOUNT shows it; changes together with `line`
    uint64_t frame_count = 0; // frames completed: the wraps from line 227 to line 0
    std::vector<uint8_t> work_frame;     // composed line by line; kPpuFrameBufferBytes, never resized
    std::vector<uint8_t> latched_frame;  // the last complete frame; kPpuFrameBufferBytes, never resized
    bool frame_latched = false;          // latched_frame holds a complete frame of the current geometry
    // Whether render_scanline composes pixels. While false it still advances the per-line register
    // copies and the affine reference points; set by the scheduler as each frame begins.
    bool compose_lines = true;
    AffineReference bg2_ref;
    AffineReference bg3_ref;
    uint32_t margin_left = 0;    // 0-168
    uint32_t margin_right = 0;   // 0-168
    uint32_t margin_top = 0;     // 0-352
    uint32_t margin_bottom = 0;  // 0-352

    // Counters, references and margins zero; both frames allocated at the maximum view size, black.
    GbaPpu();

    // Advances by `cycles` CPU cycles, one dot per 4 cycles (the remainder waits in `dot_cycles`).
    // `vcount_compare` is DISPSTAT bits 8-15. Returns the `PpuEvents` bits of every event passed:
    // HBlank start on reaching dot 252; at a line end VBlank start on entering line 160, frame wrap on
    // entering line 0 (then `frame_count` counts up), and VCOUNT match when the new line equals the
    // compare value. Repeated events of one kind give one flag; fewer than 4 cycles give 0.
    // The scheduler ticks at every device event, most of them not this unit's, so the stretch short of
    // the next HBlank start or line end, where only the dot moves, is answered here.
    uint32_t tick(uint32_t cycles, uint16_t vcount_compare) {
        const uint64_t total = uint64_t{dot_cycles} + cycles;
        if (total < uint64_t{kPpuCyclesPerDot} * (next_boundary_dot() - dot)) {
            dot += static_cast<uint32_t>(total / kPpuCyclesPerDot);
            dot_cycles = static_cast<uint32_t>(total % kPpuCyclesPerDot);
            return 0;
        }
        return tick_through_boundary(total, vcount_compare);
    }

    // CPU cycles until the next HBlank start or line end; never 0. Stepping by at most this reports at
    // most one event of each kind per call.
    uint32_t cycles_until_next_event() const {
        const uint32_t distance = kPpuCyclesPerDot * (next_boundary_dot() - dot);
        return dot_cycles >= distance ? 1 : distance - dot_cycles;
    }

    // Renders native `line` into `work_frame` from the registers and memories as they are now (the
    // scheduler calls it at every HBlank start while `vcount` is at most 159). Only the affine
    // reference points carry over between lines: BG2X/BG2Y/BG3X/BG3Y are reloaded on line 0, when not
    // valid yet, or after a write reported by `note_affine_reference_write`; otherwise each line starts
    // one PB (PD) step after the previous one. The console draws a line dot by dot; this model draws
    // it whole from the state at HBlank start, so a register change never splits a line. With any
    // margin the extended-view renderer draws the row, and on line 0 it first draws every margin row
    // from the live registers. Lines of 160 and above draw nothing.
    void render_scanline(uint32_t line, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                         const uint8_t* oam, const uint8_t* palette);

    // Copies the view's W x H x 3 bytes from `work_frame` to `latched_frame`, sets `frame_latched`,
    // then notifies the observer. Called at every VBlank start. With `compose_lines` false nothing is
    // copied and `frame_latched` is cleared: that frame was not composed.
    void mark_framebuffer_latched();

    // Renders a whole frame from the given state into `out` (W x H x 3 bytes) without touching the
    // unit: each affine line starts at its register plus line x PB (PD). With margins every view row
    // comes from the extended-view renderer. For the present step when no latched frame fits and for
    // screenshots.
    void render(uint8_t* out, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram, const uint8_t* oam,
                const uint8_t* palette) const;

    // `render` into `work_frame`, then the steps of `mark_framebuffer_latched`.
    void latch_framebuffer(uint16_t dispcnt, const uint8_t* io, const uint8_t* vram, const uint8_t* oam,
                           const uint8_t* palette);

    // Takes both affine reference points of `source`, then `render_scanline` with the other arguments.
    void render_presentation_scanline(const GbaPpu& source, uint32_t line, uint16_t dispcnt, const uint8_t* io,
                                      const uint8_t* vram, const uint8_t* oam, const uint8_t* palette);

    // Marks a guest write to BG2X/BG2Y (background 2) or BG3X/BG3Y (background 3) so that the next
    // rendered line reloads that coordinate; `y` selects the Y register. Other backgrounds are ignored.
    void note_affine_reference_write(uint32_t background, bool y);

    // Clamps left and right to 168 and top and bottom to 352; a change of any clamped value clears
    // `frame_latched`.
    void set_view_margins(uint32_t left, uint32_t right, uint32_t top, uint32_t bottom);

    uint32_t view_width() const { return kPpuNativeWidth + margin_left + margin_right; }
    uint32_t view_height() const { return kPpuNativeHeight + margin_top + margin_bottom; }

    // Counters, references and `frame_latched` cleared, the foreign presentation hooks removed, both
    // whole frames white; margins and observer kept.
    void reset();

    // The PPU0 payload (115,223 bytes): line u32, dot u32, dot_cycles u32, vcount u16, frame_count u64,
    // frame_latched u8, then the native 240 x 160 area of `latched_frame` (115,200 bytes).
    void serialize(corvex::debug::SnapshotWriter& out) const;

    // Loads a PPU0 payload. A short payload clears the reader's ok flag and leaves zeros and a black
    // frame. Values a well-formed section never holds are clamped so the next frame runs normally:
    // line to 227, dot to 307, dot_cycles to 3, and vcount is taken from the line. With margins the
    // frame goes into the native area of `work_frame`, `frame_latched` is cleared, the side pillarbox
    // flags are cleared and `g_ws_pillarbox` is set unless margins are authored. The affine reference
    // points are reset, so the next line reloads them from the registers, and the foreign
    // presentation hooks are removed.
    void deserialize(corvex::debug::SnapshotReader& in);

private:
    // The dot of the next HBlank start or line end.
    uint32_t next_boundary_dot() const { return dot < kPpuHBlankDot ? kPpuHBlankDot : kPpuDotsPerLine; }
    // `tick` from the point where `total` cycles (the leftover included) reach a boundary.
    uint32_t tick_through_boundary(uint64_t total, uint16_t vcount_compare);

    // Draws row `line` of the view into `frame` laid out in the current view geometry: the native
    // renderer without margins, the extended-view renderer (rows -margin_top .. 159 + margin_bottom)
    // with any.
    // `sprite_index` (may be null) serves the native renderer.
    void draw_line(uint8_t* frame, int32_t line, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                   const uint8_t* oam, const uint8_t* palette, SpriteLineIndex* sprite_index) const;
    // The rows above and below the native picture.
    void draw_margin_rows(uint8_t* frame, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram, const uint8_t* oam,
                          const uint8_t* palette) const;
    uint32_t view_bytes() const { return view_width() * view_height() * 3; }
    bool has_margins() const { return (margin_left | margin_right | margin_top | margin_bottom) != 0; }
    // Byte offset of native pixel (0, 0) in a frame of the current view geometry.
    size_t native_offset() const;

    // The sprites of each line while OAM stays the same; only `render_scanline` uses it.
    SpriteLineIndex sprite_index_;
};

}  // namespace gba
