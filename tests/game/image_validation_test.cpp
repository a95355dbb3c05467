/*
 * Runs the game image and BIOS checks over good, damaged and unreachable files and compares the
 * message each one gives; an empty message means the file is accepted. The fixture builds the bad
 * files in a temporary directory, partly by altering the test images. Both message tests first
 * compare the test image's digest with the supported one and skip when they differ, since no file
 * at hand would then be accepted.
 */
#include "game/image_validation.h"

#include <gtest/gtest.h>

#include <fstream>

#include "gba/sha1.h"
#include "tests/platform/test_files.h"

namespace kwy {
namespace {

namespace fs = std::filesystem;

// Spelled out here, so a change of wording in the checks shows up as a failure.
constexpr const char* kGameMissing = "Game file is missing.";
constexpr const char* kGameUnsupported = "Unsupported game file (expected USA revision 0).";
constexpr const char* kBiosMissing = "GBA BIOS is missing.";
constexpr const char* kBiosSize = "Invalid GBA BIOS (expected 16 KB).";
constexpr const char* kBiosChecksum = "Invalid GBA BIOS checksum.";

// A file that cannot be opened reads as empty and gets the digest of zero bytes, which leads to
// the skip.
std::string file_digest(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return gba::sha1(bytes.data(), bytes.size()).hex();
}

class ImageValidation : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = test_dir_.path();
        // The link's target "nowhere" is never created.
        fs::create_directories(dir_ / "folder");
        fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
        // Status queries on a path through a link loop fail with an error, not "does not exist".
        fs::create_symlink(dir_ / "loop", dir_ / "loop");
    }

    fs::path filled(const char* name, uint64_t size, char byte = 0) {
        // The temporary stream is closed at the end of the statement, so the file is complete when
        // its path is returned.
        std::ofstream(dir_ / name, std::ios::binary) << std::string(size, byte);
        return dir_ / name;
    }

    // A copy of `source` with one byte changed or one byte more or less.
    fs::path altered(const char* name, const fs::path& source, int64_t size_change) {
        std::ifstream in(source, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Flipping one bit is certain to change the byte and keeps the size, so only the digest
        // can tell. The source must not be empty.
        if (size_change == 0) bytes[bytes.size() / 2] ^= 1;
        if (size_change > 0) bytes.push_back(0);
        if (size_change < 0) bytes.pop_back();
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return dir_ / name;
    }

    // A name of 300 characters is over the usual limit of 255, so the lookup fails with an error
    // other than "not found".
    fs::path over_long() const { return dir_ / std::string(300, 'n') / "image"; }

    kwy::testing::TestDir test_dir_;
    fs::path dir_;
};

TEST_F(ImageValidation, GameImageMessages) {
    const fs::path standin = KWY_TESTROM_STANDIN;
    if (file_digest(standin) != kSupportedGameSha1)
        GTEST_SKIP() << "this build translates another game image";
    // A wrong size has no message of its own here, unlike for the BIOS.
    const std::pair<fs::path, const char*> cases[] = {
        {standin, ""},
        {dir_ / "missing.gba", kGameMissing},
        {dir_ / "folder", kGameMissing},
        {dir_ / "dangling", kGameMissing},
        {over_long(), kGameMissing},
        {dir_ / "loop" / "image.gba", kGameMissing},
        {fs::path{}, kGameMissing},
        {altered("flipped.gba", standin, 0), kGameUnsupported},
        {altered("longer.gba", standin, 1), kGameUnsupported},
        {altered("shorter.gba", standin, -1), kGameUnsupported},
        {filled("zeros.gba", kSupportedGameBytes), kGameUnsupported},
        {filled("empty.gba", 0), kGameUnsupported},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(validate_game_file(path), expected) << path;
}

TEST_F(ImageValidation, BiosMessages) {
    const fs::path bios = KWY_TESTROM_KWY_BIOS;
    if (file_digest(bios) != kSupportedBiosSha1) GTEST_SKIP() << "this build translates another BIOS";
    // The size is judged before the digest: one byte more or less gives the size message, and only
    // a file of the right size gets as far as the checksum message.
    const std::pair<fs::path, const char*> cases[] = {
        {bios, ""},
        {dir_ / "missing.bin", kBiosMissing},
        {dir_ / "folder", kBiosMissing},
        {dir_ / "dangling", kBiosMissing},
        {over_long(), kBiosMissing},
        {dir_ / "loop" / "bios.bin", kBiosMissing},
        {altered("longer.bin", bios, 1), kBiosSize},
        {altered("shorter.bin", bios, -1), kBiosSize},
        {filled("empty.bin", 0), kBiosSize},
        {altered("flipped.bin", bios, 0), kBiosChecksum},
        {filled("zeros.bin", kBiosBytes), kBiosChecksum},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(validate_bios(path), expected) << path;
}

TEST_F(ImageValidation, ExpectedDigestsAreFullLowerCaseHex) {
    // The tests above compare these constants as text with file_digest(), so a short or oddly
    // written digest would make them skip.
    for (std::string_view digest : {kSupportedGameSha1, kSupportedBiosSha1}) {
        ASSERT_EQ(digest.size(), 40u);
        EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string_view::npos) << digest;
    }
}

}  // namespace
}  // namespace kwy
