/*
 * Thin wrappers over setenv, differing only in its overwrite flag; setenv copies both strings.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace corvex::platform {

bool set_environment_default(const char* name, const char* value) {
    return ::setenv(name, value, /*overwrite=*/0) == 0;
}

bool set_environment(const char* name, const char* value) { return ::setenv(name, value, /*overwrite=*/1) == 0; }

}  // namespace corvex::platform
