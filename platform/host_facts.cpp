/*
 * Builds short descriptive texts from uname, the os-release file and the CPUID instruction. Each
 * query stands alone and keeps no state; operating_system_text combines the kernel's answer with
 * the name parsed from os-release, and leaves the name out when the parser returns nothing.
 */
#include "platform/host_facts.h"

#include <sys/utsname.h>

#include <cstring>
#include <fstream>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace corvex::platform {

namespace {

// More than any os-release file holds; a damaged or hostile one costs no more than this.
constexpr std::streamsize kOsReleaseLimit = 64 * 1024;

std::string read_os_release() {
    // The first file that opens is used, even if it turns out to hold no name.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path, std::ios::binary);
        if (!in) continue;
        std::string text(static_cast<size_t>(kOsReleaseLimit), '\0');
        in.read(text.data(), kOsReleaseLimit);
        // The buffer starts at the full limit, so it is cut to the bytes that really arrived.
        text.resize(static_cast<size_t>(in.gcount()));
        return text;
    }
    return {};
}

}  // namespace

std::string os_release_pretty_name(std::string_view text) {
    constexpr std::string_view key = "PRETTY_NAME=";
    for (size_t pos = 0; pos < text.size();) {
        const size_t newline = text.find('\n', pos);
        const size_t end = newline == std::string_view::npos ? text.size() : newline;
        std::string_view line = text.substr(pos, end - pos);
        // After a last line without a newline this is one past the text's size, which ends the
        // loop.
        pos = end + 1;
        if (line.substr(0, key.size()) != key) continue;

        std::string_view value = line.substr(key.size());
        if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
            // A lone quote is its own front and back, so the length test is what refuses it. For
            // "Linux" in quotes, 7 characters become 5.
            if (value.size() < 2 || value.back() != value.front()) return {};
            value = value.substr(1, value.size() - 2);
        }
        for (char c : value) {
            // Unsigned, so UTF-8 bytes of 0x80 and above do not compare as negative and pass for
            // control characters.
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7F) return {};
        }
        return std::string(value);
    }
    return {};
}

std::string operating_system_text() {
    utsname system{};
    if (::uname(&system) != 0) return {};
    std::string text = std::string(system.sysname) + " " + system.release;
    const std::string pretty = os_release_pretty_name(read_os_release());
    if (!pretty.empty()) text += " (" + pretty + ")";
    return text;
}

std::string machine_name() {
    utsname system{};
    if (::uname(&system) != 0) return {};
    return system.machine;
}

std::string processor_brand() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned highest = __get_cpuid_max(0x80000000u, nullptr);
    // The brand text needs all three leaves up to 0x80000004.
    if (highest < 0x80000004u) return {};
    char brand[49] = {};
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
        unsigned regs[4] = {};
        __cpuid(0x80000002u + leaf, regs[0], regs[1], regs[2], regs[3]);
        // Each leaf gives 16 bytes, at offsets 0, 16 and 32. The 49th byte stays zero and ends the
        // text even when all 48 are used.
        std::memcpy(brand + leaf * 16, regs, sizeof regs);
    }
    std::string text(brand);
    const size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
#else
    return {};
#endif
}

}  // namespace corvex::platform
