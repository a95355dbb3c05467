#pragma once
// Which build a user runs: the identity strings that support texts, the About page and the logs
// print. Everything is a pure function of its arguments except `current_build_info` and
// `build_os_tag`, which return values fixed when this program was built.

#include <string>

namespace kwy {

struct BuildInfo {
    std::string release;            // release label shown to users, "Beta 4"
    std::string channel;            // "beta"
    std::string version;            // "0.4.0"
    std::string commit;             // this program's build commit: 40 hex digits, maybe "-dirty"
    std::string framework_commit;   // build commit of the recompilation framework
    std::string ui_library_commit;  // build commit of the launcher and menu UI library
    std::string compiler;           // the compiler that built this program, e.g. "GNU 12.2.0"
    std::string build_type;         // build configuration, e.g. "Release"
    std::string platform;           // system and processor the build targets, e.g. "Linux x86_64"
};

// This build's values. A commit is empty when the build could not read it from version control; a
// UI library commit is empty while the program links no such library.
BuildInfo current_build_info();

// The system word of the log lines, e.g. "linux-x86_64".
const char* build_os_tag();

// "Unknown" for an empty text, else the text.
std::string unknown_if_empty(const std::string& text);

// "KWY Recompiled " and the release ("Unknown" when empty).
std::string build_headline(const BuildInfo& info);

// Seven lines, each ended by "\n": the headline with channel and version, then the three commits
// (in full), compiler, build type and platform, each labelled; an empty field prints "Unknown".
std::string format_build_info(const BuildInfo& info);

// The first seven characters of a build identifier (all of a shorter one), followed by "-dirty" when
// the identifier is longer than seven characters and contains "-dirty"; "unknown" for an empty one.
std::string short_sha(const std::string& commit);

}  // namespace kwy
