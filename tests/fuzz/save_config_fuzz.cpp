// The save chip settings: the [save] type text, the CORVEX_SAVE_TYPE text and a configured size,
// over a detected type. Input: detected type byte, size as 8 little-endian bytes, then the type text
// and the environment text separated by a NUL (no environment text without the NUL).
#include <string>
#include <vector>

#include "runtime/session/save_config.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

namespace kwy::fuzz {

int fuzz_save_config(const uint8_t* data, size_t size) {
    if (size < 9) return 0;
    const auto detected = static_cast<gba::SaveType>(data[0] % 6);  // 5: a value no kind has
    uint64_t configured_size = 0;
    for (int i = 0; i < 8; ++i) configured_size |= uint64_t(data[1 + i]) << (8 * i);
    const std::vector<std::string> texts = split_at_nul(data + 9, size - 9, 2);

    gba::SaveType configured = gba::SaveType::Unknown;
    const bool has_configured = corvex::parse_save_type(texts[0], &configured);
    const char* environment = texts.size() > 1 ? texts[1].c_str() : nullptr;
    corvex::SaveConfiguration out;
    std::string error;
    const bool resolved = corvex::resolve_save_configuration(detected, has_configured ? &configured : nullptr,
                                                             configured_size, environment, &out, &error);
    require(resolved == error.empty(), "a refusal names its reason, an acceptance none");
    require(!resolved || corvex::valid_save_size(out.type, out.size), "an accepted size fits its kind");
    return 0;
}

}  // namespace kwy::fuzz
