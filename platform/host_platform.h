#pragma once
// Names that depend on the system the program runs on.

#include <string_view>

namespace corvex::platform {

// Folder name of this system in per-platform caches of built code.
inline constexpr std::string_view kHostPlatformName = "linux-x64";

// Suffix of a shared library's file name.
inline constexpr std::string_view kSharedLibrarySuffix = ".so";

}  // namespace corvex::platform
