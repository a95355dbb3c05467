// Construction, configuration, address mapping, naming, code heuristics and code-copy seeds of the
// function finder. The walk is in function_walk.cpp, the driver in function_finder_run.cpp.
#include "armv4t/finder/function_finder.h"

#include <cstdio>

#include "armv4t/arm_decoder.h"
#include "armv4t/thumb_decoder.h"

namespace corvex {

// Holds the finder's configuration and answers its questions about guest addresses. Reads go
// through map_addr_to_source, which prefers the active private image, then applies a code copy,
// then falls back to the public images. The code heuristics decode what those reads return, and
// collect_code_copy_seeds uses them to propose extra entries inside copied code. The active image
// index and the quiet flag are shared state that changes what these methods answer. The key packs
// mode in bit 0, the address in bits 1 to 32 and the image above, so the parts cannot overlap.
uint64_t finder_key(uint32_t image, uint32_t address, CpuMode mode) {
    return uint64_t(image) << 33 | uint64_t(address) << 1 | uint64_t(mode);
}

// Letters are compared as ASCII ranges, so the result does not depend on the locale. A digit
// passes only after the first character: "f1" is accepted, "1f" and the empty name are not.
bool is_c_identifier(const std::string& name) {
    if (name.empty()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        bool digit = c >= '0' && c <= '9';
        if (!letter && !(digit && i > 0)) return false;
    }
    return true;
}

FunctionFinder::FunctionFinder(const uint8_t* data, uint64_t size, uint32_t base)
    : data_(data), size_(size), base_(base) {
    // With null or empty input no image is registered, so the finder starts with nothing readable
    // until add_executable_image supplies bytes.
    if (data_ != nullptr && size_ != 0) {
        ExecutableImage primary;
        primary.id = "primary";
        primary.base = base_;
        primary.size = size_;
        primary.data = data_;
        registry_.add_image(primary);
    }
}

bool FunctionFinder::add_executable_image(const ExecutableImage& image, std::string* error) {
    return registry_.add_image(image, error);
}

bool FunctionFinder::add_seed(const FunctionSeed& seed, std::string* error) {
    // The check runs before anything is stored, so a refused seed leaves no interior key behind.
    // An empty name is allowed and stands for the default name.
    if (!seed.name.empty() && !is_c_identifier(seed.name)) {
        if (error) *error = "finder: seed name '" + seed.name + "' is not a C identifier";
        return false;
    }
    if (seed.interior) interior_keys_.insert(finder_key(seed.image, seed.address, seed.mode));
    seeds_.push_back(seed);
    return true;
}

// Order of addition matters where ranges overlap, because find_data_range returns the first one
// that matches.
void FunctionFinder::add_data_range(uint32_t start, uint32_t end, const std::string& name, int image) {
    data_ranges_.push_back(DataRange{start, end, name, image});
}

// Copies are searched in the order they were added, so the first one holding an address decides
// its source.
void FunctionFinder::add_code_copy(uint32_t dest, uint32_t source, uint32_t length, const std::string& name) {
    code_copies_.push_back(CodeCopy{dest, source, length, name});
}

void FunctionFinder::add_exclude(uint32_t address, const std::string& reason) {
    excluded_.insert(address);
    // Excluding the same address again replaces the reason.
    exclude_reasons_[address] = reason;
}

// [SECTION] Address mapping

const ExecutableImage* FunctionFinder::active_image_record() const {
    // Index 0 means that no private image is active, so callers get null and fall through to the
    // public images.
    if (active_image_ == 0 || active_image_ >= registry_.size()) return nullptr;
    return &registry_[active_image_];
}

bool FunctionFinder::active_contains(uint32_t address) const {
    const ExecutableImage* active = active_image_record();
    return active != nullptr && active->contains(address);
}

// Example: with a copy of length 0x200 from 0x08001000 to 0x03000000, address 0x03000010 maps to
// 0x08001010. `out` is written only on success.
bool FunctionFinder::map_addr_to_source(uint32_t address, uint32_t* out) const {
    if (active_contains(address)) {
        *out = address;
        return true;
    }
    uint32_t mapped = address;
    for (const CodeCopy& copy : code_copies_) {
        // Subtracting after the lower-bound test avoids computing dest + length, which could wrap
        // in 32 bits.
        if (address >= copy.dest && address - copy.dest < copy.length) {
            mapped = address + copy.source - copy.dest;
            if (active_contains(mapped)) {
                *out = mapped;
                return true;
            }
            // The first matching copy is final, even if a later one overlaps it; its translation
            // still has to be found in a public image below.
            break;
        }
    }
    // `mapped` is still the original address when no copy matched, so this one lookup serves both
    // cases.
    if (registry_.find_image_for(mapped) == nullptr) return false;
    *out = mapped;
    return true;
}

bool FunctionFinder::can_read_at(uint32_t address, uint32_t n) const {
    uint32_t mapped = 0;
    if (!map_addr_to_source(address, &mapped)) return false;
    if (active_contains(mapped)) {
        const ExecutableImage* active = active_image_record();
        // The offset is widened to 64 bits so that adding n cannot wrap and let a read past the
        // end through.
        return uint64_t(mapped - active->base) + n <= active->size;
    }
    return registry_.can_read(mapped, n);
}

namespace {

// Little-endian unit of `n` bytes at `address` of `image`, when it fits.
bool read_from(const ExecutableImage* image, uint32_t address, uint32_t n, uint32_t* value) {
    if (image == nullptr || !image->contains(address)) return false;
    uint64_t offset = address - image->base;
    if (offset + n > image->size) return false;
    uint32_t v = 0;
    // Building the value byte by byte needs no alignment and does not depend on the host's byte
    // order: bytes 0x34, 0x12 give 0x1234.
    for (uint32_t i = 0; i < n; ++i) v |= uint32_t(image->data[offset + i]) << (8 * i);
    *value = v;
    return true;
}

}  // namespace

// A result of 0 can be real data or a failed read, so callers that must tell them apart ask
// can_read_at first, as the heuristics below do.
uint16_t FunctionFinder::read_u16(uint32_t address) const {
    uint32_t mapped = address;
    if (!map_addr_to_source(address, &mapped)) mapped = address;
    uint32_t value = 0;
    // The active image wins; a unit it does not hold in full is then looked up in the public
    // images.
    if (read_from(active_image_record(), mapped, 2, &value)) return uint16_t(value);
    if (read_from(registry_.find_image_for(mapped), mapped, 2, &value)) return uint16_t(value);
    return 0;
}

uint32_t FunctionFinder::read_u32(uint32_t address) const {
    uint32_t mapped = address;
    if (!map_addr_to_source(address, &mapped)) mapped = address;
    uint32_t value = 0;
    if (read_from(active_image_record(), mapped, 4, &value)) return value;
    if (read_from(registry_.find_image_for(mapped), mapped, 4, &value)) return value;
    return 0;
}

bool FunctionFinder::addr_in_rom(uint32_t address) const {
    return active_contains(address) || registry_.find_image_for(address) != nullptr;
}

const DataRange* FunctionFinder::find_data_range(uint32_t address) const {
    // An address outside the active private image is judged by the ranges of image 0, so ranges of
    // other private images do not apply to it. Ranges with a negative image match in both cases.
    int32_t image = active_contains(address) ? int32_t(active_image_) : 0;
    for (const DataRange& range : data_ranges_) {
        if (range.start <= address && address < range.end && (range.image == image || range.image < 0)) {
            return &range;
        }
    }
    return nullptr;
}

// [SECTION] Naming and collisions

std::string FunctionFinder::default_name(uint32_t address, CpuMode mode, uint16_t image) const {
    std::string name = mode == CpuMode::Thumb ? "tfunc_" : "afunc_";
    if (image != 0 && image < registry_.size()) {
        // The id may hold characters that C names cannot. For a Thumb function at 0x02000000, id
        // "ov-1" gives "tfunc_ov_1_02000000".
        for (char c : registry_[image].id) {
            bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
            name += alnum ? c : '_';
        }
        name += '_';
    }
    // Eight hexadecimal digits and the terminating zero.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", address);
    return name + hex;
}

void FunctionFinder::record_collision(uint32_t address, uint32_t function, const std::string& function_name,
                                      const std::string& kind) {
    // A quiet walk is speculative, so its collision is not reported; the flag tells that the
    // function must be dropped.
    if (quiet_) {
        collision_suppressed_ = true;
        return;
    }
    DataRangeCollision collision{address, function, function_name, kind, 0, 0, ""};
    if (const DataRange* range = find_data_range(address)) {
        collision.range_start = range->start;
        collision.range_end = range->end;
        collision.range_name = range->name;
    }
    collisions_.push_back(std::move(collision));
}

// [SECTION] Code heuristics

bool FunctionFinder::looks_like_code(uint32_t address, CpuMode mode, bool full) const {
    uint32_t size = mode == CpuMode::Thumb ? 2 : 4;
    if (address % size != 0) return false;
    // The data-range test covers the first unit only; later units are just decoded.
    if (!can_read_at(address, size) || addr_in_data_range(address)) return false;
    // A full check looks at up to 12 bytes of Thumb or 24 bytes of ARM.
    int units = full ? 6 : 1;
    for (int i = 0; i < units; ++i) {
        uint32_t at = address + uint32_t(i) * size;
        if (!can_read_at(at, size)) return true;  // the first unit was readable
        armv4t::Instr instr = mode == CpuMode::Thumb ? armv4t::ThumbDecoder::decode(read_u16(at), at)
                                                     : armv4t::ArmDecoder::decode(read_u32(at), at);
        if (instr.undefined) return false;
    }
    return true;
}

namespace {

// STMDB SP!, {...}: a store-multiple to SP, pre-indexed, decrementing, with write-back.
bool is_push_to_sp(const armv4t::Instr& instr) {
    // Pre-indexed and not upward together make the "decrement before" form; R13 is SP.
    return !instr.undefined && instr.op == armv4t::IrOp::Stm && !instr.block_load && instr.block_pre &&
           !instr.block_up && instr.block_writeback && instr.block_rn == 13;
}

}  // namespace

bool FunctionFinder::is_arm_func_prologue(uint32_t address) const {
    // The second word is tried as well because a function may run one instruction before its push.
    for (uint32_t at : {address, address + 4}) {
        if (!can_read_at(at, 4)) return false;
        armv4t::Instr instr = armv4t::ArmDecoder::decode(read_u32(at), at);
        // Bit 14 of the register list is LR. A push without it is not enough here.
        if (is_push_to_sp(instr) && (instr.reg_list & 0x4000) != 0) return true;
    }
    return false;
}

bool FunctionFinder::is_thumb_func_prologue(uint32_t address) const {
    // The low byte lists R0 to R7 and is ignored: 0xB510, PUSH {R4, LR}, matches.
    return can_read_at(address, 2) && (read_u16(address) >> 8) == 0xB5;
}

// [SECTION] Code-copy seeds

std::vector<FunctionSeed> FunctionFinder::collect_code_copy_seeds() const {
    std::vector<FunctionSeed> found;
    // Without seeds no copy can show which instruction set it holds, so there is nothing to
    // propose.
    if (seeds_.empty()) return found;
    std::unordered_set<uint64_t> keys;
    for (const FunctionSeed& seed : seeds_) keys.insert(uint64_t(seed.address) << 1 | uint64_t(seed.mode));

    auto propose = [&](const CodeCopy& copy, uint32_t candidate, CpuMode mode) {
        // The insert both tests and records the key, so known seeds and entries found earlier
        // through an overlapping copy are skipped.
        if (!keys.insert(uint64_t(candidate) << 1 | uint64_t(mode)).second) return;
        FunctionSeed seed;
        seed.address = candidate;
        seed.mode = mode;
        // The same translation as in map_addr_to_source, fixed to this copy.
        seed.source = candidate + copy.source - copy.dest;
        // A push pattern is only a guess, so a data-range collision should discard the function
        // rather than be reported.
        seed.quiet = true;
        found.push_back(seed);
    };

    for (const CodeCopy& copy : code_copies_) {
        // A copy is scanned only in the modes of the seeds it contains, since data or code of the
        // other set could resemble a push.
        bool arm_inside = false, thumb_inside = false;
        for (const FunctionSeed& seed : seeds_) {
            if (seed.address < copy.dest || seed.address - copy.dest >= copy.length) continue;
            (seed.mode == CpuMode::Thumb ? thumb_inside : arm_inside) = true;
        }
        uint64_t copy_end = uint64_t(copy.dest) + copy.length;
        if (arm_inside) {
            // The start is rounded up to a word: 0x03000002 becomes 0x03000004. 64-bit counters
            // keep a copy that ends at the top of the address space from wrapping.
            for (uint64_t a = (uint64_t(copy.dest) + 3) & ~uint64_t(3); a + 4 <= copy_end; a += 4) {
                uint32_t at = uint32_t(a);
                if (!can_read_at(at, 4)) break;
                armv4t::Instr instr = armv4t::ArmDecoder::decode(read_u32(at), at);
                if (!is_push_to_sp(instr) || instr.reg_list == 0) continue;
                uint32_t candidate = at;
                // When the word before the push has this exact value, the function is taken to
                // start there: a push at 0x03000010 gives a seed at 0x0300000C. The first test
                // keeps that word inside the copy.
                if (a >= uint64_t(copy.dest) + 4 && read_u32(at - 4) == 0xE1A0C00D) candidate = at - 4;
                if (looks_like_code(candidate, CpuMode::Arm, true)) propose(copy, candidate, CpuMode::Arm);
            }
        }
        if (thumb_inside) {
            for (uint64_t h = (uint64_t(copy.dest) + 1) & ~uint64_t(1); h + 2 <= copy_end; h += 2) {
                uint32_t at = uint32_t(h);
                if (!can_read_at(at, 2)) break;
                uint16_t half = read_u16(at);
                // The mask leaves bit 8 free, so a push with or without LR matches, unlike in
                // is_thumb_func_prologue. The second test rejects an empty register list, 0xB400.
                if ((half & 0xFE00) == 0xB400 && (half & 0x1FF) != 0 &&
                    looks_like_code(at, CpuMode::Thumb, true)) {
                    propose(copy, at, CpuMode::Thumb);
                }
            }
        }
    }
    return found;
}

}  // namespace corvex
