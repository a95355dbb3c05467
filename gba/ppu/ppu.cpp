// The picture unit: timing, affine reference points, frame buffers and the PPU0 section. The line
// composition itself lives in compose.cpp, backgrounds.cpp and sprites.cpp.
//
// Index (search for "[SECTION] <name>"):
//   Timing        tick through a boundary (the rest of tick and cycles_until_next_event: ppu.h)
//   Lines         render_scanline with the affine reference points, render, latching
//   View          margins and reset
//   PPU0          serialize, deserialize

#include "gba/ppu/ppu.h"

#include <algorithm>
#include <cstring>

#include "gba/ppu/foreign.h"
#include "gba/ppu/scanline.h"
#include "gba/ppu/wide_view.h"
#include "gba/snapshot.h"

namespace gba {
namespace {

constexpr uint32_t kPrivateRegisterBytes = 0x60;
constexpr uint32_t kNativeStride = kPpuNativeWidth * 3;

// The counterpart of load32 (one store on the little-endian host): the renderer reads the register
// back whole right away, which byte stores would make wait for them to reach the cache.
void store32(uint8_t* bytes, uint32_t offset, uint32_t value) {
    std::memcpy(bytes + offset, &value, sizeof value);
}

// Reloads the internal point from the registers where due, substitutes it into the private register
// copy (the renderer starts a line at register + line x PB, so the register becomes point - line x PB),
// then advances it by one line. Arithmetic wraps at 32 bits.
void apply_reference(AffineReference& ref, uint8_t* regs, uint32_t line, uint32_t x_offset, uint32_t y_offset,
                     uint32_t pb_offset, uint32_t pd_offset) {
    const int32_t reg_x = sign_extend28(load32(regs, x_offset));
    const int32_t reg_y = sign_extend28(load32(regs, y_offset));
    if (line == 0 || !ref.x_valid || ref.x_written) {
        ref.x = reg_x;
        ref.x_valid = true;
    }
    if (line == 0 || !ref.y_valid || ref.y_written) {
        ref.y = reg_y;
        ref.y_valid = true;
    }
    ref.x_written = false;
    ref.y_written = false;
    const uint32_t pb = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(load16(regs, pb_offset))));
    const uint32_t pd = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(load16(regs, pd_offset))));
    store32(regs, x_offset, (static_cast<uint32_t>(ref.x) - pb * line) & 0x0FFFFFFFu);
    store32(regs, y_offset, (static_cast<uint32_t>(ref.y) - pd * line) & 0x0FFFFFFFu);
    ref.x = static_cast<int32_t>(static_cast<uint32_t>(ref.x) + pb);
    ref.y = static_cast<int32_t>(static_cast<uint32_t>(ref.y) + pd);
}

}  // namespace

GbaPpu::GbaPpu() : work_frame(kPpuFrameBufferBytes, 0), latched_frame(kPpuFrameBufferBytes, 0) {}

// [SECTION] Timing

uint32_t GbaPpu::tick_through_boundary(uint64_t total, uint16_t vcount_compare) {
    uint64_t dots = total / kPpuCyclesPerDot;
    dot_cycles = static_cast<uint32_t>(total % kPpuCyclesPerDot);
    uint32_t events = 0;
    while (dots > 0) {
        const uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(dots, next_boundary_dot() - dot));
        dot += step;
        dots -= step;
        if (dot == kPpuHBlankDot) {
            events |= PpuEvents::kHBlankStart;
        } else if (dot == kPpuDotsPerLine) {
            dot = 0;
            ++line;
            if (line == kPpuVisibleLines) events |= PpuEvents::kVBlankStart;
            if (line == kPpuLinesPerFrame) {
                line = 0;
                ++frame_count;
                events |= PpuEvents::kFrameWrap;
            }
            vcount = static_cast<uint16_t>(line);
            if (vcount == vcount_compare) events |= PpuEvents::kVCountMatch;
        }
    }
    return events;
}

// [SECTION] Lines

size_t GbaPpu::native_offset() const {
    return (static_cast<size_t>(margin_top) * view_width() + margin_left) * 3;
}

void GbaPpu::draw_line(uint8_t* frame, int32_t line_number, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                       const uint8_t* oam, const uint8_t* palette, SpriteLineIndex* sprite_index) const {
    if (!has_margins()) {
        render_scanline_internal(frame, kNativeStride, static_cast<uint32_t>(line_number), dispcnt, io, vram, oam,
                                 palette, sprite_index);
        return;
    }
    render_scanline_wide(frame, line_number, dispcnt, io, vram, oam, palette, view_width(), margin_left, margin_top);
}

void GbaPpu::draw_margin_rows(uint8_t* frame, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                              const uint8_t* oam, const uint8_t* palette) const {
    const int32_t top = static_cast<int32_t>(margin_top);
    const int32_t bottom = static_cast<int32_t>(kPpuNativeHeight + margin_bottom);
    for (int32_t row = -top; row < 0; ++row) draw_line(frame, row, dispcnt, io, vram, oam, palette, nullptr);
    for (int32_t row = kPpuNativeHeight; row < bottom; ++row) {
        draw_line(frame, row, dispcnt, io, vram, oam, palette, nullptr);
    }
}

