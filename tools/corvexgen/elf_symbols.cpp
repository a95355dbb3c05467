/*
 * Extracts functions, data objects, data regions and relocated code segments from a 32-bit
 * little-endian ELF file. The whole file is loaded into Bytes, then the section headers, program
 * headers and symbol tables are read in turn. Mapping symbols ($a, $t, $d) must be collected from
 * all symbols before functions are classified, because an untyped label takes its mode from the
 * nearest mark at or below it in its section.
 */
#include "tools/corvexgen/elf_symbols.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

namespace corvex::gen {

namespace {

// ELF32 field offsets and constants used here.
constexpr uint32_t kShtSymtab = 2;
constexpr uint32_t kShfExecInstr = 0x4;
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kPfExecute = 0x1;
constexpr uint8_t kSttNoType = 0, kSttObject = 1, kSttFunc = 2;
constexpr uint16_t kShnAbs = 0xFFF1;

// Owns the file's contents. Integer reads outside it give 0, so callers use has() where a
// truncated table must be an error.
class Bytes {
  public:
    explicit Bytes(std::vector<uint8_t> data) : data_(std::move(data)) {}
    // Subtracts only after checking offset, so huge values cannot wrap: with 100 bytes, offset 98
    // and n 4, the test is 4 <= 2.
    bool has(uint64_t offset, uint64_t n) const {
        return offset <= data_.size() && n <= data_.size() - offset;
    }
    uint8_t u8(uint64_t o) const { return has(o, 1) ? data_[o] : 0; }
    uint16_t u16(uint64_t o) const { return has(o, 2) ? uint16_t(data_[o] | data_[o + 1] << 8) : 0; }
    uint32_t u32(uint64_t o) const {
        return has(o, 4) ? uint32_t(data_[o]) | uint32_t(data_[o + 1]) << 8 | uint32_t(data_[o + 2]) << 16 |
                               uint32_t(data_[o + 3]) << 24
                         : 0;
    }
    std::string cstr(uint64_t o, uint64_t limit) const {
        std::string s;
        while (o < limit && o < data_.size() && data_[o] != 0) s.push_back(char(data_[o++]));
        return s;
    }
    size_t size() const { return data_.size(); }

  private:
    std::vector<uint8_t> data_;
};

struct Section {
    uint32_t type, flags, addr, offset, size, link, entsize;
};

}  // namespace

// *out is untouched until the identification check passes and is then reset; a later failure can
// leave it partly filled.
bool read_elf_symbols(const std::string& path, ElfSymbols* out, std::string* error) {
    auto fail = [&](const char* reason) {
        if (error) *error = "corvexgen: " + path + ": " + reason;
        return false;
    };
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot read the ELF file");
    Bytes f{std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {})};
    // 52 bytes is the ELF32 header size, so the header reads below stay inside the file.
    if (!f.has(0, 52) || f.u32(0) != 0x464C457Fu || f.u8(4) != 1 || f.u8(5) != 1) {
        return fail("not a 32-bit little-endian ELF file");
    }
    *out = ElfSymbols{};
    const uint32_t phoff = f.u32(28), shoff = f.u32(32);
    const uint16_t phentsize = f.u16(42), phnum = f.u16(44), shentsize = f.u16(46), shnum = f.u16(48);
    std::vector<Section> sections;
    for (uint32_t i = 0; i < shnum; ++i) {
        // Computed in 64 bits so that a large table offset fails has() instead of wrapping to a
        // low address.
        uint64_t o = uint64_t(shoff) + uint64_t(i) * shentsize;
        if (!f.has(o, 40)) return fail("section table runs past the end");
        // Section is filled by position, so these reads must keep the order of its fields.
        sections.push_back({f.u32(o + 4), f.u32(o + 8), f.u32(o + 12), f.u32(o + 16), f.u32(o + 20),
                            f.u32(o + 24), f.u32(o + 36)});
    }
    for (uint32_t i = 0; i < phnum; ++i) {
        uint64_t o = uint64_t(phoff) + uint64_t(i) * phentsize;
        if (!f.has(o, 32)) return fail("program header table runs past the end");
        uint32_t vaddr = f.u32(o + 8), paddr = f.u32(o + 12), filesz = f.u32(o + 16), flags = f.u32(o + 24);
        // Differing addresses mean the code is stored at paddr but runs at vaddr.
        if (f.u32(o) == kPtLoad && (flags & kPfExecute) && filesz != 0 && vaddr != paddr) {
            out->code_copies.push_back({vaddr, paddr, filesz});
        }
    }

