#pragma once
// Reading a whole user-named file into memory.

#include <cstdint>
#include <string>
#include <vector>

namespace corvex {

enum class ReadFileFailure : uint8_t {
    None,
    OpenFailed,  // missing, unreadable, or its status cannot be read
    NotRegular,  // a folder, pipe, device or socket: never opened for reading
    TooLarge,    // larger than the caller's limit (or than memory allows)
    ShortRead,   // fewer bytes arrived than the file's size
};

// What a read found beyond its bytes, for callers with messages of their own.
struct ReadFileInfo {
    ReadFileFailure failure = ReadFileFailure::None;
    uint64_t size = 0;  // the file's size as its status gave it; 0 when unknown
};

constexpr uint64_t kNoReadLimit = UINT64_MAX;

// The whole of a regular file, or an empty vector with one message in `error` (when not null):
// "open failed: <path>", "not a regular file: <path>", "too large: <path> (<size> bytes)" or
// "short read: <path>". The size is checked against `size_limit` before any memory is taken, so a
// huge or sparse file costs nothing to refuse. An empty file is an empty vector and no message.
std::vector<uint8_t> read_file(const std::string& path, std::string* error = nullptr,
                               uint64_t size_limit = kNoReadLimit, ReadFileInfo* info = nullptr);

// True when `path` names a regular file (symbolic links followed). Never throws.
bool is_regular_file(const std::string& path);

}  // namespace corvex
