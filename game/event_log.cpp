/*
 * Turns an event into one stamped line. The clock is read once per call and formatted by
 * `utc_timestamp`, so the file line and the echo carry the same stamp. Nothing is kept between
 * calls: the folder is looked up and the file reopened for each event.
 */
#include "game/event_log.h"

#include <cstdio>
#include <fstream>

#include "game/build_info.h"
#include "game/user_folders.h"

namespace kwy {

std::string utc_timestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // Floor rounds towards the past even before 1970, so the clock part stays non-negative: one
    // second before the epoch gives 1969-12-31 and 23:59:59.
    const sys_seconds whole = floor<seconds>(time);
    const sys_days day = floor<days>(whole);
    const year_month_day date{day};
    const hh_mm_ss clock{whole - day};
    char text[32];
    std::snprintf(text, sizeof(text), "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

void log_event(const char* event) {
    const std::filesystem::path dir = user_log_dir();
    if (dir.empty() || !create_user_dir(dir)) return;
    const std::string stamp = utc_timestamp(std::chrono::system_clock::now());
    std::ofstream out(dir / "kwy-recompiled.log", std::ios::binary | std::ios::app);
    if (out) {
        const BuildInfo info = current_build_info();
        out << stamp << " release=\"" << info.release << "\" version=" << info.version
            << " build=" << info.commit << " corvex=" << info.framework_commit << " os=" << build_os_tag()
            << ' ' << event << '\n';
    }
    std::printf("[kwy] %s %s\n", stamp.c_str(), event);
    // Without the flush, an echo sent to a pipe or file could sit in the buffer and be lost in a
    // crash.
    std::fflush(stdout);
}

}  // namespace kwy
