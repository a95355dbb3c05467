/*
 * Recognises jump tables by matching instruction encodings, without following control flow.
 * scan_switch_tables wraps the bytes in an Image and runs a Thumb pass and an ARM pass over it,
 * both appending to one list. Each pass anchors on the instruction that writes pc and reads the
 * case count from an earlier compare. The Thumb pass then traces the table's base register back to
 * a literal, while the ARM pass computes the table address from the site. entries_fit decides
 * last, so one bad entry drops the whole candidate.
 */
#include "tools/corvexgen/switch_scan.h"

#include <optional>
#include <utility>

namespace corvex::gen {

namespace {

// How far back the scan looks for the bound and for the table base, in instructions.
constexpr uint32_t kBoundWindow = 8;
constexpr uint32_t kBaseWindow = 48;
constexpr uint32_t kMaxCases = 1024;
constexpr uint32_t kCaseReach = 1u << 20;

class Image {
  public:
    Image(const uint8_t* bytes, uint64_t size, uint32_t base) : bytes_(bytes), size_(size), base_(base) {}
    // The sum is taken in 64 bits, after the check against base_, so neither it nor the
    // subtraction can wrap. With base 0x08000000 and size 0x100, four bytes fit at 0x080000FC but
    // not at 0x080000FE.
    bool holds(uint32_t address, uint32_t n) const {
        return address >= base_ && uint64_t(address - base_) + n <= size_;
    }
    // Has no bounds check of its own; callers establish the range first, through holds or their
    // loop limits.
    uint16_t u16(uint32_t a) const { return uint16_t(bytes_[a - base_] | bytes_[a - base_ + 1] << 8); }
    uint32_t u32(uint32_t a) const { return uint32_t(u16(a)) | uint32_t(u16(a + 2)) << 16; }
    uint32_t base() const { return base_; }
    uint64_t size() const { return size_; }

