/*
 * Fills the build's identity record from values fixed at compile time and turns such records into
 * text. The headline is the first part of the longer report, and both pass their fields through
 * one helper so that an empty value still prints a word. The log's opening line takes the record's
 * raw fields instead.
 */
#include "game/build_info.h"

#include "game/build_identity.h"

namespace kwy {

BuildInfo current_build_info() {
    return BuildInfo{
        .release = "Beta 4",
        .channel = "beta",
        .version = "0.4.0",
        .commit = KWY_BUILD_COMMIT,
        // The framework is built from the same tree as the game layer.
        .framework_commit = KWY_BUILD_COMMIT,
        .ui_library_commit = "",
        .compiler = KWY_BUILD_COMPILER,
        .build_type = KWY_BUILD_TYPE,
        .platform = KWY_BUILD_PLATFORM,
    };
}

const char* build_os_tag() {
    return KWY_BUILD_OS_TAG;
}

std::string unknown_if_empty(const std::string& text) {
    return text.empty() ? "Unknown" : text;
}

std::string build_headline(const BuildInfo& info) {
    return "KWY Recompiled " + unknown_if_empty(info.release);
}

std::string format_build_info(const BuildInfo& info) {
    std::string text = build_headline(info) + " (" + unknown_if_empty(info.channel) + " channel, version " +
                       unknown_if_empty(info.version) + ")\n";
    text += "KWY SHA: " + unknown_if_empty(info.commit) + "\n";
    text += "Corvex SHA: " + unknown_if_empty(info.framework_commit) + "\n";
    text += "plinth-ui SHA: " + unknown_if_empty(info.ui_library_commit) + "\n";
    text += "Compiler: " + unknown_if_empty(info.compiler) + "\n";
    text += "Build type: " + unknown_if_empty(info.build_type) + "\n";
    text += "Platform: " + unknown_if_empty(info.platform) + "\n";
    return text;
}

std::string short_sha(const std::string& commit) {
    if (commit.empty()) return "unknown";
    std::string text = commit.substr(0, 7);
    // Cutting to seven characters drops the suffix, so it is looked for in the full text and put
    // back. The length test keeps a text that was not cut, such as "a-dirty" with exactly seven
    // characters, from getting it twice.
    if (commit.size() > 7 && commit.find("-dirty") != std::string::npos) text += "-dirty";
    return text;
}

}  // namespace kwy
