// The offline generator's configuration text (its TOML subset and the schema over it).
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"
#include "tools/corvexgen/config.h"

namespace kwy::fuzz {

int fuzz_corvexgen_config(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    corvex::gen::GeneratorConfig config;
    std::string error;
    const bool parsed = corvex::gen::parse_config(text, "fuzz.toml", &config, &error);
    require(parsed || error.rfind("fuzz.toml:", 0) == 0, "a refusal starts with the origin and line");
    return 0;
}

}  // namespace kwy::fuzz
