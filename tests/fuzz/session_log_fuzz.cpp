// The tail of the previous session's console log, which decides how that session ended.
#include <string>

#include "game/session_status.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

namespace kwy::fuzz {

int fuzz_session_log(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const kwy::SessionStatus status = kwy::session_status_from_log(text);
    require((status == kwy::SessionStatus::None) == text.empty(), "only an empty log means no session");
    require(!kwy::session_status_sentence(status).empty(), "every status has its sentence");
    return 0;
}

}  // namespace kwy::fuzz
