#pragma once
// Changing the process environment.

namespace corvex::platform {

// Sets `name` to `value` when the variable is not set at all; a set value, even an empty one, is
// kept. Returns true when the variable is set afterwards. Main thread only, before other threads
// read the environment.
bool set_environment_default(const char* name, const char* value);

// Sets `name` to `value`, replacing any value. Returns true on success. Main thread only, as above.
bool set_environment(const char* name, const char* value);

}  // namespace corvex::platform
