/*
 * Wraps the dynamic loader; a handle from the open call serves the lookups until it is closed.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace corvex::platform {

void* open_shared_library(const std::string& path, std::string* error) {
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr && error != nullptr) {
        // Read once into a variable, because dlerror clears its message and a second call would
        // return null.
        const char* reason = ::dlerror();
        *error = reason != nullptr ? reason : "unknown error";
    }
    return library;
}

void* shared_library_symbol(void* library, const char* name) {
    return ::dlsym(library, name);
}

void close_shared_library(void* library) {
    if (library != nullptr) ::dlclose(library);
}

}  // namespace corvex::platform