  private:
    const uint8_t* bytes_;
    uint64_t size_;
    uint32_t base_;
};

bool entries_fit(const Image& image, uint32_t table, uint32_t count, uint32_t site, bool thumb) {
    if (!image.holds(table, 4 * count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t target = image.u32(table + 4 * i);
        if ((target & (thumb ? 1u : 3u)) != 0 || !image.holds(target, thumb ? 2 : 4)) return false;
        uint32_t distance = target > site ? target - site : site - target;
        if (distance > kCaseReach) return false;
    }
    return true;
}

// The value of Thumb register `reg` just before `at`, when the closest earlier write is a literal
// load or a register move from one.
std::optional<uint32_t> thumb_literal_value(const Image& image, uint32_t at, uint32_t reg) {
    // Walks backwards one halfword at a time. When a move wrote reg, the search goes on for the
    // move's source, so reg can change along the way.
    for (uint32_t back = 1; back <= kBaseWindow && at >= image.base() + 2 * back; ++back) {
        uint32_t a = at - 2 * back;
        uint16_t h = image.u16(a);
        if ((h & 0xF800) == 0x4800 && ((h >> 8) & 7) == reg) {  // ldr reg, [pc, #imm8*4]
            // In Thumb state pc reads as the instruction's address plus 4, here rounded down to a
            // word: a load at 0x08000102 with immediate 3 gives 0x08000104 + 12 = 0x08000110.
            uint32_t literal = ((a + 4) & ~3u) + (h & 0xFFu) * 4;
            if (!image.holds(literal, 4)) return std::nullopt;
            return image.u32(literal);
        }
        if ((h & 0xFFC0) == 0x0000 && (h & 7) == reg) {  // movs reg, rS (lsls #0)
            reg = (h >> 3) & 7;
            continue;
        }
        if ((h & 0xFFC0) == 0x1C00 && (h & 7) == reg) {  // adds reg, rS, #0
            reg = (h >> 3) & 7;
            continue;
        }
        if ((h & 0xFF00) == 0x4600 && (((h >> 4) & 8) | (h & 7)) == reg) {  // mov reg, rS (high registers)
            reg = (h >> 3) & 15;
            if (reg > 7) return std::nullopt;
            continue;
        }
        // Any other write of the low register ends the search; the common writers are checked.
        if ((h & 0xE000) == 0x0000 && (h & 7) == reg) return std::nullopt;
        if ((h & 0xFC00) == 0x4000 && (h & 7) == reg) {
            uint32_t op = (h >> 6) & 15;
            if (op != 8 && op != 10 && op != 11) return std::nullopt;  // all but tst, cmp, cmn
        }
        if ((h & 0xF800) == 0x9800 && ((h >> 8) & 7) == reg) return std::nullopt;  // ldr reg, [sp, #imm]
        if ((h & 0xFE00) == 0xBC00 && (h & (1u << reg))) return std::nullopt;      // pop {.., reg, ..}
        if ((h & 0xE000) == 0x2000 && ((h >> 8) & 7) == reg && (h & 0x1800) != 0x0800) return std::nullopt;
        if ((h & 0xF000) == 0x6000 && (h & 0x0800) && (h & 7) == reg) return std::nullopt;
        if ((h & 0xF000) == 0x5000 && (h & 0x0800) && (h & 7) == reg) return std::nullopt;
    }
    return std::nullopt;
}

void scan_thumb(const Image& image, std::vector<JumpTableConfig>* out) {
    const uint32_t end = uint32_t(image.base() + (image.size() & ~uint64_t(1)));
    for (uint32_t a = image.base() + 4; a + 2 <= end && a >= image.base() + 4; a += 2) {
        uint16_t mov = image.u16(a);
        if ((mov & 0xFFC7) != 0x4687 || (mov & 0x0040)) continue;  // mov pc, rT (rT low)
        uint32_t rt = (mov >> 3) & 7;
        uint16_t load = image.u16(a - 2);
        if ((load & 0xFE00) != 0x5800 || (load & 7) != rt) continue;  // ldr rT, [rB, rI]
        uint32_t rb = (load >> 3) & 7, ri = (load >> 6) & 7;
        uint16_t shift = image.u16(a - 4);
        auto scales = [shift](uint32_t r) { return shift == (0x0080 | r << 3 | r); };  // lsls r, r, #2
        // The load adds its two registers, so the index may sit in either field; the one scaled by
        // 4 just before is taken as the index.
        if (!scales(ri) && scales(rb)) std::swap(ri, rb);
        if (!scales(ri)) continue;
        std::optional<uint32_t> count;
        // Starts at 3 because the load and the shift fill the two halfwords before the site. The
        // compare's bound is inclusive: cmp rI, #5 lets 0 to 5 through, which makes 6 entries.
        for (uint32_t back = 3; back <= kBoundWindow && a >= image.base() + 2 * back; ++back) {
            uint16_t h = image.u16(a - 2 * back);
            if ((h & 0xFF00) == (0x2800 | ri << 8)) {  // cmp rI, #N
                count = (h & 0xFFu) + 1;
                break;
            }
        }
        if (!count || *count > kMaxCases) continue;
        std::optional<uint32_t> table = thumb_literal_value(image, a - 4, rb);
        if (!table || !entries_fit(image, *table, *count, a, true)) continue;
        out->push_back({*table, *count, JumpTableConfig::Entries::Thumb, a});
    }
}

void scan_arm(const Image& image, std::vector<JumpTableConfig>* out) {
    const uint32_t first = (image.base() + 3) & ~3u;
    for (uint64_t off = first - image.base() + 4; off + 4 <= image.size(); off += 4) {
        uint32_t a = uint32_t(image.base() + off);
        uint32_t load = image.u32(a);
        if ((load & 0xFFFFFFF0u) != 0x979FF100u) continue;  // ldrls pc, [pc, rI, lsl #2]
        uint32_t ri = load & 15;
        uint32_t cmp = image.u32(a - 4);
        // Bits 8 to 11 would rotate the immediate; requiring them to be zero makes the low byte
        // the bound itself.
        if ((cmp & 0xFFFFF000u) != (0xE3500000u | ri << 16) || (cmp & 0xF00u) != 0) continue;  // cmp rI, #N
        uint32_t count = (cmp & 0xFFu) + 1;
        // In ARM state pc reads as the site plus 8, which skips the default branch: a site at
        // 0x08000200 has its table at 0x08000208.
        if (!entries_fit(image, a + 8, count, a, false)) continue;
        out->push_back({a + 8, count, JumpTableConfig::Entries::Arm, a});
    }
}

}  // namespace

// Results come in two runs, Thumb sites and then ARM sites, ascending by site within each run but
// not across them.
std::vector<JumpTableConfig> scan_switch_tables(const uint8_t* bytes, uint64_t size, uint32_t base) {
    std::vector<JumpTableConfig> out;
    if (bytes == nullptr || size < 8) return out;
    Image image(bytes, size, base);
    scan_thumb(image, &out);
    scan_arm(image, &out);
    return out;
}

}  // namespace corvex::gen
