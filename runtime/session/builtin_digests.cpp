// The build records the digest of the BIOS it translates; the session expects that BIOS by default.

#include "game/supported_digests.h"
#include "runtime/session/run_game.h"

namespace corvex {

const char* builtin_bios_sha1() {
    return KWY_SUPPORTED_BIOS_SHA1;
}

}  // namespace corvex