void GbaPpu::render_scanline(uint32_t line_number, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram,
                             const uint8_t* oam, const uint8_t* palette) {
    if (observer) observer->on_scanline(*this, line_number, dispcnt, io, vram, oam, palette);
    uint8_t regs[kPrivateRegisterBytes];
    std::memcpy(regs, io, sizeof regs);
    apply_reference(bg2_ref, regs, line_number, reg::kBg2X, reg::kBg2Y, reg::kBg2Pb, reg::kBg2Pd);
    apply_reference(bg3_ref, regs, line_number, reg::kBg3X, reg::kBg3Y, reg::kBg3Pb, reg::kBg3Pd);
    if (line_number >= kPpuNativeHeight || !compose_lines) return;
    // The margin rows are drawn once per frame, from the live registers at line 0's HBlank.
    if (line_number == 0 && has_margins()) draw_margin_rows(work_frame.data(), dispcnt, io, vram, oam, palette);
    draw_line(work_frame.data(), static_cast<int32_t>(line_number), dispcnt, regs, vram, oam, palette,
              &sprite_index_);
}

void GbaPpu::mark_framebuffer_latched() {
    // A frame whose lines were not composed leaves no picture to latch.
    frame_latched = compose_lines;
    if (compose_lines) std::memcpy(latched_frame.data(), work_frame.data(), view_bytes());
    if (observer) observer->on_frame_latched();
}

void GbaPpu::render(uint8_t* out, uint16_t dispcnt, const uint8_t* io, const uint8_t* vram, const uint8_t* oam,
                    const uint8_t* palette) const {
    if (has_margins()) draw_margin_rows(out, dispcnt, io, vram, oam, palette);
    for (uint32_t y = 0; y < kPpuNativeHeight; ++y) {
        draw_line(out, static_cast<int32_t>(y), dispcnt, io, vram, oam, palette, nullptr);
    }
}

void GbaPpu::latch_framebuffer(uint16_t dispcnt, const uint8_t* io, const uint8_t* vram, const uint8_t* oam,
                               const uint8_t* palette) {
    render(work_frame.data(), dispcnt, io, vram, oam, palette);
    mark_framebuffer_latched();
}

void GbaPpu::render_presentation_scanline(const GbaPpu& source, uint32_t line_number, uint16_t dispcnt,
                                          const uint8_t* io, const uint8_t* vram, const uint8_t* oam,
                                          const uint8_t* palette) {
    bg2_ref = source.bg2_ref;
    bg3_ref = source.bg3_ref;
    render_scanline(line_number, dispcnt, io, vram, oam, palette);
}

void GbaPpu::note_affine_reference_write(uint32_t background, bool y) {
    AffineReference* ref = background == 2 ? &bg2_ref : background == 3 ? &bg3_ref : nullptr;
    if (!ref) return;
    (y ? ref->y_written : ref->x_written) = true;
}

// [SECTION] View

void GbaPpu::set_view_margins(uint32_t left, uint32_t right, uint32_t top, uint32_t bottom) {
    left = std::min(left, kPpuMaxMarginX);
    right = std::min(right, kPpuMaxMarginX);
    top = std::min(top, kPpuMaxMarginY);
    bottom = std::min(bottom, kPpuMaxMarginY);
    if (left != margin_left || right != margin_right || top != margin_top || bottom != margin_bottom) {
        frame_latched = false;
    }
    margin_left = left;
    margin_right = right;
    margin_top = top;
    margin_bottom = bottom;
}

void GbaPpu::reset() {
    foreign_presentation_internal::clear();
    bg2_ref = {};
    bg3_ref = {};
    line = 0;
    dot = 0;
    dot_cycles = 0;
    vcount = 0;
    frame_count = 0;
    frame_latched = false;
    std::fill(work_frame.begin(), work_frame.end(), 0xFF);
    std::fill(latched_frame.begin(), latched_frame.end(), 0xFF);
}

// [SECTION] PPU0

void GbaPpu::serialize(corvex::debug::SnapshotWriter& out) const {
    out.u32(line);
    out.u32(dot);
    out.u32(dot_cycles);
    out.u16(vcount);
    out.u64(frame_count);
    out.u8(frame_latched ? 1 : 0);
    const uint8_t* origin = latched_frame.data() + native_offset();
    const size_t stride = static_cast<size_t>(view_width()) * 3;
    for (uint32_t y = 0; y < kPpuNativeHeight; ++y) out.bytes(origin + y * stride, kNativeStride);
}

void GbaPpu::deserialize(corvex::debug::SnapshotReader& in) {
    foreign_presentation_internal::clear();
    // A well-formed section never holds values past these; clamping keeps a damaged one from leaving
    // the unit in a state whose next event never comes.
    line = std::min(in.u32(), kPpuLinesPerFrame - 1);
    dot = std::min(in.u32(), kPpuDotsPerLine - 1);
    dot_cycles = std::min(in.u32(), kPpuCyclesPerDot - 1);
    in.u16();
    vcount = static_cast<uint16_t>(line);
    frame_count = in.u64();
    const bool latched = in.u8() != 0;

    if (!has_margins()) {
        in.bytes(latched_frame.data(), kPpuNativeFrameBytes);
        std::memcpy(work_frame.data(), latched_frame.data(), kPpuNativeFrameBytes);
        frame_latched = latched;
    } else {
        std::vector<uint8_t> block(kPpuNativeFrameBytes);
        in.bytes(block.data(), block.size());
        uint8_t* origin = work_frame.data() + native_offset();
        const size_t stride = static_cast<size_t>(view_width()) * 3;
        for (uint32_t y = 0; y < kPpuNativeHeight; ++y) {
            std::memcpy(origin + y * stride, block.data() + y * kNativeStride, kNativeStride);
        }
        frame_latched = false;
        // The margins of the loaded frame are unknown: black them out until the next frame decides.
        g_ws_pillarbox_left = 0;
        g_ws_pillarbox_right = 0;
        g_ws_pillarbox = g_ws_authored_margin_layers == 0 ? 1 : 0;
    }
    bg2_ref = {};
    bg3_ref = {};
}

}  // namespace gba
