// The Flash command machine of the save chip.
//
// States: 0 idle, 1 after AA@5555, 2 after 55@2AAA (command byte next), 3 erase prefix, 4 and 5 the
// erase unlock, 6 program one byte, 7 bank switch.
#include "gba/cart/save_chip.h"

#include <algorithm>

namespace gba {
namespace {

enum FlashState : uint8_t {
    kIdle = 0,
    kUnlock1 = 1,
    kCommand = 2,
    kErasePrefix = 3,
    kEraseUnlock1 = 4,
    kEraseCommand = 5,
    kProgram = 6,
    kBankSwitch = 7,
};

constexpr uint32_t kBankSize = 0x10000;
constexpr uint32_t kSectorSize = 0x1000;

}  // namespace

uint8_t GbaSave::flash_read(uint32_t offset) {
    if (!flash_enabled) return 0xFF;
    const uint32_t o = offset & 0xFFFF;
    if (flash_id_mode) {
        if (o == 0) return flash_maker;
        if (o == 1) return flash_device;
        return 0xFF;
    }
    const uint64_t p = uint64_t(flash_bank) * kBankSize + o;
    return p < flash.size() ? flash[p] : 0xFF;
}

void GbaSave::flash_write(uint32_t offset, uint8_t value) {
    if (!flash_enabled) return;
    const uint32_t o = offset & 0xFFFF;
    const uint64_t bank_base = uint64_t(flash_bank) * kBankSize;

    // Reset/exit-ID works from any state except while a program byte is expected.
    if (value == 0xF0 && flash_state != kProgram) {
        flash_state = kIdle;
        flash_id_mode = false;
        return;
    }

    switch (flash_state) {
    case kIdle:
        flash_state = (o == 0x5555 && value == 0xAA) ? kUnlock1 : kIdle;
        break;
    case kUnlock1:
        flash_state = (o == 0x2AAA && value == 0x55) ? kCommand : kIdle;
        break;
    case kCommand:
        flash_state = kIdle;
        if (o != 0x5555) break;
        if (value == 0x80) flash_state = kErasePrefix;
        if (value == 0x90) flash_id_mode = true;
        if (value == 0xA0) flash_state = kProgram;
        if (value == 0xB0) flash_state = kBankSwitch;
        break;
    case kErasePrefix:
        flash_state = (o == 0x5555 && value == 0xAA) ? kEraseUnlock1 : kIdle;
        break;
    case kEraseUnlock1:
        flash_state = (o == 0x2AAA && value == 0x55) ? kEraseCommand : kIdle;
        break;
    case kEraseCommand:
        // Erases complete at once and always mark the chip dirty, even when it was already blank.
        if (o == 0x5555 && value == 0x10) {
            std::fill(flash.begin(), flash.end(), 0xFF);
            dirty = true;
        } else if (value == 0x30) {
            const uint64_t start = std::min<uint64_t>(bank_base + (o & 0xF000), flash.size());
            const uint64_t end = std::min<uint64_t>(start + kSectorSize, flash.size());
            std::fill(flash.begin() + start, flash.begin() + end, 0xFF);
            dirty = true;
        }
        flash_state = kIdle;
        break;
    case kProgram: {
        // Programming stores the byte outright (real cells can only clear bits) and completes at once.
        const uint64_t p = bank_base + o;
        if (p < flash.size() && flash[p] != value) {
            flash[p] = value;
            dirty = true;
        }
        flash_state = kIdle;
        break;
    }
    case kBankSwitch:
        flash_bank = flash_banks <= 1 ? 0 : uint8_t(value & (flash_banks - 1));
        flash_state = kIdle;
        break;
    default:
        flash_state = kIdle;
        break;
    }
}

}  // namespace gba