    struct Raw {
        std::string name;
        uint32_t value, size;
        uint8_t type, bind;
        uint16_t shndx;
    };
    std::vector<Raw> symbols;
    for (const Section& s : sections) {
        // An ELF32 symbol takes 16 bytes. The entsize test also keeps the loop below moving, since
        // a step of 0 would never end.
        if (s.type != kShtSymtab || s.link >= sections.size() || s.entsize < 16) continue;
        const Section& strtab = sections[s.link];
        for (uint64_t o = s.offset; o + 16 <= uint64_t(s.offset) + s.size; o += s.entsize) {
            if (!f.has(o, 16)) return fail("symbol table runs past the end");
            uint32_t name_off = f.u32(o);
            uint8_t info = f.u8(o + 12);
            symbols.push_back(
                {f.cstr(uint64_t(strtab.offset) + name_off, uint64_t(strtab.offset) + strtab.size),
                 f.u32(o + 4), f.u32(o + 8), uint8_t(info & 0xF), uint8_t(info >> 4), f.u16(o + 14)});
        }
    }
    // The bounds test must precede the lookup, since reserved values such as 0xFFF1 are not real
    // section indexes.
    auto executable = [&](uint16_t shndx) {
        return shndx != 0 && shndx < sections.size() && (sections[shndx].flags & kShfExecInstr) != 0;
    };

    // Mapping symbols per section: address -> 'a', 't' or 'd'.
    std::map<uint16_t, std::map<uint32_t, char>> mapping;
    for (const Raw& r : symbols) {
        // Accepts "$d" and "$d.12" but not "$data".
        if (r.name.size() >= 2 && r.name[0] == '$' && (r.name.size() == 2 || r.name[2] == '.') &&
            (r.name[1] == 'a' || r.name[1] == 't' || r.name[1] == 'd') && executable(r.shndx)) {
            mapping[r.shndx][r.value] = r.name[1];
        }
    }
    for (const auto& [shndx, marks] : mapping) {
        const Section& s = sections[shndx];
        for (auto it = marks.begin(); it != marks.end(); ++it) {
            if (it->second != 'd') continue;
            auto next = std::next(it);
            // A data region runs to the next mark, or to the section's end: $d at 0x8040 and $t at
            // 0x8060 give [0x8040, 0x8060).
            uint32_t end = next == marks.end() ? s.addr + s.size : next->first;
            if (end > it->first) out->data_regions.push_back({it->first, end});
        }
    }
    // upper_bound finds the first mark above the address, so the one before it applies; an address
    // below the first mark gives 0.
    auto mapped_kind = [&](uint16_t shndx, uint32_t address) -> char {
        auto m = mapping.find(shndx);
        if (m == mapping.end()) return 0;
        auto it = m->second.upper_bound(address);
        if (it == m->second.begin()) return 0;
        return std::prev(it)->second;
    };

    for (const Raw& r : symbols) {
        if (r.name.empty() || r.name[0] == '$' || r.name.rfind(".L", 0) == 0) continue;
        // Handled before the executable test, because objects may lie in any section.
        if (r.type == kSttObject && r.shndx != 0 && r.shndx != kShnAbs) {
            out->objects.push_back({r.value, r.size, r.name});
            continue;
        }
        if (!executable(r.shndx)) continue;
        ElfFunction fn;
        fn.name = r.name;
        fn.binding = r.bind == 1 ? 1 : r.bind == 2 ? 2 : 0;
        // Bit 0 of a function symbol marks Thumb: 0x08000101 becomes Thumb code at 0x08000100.
        if (r.type == kSttFunc) {
            fn.typed = true;
            fn.thumb = (r.value & 1u) != 0;
            fn.address = r.value & ~1u;
        } else if (r.type == kSttNoType) {
            // An untyped label has no such type information, so the mapping marks decide; labels
            // in data or before any mark are skipped.
            char kind = mapped_kind(r.shndx, r.value);
            if (kind != 'a' && kind != 't') continue;
            fn.thumb = kind == 't';
            fn.address = r.value & ~1u;
        } else {
            continue;
        }
        // Bit 0 is already cleared, so what this drops is ARM code off a word boundary, such as
        // 0x8002.
        if (fn.address & (fn.thumb ? 1u : 3u)) continue;
        out->functions.push_back(fn);
    }
    return true;
}

}  // namespace corvex::gen
