// The remembered-path file beside the program, as the session reads it when no path was given.
#include <string>

#include "runtime/session/asset_resolver.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

namespace kwy::fuzz {

int fuzz_remembered_path(const uint8_t* data, size_t size) {
    write_scratch_file("bios.cfg", data, size);
    corvex::AssetSpec spec;
    spec.name = "GBA BIOS";
    spec.cache_file = "bios.cfg";
    spec.size = 16384;
    spec.remember = true;
    const std::string program = (scratch_folder() / "KWYRecomp").string();
    const corvex::AssetResult result = corvex::resolve_asset("", spec, program, false);
    require(result.ok || !result.error.empty(), "a refusal names its reason");
    require(!result.ok || result.bytes.size() == spec.size, "an accepted file has the required size");
    return 0;
}

}  // namespace kwy::fuzz
