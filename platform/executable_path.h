#pragma once
// The running executable as the operating system reports it.

#include <filesystem>
#include <string_view>

namespace corvex::platform {

// Suffix of an executable file name on this system (empty on Linux).
inline constexpr std::string_view kExecutableSuffix = "";

// Full path of the running executable, or an empty path when the system cannot say.
std::filesystem::path executable_path();

}  // namespace corvex::platform
