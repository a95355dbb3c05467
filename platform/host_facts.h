#pragma once
// What the operating system and the processor say about themselves, for support texts. Each text is
// empty when unknown.

#include <string>
#include <string_view>

namespace corvex::platform {

// "Linux <kernel release>", followed by " (<pretty name>)" when /etc/os-release gives one.
std::string operating_system_text();

// The PRETTY_NAME of an os-release text: the value of its first line that starts "PRETTY_NAME=", with
// one pair of enclosing quotes ('"' or '\'') removed. Empty when there is no such line or its value
// is malformed (empty, an unmatched quote, a control character).
std::string os_release_pretty_name(std::string_view text);

// The machine name the kernel reports, e.g. "x86_64".
std::string machine_name();

// The processor's brand string with leading blanks removed (trailing ones kept); empty when the
// processor offers none.
std::string processor_brand();

}  // namespace corvex::platform
