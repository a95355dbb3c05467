#include "debug/ws_support.h"

#include <cstdlib>

namespace corvex {

uint32_t ws_env_address(const char* name) {
    const char* text = std::getenv(name);
    // strtoull would also accept a sign and leading blanks; an address is only ever digits.
    if (text == nullptr || text[0] < '0' || text[0] > '9') return 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 0);
    if (*end != '\0' || value > 0xFFFFFFFFull) return 0;
    return static_cast<uint32_t>(value);
}

bool ws_env_on(const char* name) {
    const char* text = std::getenv(name);
    return text != nullptr && text[0] != '\0' && text[0] != '0';
}

}  // namespace corvex
