/*
 * Gives the fuzz entries their shared tools: input turned into files or texts, a save chip picked
 * by a byte, and a check that aborts. The file helpers report their own failures through the same
 * check, so a full disk also ends the process.
 */
#include "tests/fuzz/fuzz_support.h"

#include <stdlib.h>

#include <cstdio>
#include <string>
#include <system_error>

#include "gba/cart/save_chip.h"

namespace kwy::fuzz {

namespace {

class ScratchFolder {
  public:
    ScratchFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string name = std::string(base && *base ? base : "/tmp") + "/kwy_fuzz_XXXXXX";
        // mkdtemp replaces the six X characters in place, so the name is copied to path_ only
        // afterwards.
        require(::mkdtemp(name.data()) != nullptr, "cannot create the scratch folder");
        path_ = name;
    }
    ~ScratchFolder() {
        // The error code keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace

const std::filesystem::path& scratch_folder() {
    // Created on first use and removed at normal exit; an abort skips destructors, so the folder
    // then stays.
    static const ScratchFolder folder;
    return folder.path();
}

std::filesystem::path write_scratch_file(std::string_view name, const uint8_t* data, size_t size) {
    std::filesystem::path path = scratch_folder() / name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    require(file != nullptr, "cannot write a scratch file");
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    // The file is closed first, even after a short write, and closing can itself reveal a failed
    // buffered write.
    require(std::fclose(file) == 0 && written, "cannot write a scratch file");
    return path;
}

std::vector<std::string> split_at_nul(const uint8_t* data, size_t size, size_t limit) {
    std::vector<std::string> texts(1);
    for (size_t i = 0; i < size; ++i) {
        // With limit 2, "a", NUL, "b", NUL, "c" gives "a" and a second text that keeps its NUL.
        // Empty input gives one empty text.
        if (data[i] == 0 && texts.size() < limit) {
            texts.emplace_back();
        } else {
            texts.back().push_back(static_cast<char>(data[i]));
        }
    }
    return texts;
}

void configure_save_chip(gba::GbaSave& save, uint8_t selector) {
    switch (selector % 6) {
        case 0:
            save.configure_sram(0x8000);
            break;
        case 1:
            save.configure_sram(0x10000);
            break;
        case 2:
            save.configure_eeprom(512);
            break;
        case 3:
            save.configure_eeprom(8192);
            break;
        case 4:
            save.configure_flash(0x10000);
            break;
        default:
            save.configure_flash(0x20000);
            break;
    }
}

void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz: broken promise: %s\n", what);
    std::abort();
}

}  // namespace kwy::fuzz
