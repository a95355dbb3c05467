#pragma once
// What the fuzz entries share.
//
// Readers that only take a path get each fuzz input as a file in a private folder of this process
// (created under $TMPDIR, else /tmp, with a unique name; removed at exit).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace gba {
class GbaSave;
}

namespace kwy::fuzz {

// Ends the process with `what` on standard error when `holds` is false: a broken promise is a
// finding like a crash.
void require(bool holds, const char* what);

// The input cut at every NUL byte into at most `limit` texts (the last one keeps the rest).
std::vector<std::string> split_at_nul(const uint8_t* data, size_t size, size_t limit);

// Configures one of the six save chips a session can have (SRAM 32 or 64 KiB, EEPROM 512 B or 8 KiB,
// Flash 64 or 128 KiB), chosen by `selector` modulo 6.
void configure_save_chip(gba::GbaSave& save, uint8_t selector);

// The process's private folder.
const std::filesystem::path& scratch_folder();

// Replaces `name` in the private folder with the bytes and returns its path; aborts when it cannot.
std::filesystem::path write_scratch_file(std::string_view name, const uint8_t* data, size_t size);

}  // namespace kwy::fuzz
