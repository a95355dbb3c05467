#include "platform/executable_path.h"

#include <unistd.h>

#include <string>

namespace corvex::platform {

std::filesystem::path executable_path() {
    // readlink does not say whether it truncated: grow until the answer fits with room to spare.
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return {};
        if (static_cast<size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<size_t>(length));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace corvex::platform
