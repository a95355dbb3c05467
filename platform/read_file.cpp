/*
 * Loads a regular file in one pass: check the path, open it, check the open descriptor, compare
 * the size with the limit, allocate, then read until the buffer is full. Failures leave through
 * one helper that fills the optional message and failure kind and returns an empty vector. Since
 * an empty file also gives an empty vector, callers must look at the message or the info to tell
 * them apart.
 */
#include "platform/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <stdexcept>

namespace corvex {

namespace {

std::vector<uint8_t> failed(std::string* error, ReadFileInfo* info, ReadFileFailure failure,
                            std::string text) {
    if (error != nullptr) *error = std::move(text);
    if (info != nullptr) info->failure = failure;
    return {};
}

// Owns one descriptor and closes it on every return path of the read. Copying is deleted because
// two owners would close the same number twice.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<uint8_t> read_file(const std::string& path, std::string* error, uint64_t size_limit,
                               ReadFileInfo* info) {
    // Reset first, so a reused info object carries nothing over from an earlier read.
    if (info != nullptr) *info = ReadFileInfo{};
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return failed(error, info, ReadFileFailure::OpenFailed, "open failed: " + path);
    if (!S_ISREG(st.st_mode)) {
        return failed(error, info, ReadFileFailure::NotRegular, "not a regular file: " + path);
    }
    // Non-blocking, so a file swapped for a pipe after the check cannot hang the open; the second
    // check below then refuses it.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return failed(error, info, ReadFileFailure::OpenFailed, "open failed: " + path);
    // Asks the descriptor rather than the path, so the type and size used from here on belong to
    // the file that was opened.
    if (::fstat(fd.get(), &st) != 0)
        return failed(error, info, ReadFileFailure::OpenFailed, "open failed: " + path);
    if (!S_ISREG(st.st_mode)) {
        return failed(error, info, ReadFileFailure::NotRegular, "not a regular file: " + path);
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (info != nullptr) info->size = size;
    const std::string too_large = "too large: " + path + " (" + std::to_string(size) + " bytes)";
    // The SIZE_MAX test keeps the cast to size_t below from truncating where size_t is narrower
    // than 64 bits.
    if (size > size_limit || size > SIZE_MAX)
        return failed(error, info, ReadFileFailure::TooLarge, too_large);

    std::vector<uint8_t> bytes;
    try {
        // A size within the limit can still exceed the memory available or the vector's maximum;
        // both exceptions become the same failure as an exceeded limit.
        bytes.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return failed(error, info, ReadFileFailure::TooLarge, too_large);
    } catch (const std::length_error&) {
        return failed(error, info, ReadFileFailure::TooLarge, too_large);
    }
    size_t done = 0;
    while (done < bytes.size()) {
        // One read may deliver less than asked: after 4096 of 10000 bytes, the next asks for 5904
        // at offset 4096.
        const ssize_t got = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        // Zero means the file ended before its recorded size, for instance because it was
        // shortened meanwhile.
        if (got <= 0) return failed(error, info, ReadFileFailure::ShortRead, "short read: " + path);
        done += static_cast<size_t>(got);
    }
    return bytes;
}

}  // namespace corvex
