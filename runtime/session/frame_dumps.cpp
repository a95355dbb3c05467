/*
 * Writes a limited run of frames as PNG files, once read_settings has turned dumping on.
 */
#include "runtime/session/frame_dumps.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/session/image_writers.h"

namespace corvex {

void FrameDumps::read_settings() {
    const char* dir = std::getenv("CORVEX_FRAMEDUMP_DIR");
    if (dir == nullptr) return;
    on_ = true;
    dir_ = dir;
    if (const char* start = std::getenv("CORVEX_FRAMEDUMP_START")) start_ = std::strtoull(start, nullptr, 0);
    if (const char* count = std::getenv("CORVEX_FRAMEDUMP_COUNT")) count_ = std::strtoll(count, nullptr, 10);
}

bool FrameDumps::dump(uint64_t frame, const uint8_t* rgb, uint32_t width, uint32_t height) {
    // With a start of 100 and a count of 2, consecutive calls write frames 100 and 101, and the
    // second returns true. A count of 0 or less writes nothing and returns false.
    if (!on_ || frame < start_ || dumped_ >= count_) return false;
    char path[512];
    std::snprintf(path, sizeof(path), "%s/f_%06llu.png", dir_.c_str(), static_cast<unsigned long long>(frame));
    write_png(path, rgb, width, height);
    ++dumped_;
    return dumped_ >= count_;
}

}  // namespace corvex
