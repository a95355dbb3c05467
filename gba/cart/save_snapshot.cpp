// The save chip's save-state section "SAV0": the EEPROM group, then the Flash group, then the SRAM
// group. Older states may end after the EEPROM or the Flash group.
#include <string>

#include "gba/cart/save_chip.h"
#include "gba/snapshot.h"

namespace gba {
namespace {

void put_block(corvex::debug::SnapshotWriter& w, const std::vector<uint8_t>& block) {
    w.u32(uint32_t(block.size()));
    w.bytes(block.data(), block.size());
}

// A u32 length and its bytes; false when the length is more than the section still holds, so a
// damaged length cannot make us allocate beyond the section.
bool get_block(corvex::debug::SnapshotReader& r, std::vector<uint8_t>& block) {
    const uint32_t size = r.u32();
    if (!r.ok || size > r.remaining()) return false;
    block.assign(size, 0);
    r.bytes(block.data(), size);
    return r.ok;
}

std::string describe(bool sram, uint64_t sram_size, bool flash, uint64_t flash_size, bool eeprom,
                     uint64_t eeprom_size) {
    std::string text;
    const auto add = [&text](const char* kind, uint64_t size) {
        if (!text.empty()) text += " + ";
        text += kind;
        text += " of " + std::to_string(size) + " bytes";
    };
    if (sram) add("SRAM", sram_size);
    if (flash) add("Flash", flash_size);
    if (eeprom) add("EEPROM", eeprom_size);
    return text.empty() ? "no save chip" : text;
}

bool refuse(std::string* reason, const std::string& text) {
    if (reason != nullptr) *reason = text;
    return false;
}

}  // namespace

void GbaSave::serialize(corvex::debug::SnapshotWriter& w) const {
    w.u8(eeprom_enabled);
    w.u8(dirty);
    w.u64(eeprom_size);
    w.u32(eeprom_addr_bits);
    w.u32(eeprom_addr_mask);
    w.bytes(eeprom.data(), eeprom.size());
    put_block(w, eeprom_bits);
    w.u8(eeprom_reading);
    w.u32(eeprom_read_offset);
    w.u32(eeprom_read_count);

    w.u8(flash_enabled);
    w.u64(flash_size);
    w.u32(flash_banks);
    w.u8(flash_maker);
    w.u8(flash_device);
    w.u8(flash_state);
    w.u8(flash_id_mode);
    w.u8(flash_bank);
    put_block(w, flash);

    w.u8(sram_enabled);
    w.u64(sram_size);
    put_block(w, sram);
}

bool GbaSave::deserialize(corvex::debug::SnapshotReader& r, std::string* reason) {
    // Read everything into a copy first: nothing changes unless the whole section is accepted.
    GbaSave s = *this;
    const char* truncated = "save: SAV0 section is truncated or damaged";

    s.eeprom_enabled = r.u8() != 0;
    s.dirty = r.u8() != 0;
    s.eeprom_size = r.u64();
    s.eeprom_addr_bits = r.u32();
    s.eeprom_addr_mask = r.u32();
    r.bytes(s.eeprom.data(), s.eeprom.size());
    if (!get_block(r, s.eeprom_bits)) return refuse(reason, truncated);
    s.eeprom_reading = r.u8() != 0;
    s.eeprom_read_offset = r.u32();
    s.eeprom_read_count = r.u32();
    if (!r.ok) return refuse(reason, truncated);

    const bool has_flash = !r.at_end();
    if (has_flash) {
        s.flash_enabled = r.u8() != 0;
        s.flash_size = r.u64();
        s.flash_banks = r.u32();
        s.flash_maker = r.u8();
        s.flash_device = r.u8();
        s.flash_state = r.u8();
        s.flash_id_mode = r.u8() != 0;
        s.flash_bank = r.u8();
        if (!get_block(r, s.flash)) return refuse(reason, truncated);
    }
    const bool has_sram = has_flash && !r.at_end();
    if (has_sram) {
        s.sram_enabled = r.u8() != 0;
        s.sram_size = r.u64();
        if (!get_block(r, s.sram)) return refuse(reason, truncated);
    }

    // The section must describe the chip this session configured: loading another kind or size would
    // make the next battery flush replace the player's save file with that chip's contents.
    const bool same_eeprom =
        s.eeprom_enabled == eeprom_enabled && (!eeprom_enabled || s.eeprom_size == eeprom_size);
    const bool same_flash = s.flash_enabled == flash_enabled && (!flash_enabled || s.flash_size == flash_size);
    const bool same_sram = s.sram_enabled == sram_enabled && (!sram_enabled || s.sram_size == sram_size);
    if (!same_eeprom || !same_flash || !same_sram) {
        return refuse(reason, "save: SAV0 section is for " +
                                  describe(s.sram_enabled, s.sram_size, s.flash_enabled, s.flash_size,
                                           s.eeprom_enabled, s.eeprom_size) +
                                  ", but this session's save chip is " +
                                  describe(sram_enabled, sram_size, flash_enabled, flash_size,
                                           eeprom_enabled, eeprom_size) +
                                  "; state not loaded");
    }
    // Same chip, so its geometry must match what configuring it gave; anything else is damage.
    const bool eeprom_geometry = !eeprom_enabled || (s.eeprom_addr_bits == eeprom_addr_bits &&
                                                     s.eeprom_addr_mask == eeprom_addr_mask);
    const bool flash_geometry = !flash_enabled || (s.flash_banks == flash_banks && s.flash.size() == flash_size);
    const bool sram_geometry = !sram_enabled || s.sram.size() == sram_size;
    if (!eeprom_geometry || !flash_geometry || !sram_geometry) return refuse(reason, truncated);

    // Kinds the session did not configure keep their (empty) state whatever the section holds. The
    // dirty flag describes the contents, so it is taken only with them: a short section that leaves
    // the chip's contents in place must not clear a pending battery flush.
    const bool contents_kept = (flash_enabled && !has_flash) || (sram_enabled && !has_sram);
    if (!contents_kept) dirty = s.dirty;
    if (eeprom_enabled) {
        eeprom = s.eeprom;
        eeprom_bits = std::move(s.eeprom_bits);
        eeprom_reading = s.eeprom_reading;
        eeprom_read_offset = s.eeprom_read_offset;
        eeprom_read_count = s.eeprom_read_count;
    }
    if (flash_enabled && has_flash) {
        flash_maker = s.flash_maker;
        flash_device = s.flash_device;
        flash_state = s.flash_state;
        flash_id_mode = s.flash_id_mode;
        flash_bank = s.flash_bank;
        flash = std::move(s.flash);
    }
    if (sram_enabled && has_sram) sram = std::move(s.sram);
    return true;
}

}  // namespace gba
