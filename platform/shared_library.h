#pragma once
// Shared libraries loaded at run time: open with every symbol bound at once and kept private to the
// library, look up an exported name, close.

#include <string>

namespace corvex::platform {

// The library's handle, or null with the system's reason in `error` (when not null).
void* open_shared_library(const std::string& path, std::string* error);

// The address of the exported `name`, or null when the library does not export it.
void* shared_library_symbol(void* library, const char* name);

void close_shared_library(void* library);

}  // namespace corvex::platform
