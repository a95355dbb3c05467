// The touch commands of the TCP debug protocol: one request line through the JSON reader and the
// command handler, then a few frame drains of whatever script it queued.
#include <string>
#include <string_view>

#include "host/json.h"
#include "host/touch_commands.h"
#include "host/touch_hub.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

namespace kwy::fuzz {

int fuzz_touch_command(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    corvex::json::Value value;
    std::string error;
    if (!corvex::json::parse(line, value, &error)) {
        require(!error.empty() && error.size() <= 95, "a parse error is one message of at most 95 bytes");
    }

    corvex::TouchHub& hub = corvex::TouchHub::instance();
    hub.reset_for_tests();
    std::string reply = "untouched";
    if (corvex::touch_tcp_command(line, reply)) {
        require(reply.size() >= 2 && reply.front() == '{' && reply.back() == '}', "a reply is one JSON object");
        require(reply.find('\n') == std::string::npos, "a reply has no line end");
    } else {
        require(reply == "untouched", "a declined line leaves the reply untouched");
    }
    for (uint64_t frame = 0; frame < 8; ++frame) hub.drain(frame, static_cast<uint32_t>(frame * 17));
    require(!hub.diagnostics_json().empty(), "the reports never fail");
    return 0;
}

}  // namespace kwy::fuzz
