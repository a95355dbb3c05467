// The asset resolver: explicit, remembered and rejected files in a temporary folder; no chooser runs.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gba/crc32.h"
#include "gba/hashed_image.h"
#include "gba/sha1.h"
#include "runtime/session/asset_resolver.h"

namespace {

namespace fs = std::filesystem;

class AssetResolverTest : public ::testing::Test {
  protected:
    // The process id and test name in the folder's name keep tests that run at the same time
    // apart, and a folder left by an earlier run is removed first.
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) /
              ("assets_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // No such program file is created. Its path only tells the resolver which folder holds the
        // cache file, which is why cache() reads bios.cfg from the same folder.
        program = (dir / "KWYRecomp").string();
        spec.name = "GBA BIOS";
        spec.cache_file = "bios.cfg";
        spec.size = 16;
        spec.remember = true;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Replaces a file that already exists. The stream is a temporary that closes at the end of its
    // statement, so the contents are complete on disk before the path is returned.
    std::string write(const std::string& name, size_t size, char fill = 'a') {
        std::ofstream(dir / name, std::ios::binary) << std::string(size, fill);
        return (dir / name).string();
    }
    // Gives the first line without its newline, or an empty string when nothing has been
    // remembered.
    std::string cache() {
        std::ifstream in(dir / "bios.cfg");
        std::string line;
        std::getline(in, line);
        return line;
    }

    fs::path dir;
    std::string program;
    corvex::AssetSpec spec;
};

TEST_F(AssetResolverTest, explicit_file_is_accepted_and_remembered) {
    const std::string good = write("good.bin", 16);
    const std::string digest = gba::sha1(std::string(16, 'a').data(), 16).hex();
    std::string upper = digest;
    // The expected digest may be written in capitals: the comparison ignores case, while the
    // result reports the lower-case form.
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    spec.sha1 = upper.c_str();
    const corvex::AssetResult r = corvex::resolve_asset(good, spec, program, false);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.sha1, digest);
    EXPECT_TRUE(r.warning.empty());
    EXPECT_EQ(r.bytes.size(), 16u);
    EXPECT_EQ(cache(), good);
}

TEST_F(AssetResolverTest, rejected_explicit_file_falls_back_to_the_remembered_one) {
    const std::string good = write("good.bin", 16);
    // The line ending is a carriage return and a newline. Both have to be stripped, or the
    // remembered path would name a file that does not exist.
    std::ofstream(dir / "bios.cfg") << good << "\r\n";
    const std::string small = write("small.bin", 15);
    ::testing::internal::CaptureStderr();
    // One byte short of the required 16. The reason goes to stderr and not into the result,
    // because the search goes on and succeeds with the remembered file.
    const corvex::AssetResult r = corvex::resolve_asset(small, spec, program, false);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.path, good);
    EXPECT_NE(err.find("GBA BIOS size mismatch: got 15 bytes, expected 16 bytes."), std::string::npos) << err;
}

TEST_F(AssetResolverTest, nothing_acceptable_ends_without_a_dialog) {
    // An empty cache file counts as nothing remembered. With the chooser switched off by the last
    // argument, no source is left.
    std::ofstream(dir / "bios.cfg") << "";
    corvex::AssetResult r = corvex::resolve_asset("", spec, program, false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "GBA BIOS: no file selected (dialog cancelled).");
    // Now both the explicit and the remembered path are set but name no file, and the outcome is
    // the same message.
    std::ofstream(dir / "bios.cfg") << (dir / "missing.bin").string() << "\n";
    r = corvex::resolve_asset((dir / "gone.bin").string(), spec, program, false);
    EXPECT_EQ(r.error, "GBA BIOS: no file selected (dialog cancelled).");
}

TEST_F(AssetResolverTest, digest_checks) {
    const std::string file = write("x.bin", 16);
    const uint32_t crc = gba::crc32(std::string(16, 'a').data(), 16);
    spec.remember = false;
    // No SHA-1 is set, so this value is the only digest to compare.
    spec.crc32 = crc;
    EXPECT_TRUE(corvex::load_and_validate(file, spec).ok) << "CRC alone decides";
    // Flipping the lowest bit guarantees an expected value that differs from the real one.
    spec.crc32 = crc ^ 1;
    // Without strict, a mismatch still hands over the file and only fills the warning. With strict
    // set further down, the same mismatch becomes an error.
    corvex::AssetResult r = corvex::resolve_asset(file, spec, program, false);
    ASSERT_TRUE(r.ok);
    EXPECT_NE(r.warning.find("GBA BIOS hash mismatch:\n  SHA-1 got "), std::string::npos);
    EXPECT_NE(r.warning.find("proceeding anyway."), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "bios.cfg")) << "remember off: never written";
    spec.strict = true;
    r = corvex::load_and_validate(file, spec);
    EXPECT_FALSE(r.ok);
    char line[64];
    // The longest text is 13 + 8 + 18 + 8 = 47 characters, which fits the buffer with its
    // terminator.
    std::snprintf(line, sizeof line, "\n  CRC32 got %08X\n        expected %08X", crc, crc ^ 1);
    EXPECT_NE(r.error.find(line), std::string::npos) << r.error;
}

TEST_F(AssetResolverTest, read_errors) {
    // A size of 0 asks for no particular length, yet an empty file is still refused, as a failed
    // read.
    spec.size = 0;
    const std::string empty = write("empty.bin", 0);
    EXPECT_EQ(corvex::load_and_validate(empty, spec).error, "read failed: " + empty);
    EXPECT_EQ(corvex::validate_asset_path("", spec).error, "GBA BIOS: no file selected.");
    // The path check words its refusal differently from load_and_validate, which names the path
    // for the same kind of folder.
    EXPECT_EQ(corvex::validate_asset_path(dir.string(), spec).error,
              "GBA BIOS: file is missing or is not a regular file.");
}

// A folder once aborted the reader and a pipe hung it; neither is opened for reading now.
TEST_F(AssetResolverTest, what_is_not_a_regular_file_is_refused_by_name) {
    const std::string pipe = (dir / "pipe").string();
    // Nobody writes to this pipe, so opening it for reading in the usual blocking way would wait
    // forever.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string& path : {dir.string(), pipe}) {
        EXPECT_EQ(corvex::load_and_validate(path, spec).error, "GBA BIOS: not a regular file: " + path);
        // The specific reason is not in the resolver's result: once every source is used up, the
        // general message takes its place.
        const corvex::AssetResult r = corvex::resolve_asset(path, spec, program, false);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "GBA BIOS: no file selected (dialog cancelled).");
    }
}

// Sizes are judged before reading: a sparse terabyte is refused at once, never allocated.
TEST_F(AssetResolverTest, sizes_are_checked_before_the_file_is_read) {
    const std::string huge = write("huge.bin", 0);
    // Extending the file sets its length to 2^40 = 1099511627776 bytes without writing any data.
    fs::resize_file(huge, uint64_t{1} << 40);
    EXPECT_EQ(corvex::load_and_validate(huge, spec).error,
              "GBA BIOS size mismatch: got 1099511627776 bytes, expected 16 bytes.");
    // With no exact size asked for, the upper bound decides. It is inclusive, so 64 bytes pass and
    // 65 do not.
    spec.size = 0;
    spec.max_size = 64;
    EXPECT_EQ(corvex::load_and_validate(huge, spec).error,
              "GBA BIOS too large: got 1099511627776 bytes, at most 64 bytes.");
    EXPECT_TRUE(corvex::load_and_validate(write("limit.bin", 64), spec).ok) << "the limit itself is allowed";
    EXPECT_EQ(corvex::load_and_validate(write("over.bin", 65), spec).error,
              "GBA BIOS too large: got 65 bytes, at most 64 bytes.");
}

// An image read before (by the program entry's check) is taken, not read again: the file changed on
// disk since, yet the result holds the bytes that were read with the digest computed from them.
// Another path, or a size the spec refuses, is read afresh and the image left where it is.
TEST_F(AssetResolverTest, an_image_already_read_at_the_same_path_is_taken_without_reading_again) {
    const std::string file = write("bios.bin", 16, 'a');
    std::ifstream in(file, std::ios::binary);
    gba::HashedImage read(file, std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
    // The digest is copied out now, because the image is emptied when it is taken and the checks
    // below still need the value.
    const std::string read_digest = read.sha1_hex();
    // Same path and same length, so only the contents reveal whether a result came from the image
    // or from the disk.
    write("bios.bin", 16, 'b');
    spec.sha1 = read_digest.c_str();

    const std::string other = write("other.bin", 16, 'c');
    // The bytes do not match the expected digest, but without strict that is only a warning. This
    // path is also the one remembered until the later call replaces it.
    corvex::AssetResult r = corvex::resolve_asset(other, spec, program, false, &read);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.bytes, std::vector<uint8_t>(16, 'c')) << "another path is read";
    EXPECT_EQ(r.sha1, gba::sha1(r.bytes.data(), r.bytes.size()).hex());
    ASSERT_FALSE(read.empty()) << "and the image is kept for its own path";

    spec.size = 15;
    r = corvex::load_and_validate(file, spec, &read);
    EXPECT_EQ(r.error, "GBA BIOS size mismatch: got 16 bytes, expected 15 bytes.") << "refused by the file";
    ASSERT_FALSE(read.empty()) << "an image of a refused size is not taken";
    spec.size = 16;

    // The expected digest is that of the 'a' bytes, so a fresh read of the 'b' bytes now on disk
    // would have left a warning here.
    r = corvex::resolve_asset(file, spec, program, false, &read);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.warning.empty()) << "the digest belongs to the bytes handed on: " << r.warning;
    EXPECT_EQ(r.bytes, std::vector<uint8_t>(16, 'a'));
    EXPECT_EQ(r.sha1, read_digest);
    EXPECT_EQ(cache(), file);
    EXPECT_TRUE(read.empty()) << "taken once";

    // With the image used up, the 'b' bytes come from the disk and the same expected digest no
    // longer fits.
    r = corvex::load_and_validate(file, spec, &read);
    EXPECT_EQ(r.bytes, std::vector<uint8_t>(16, 'b')) << "a second candidate of that path is read";
    EXPECT_NE(r.warning.find("SHA-1 got " + gba::sha1(r.bytes.data(), 16).hex()), std::string::npos);
}

// A stand-in "zenity" on PATH: it logs its arguments and answers each file selection with the next
// line of a script file (an empty line cancels).
class FakeChooserTest : public AssetResolverTest {
  protected:
    void SetUp() override {
        AssetResolverTest::SetUp();
        const fs::path bin = dir / "bin";
        fs::create_directories(bin);
        std::ofstream(bin / "zenity") << "#!/bin/sh\n"
                                         "echo \"$@\" >> '"
                                      << (dir / "calls").string()
                                      << "'\n"
                                         "case \"$1\" in --file-selection) ;; *) exit 0;; esac\n"
                                         "n=$(grep -c file-selection '"
                                      << (dir / "calls").string()
                                      << "')\n"
                                         "line=$(sed -n \"${n}p\" '"
                                      << (dir / "answers").string()
                                      << "')\n"
                                         "[ -n \"$line\" ] || exit 1\n"
                                         "echo \"$line\"\n";
        ::chmod((bin / "zenity").c_str(), 0755);
        old_path = std::getenv("PATH");
        ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    }
    // PATH is restored before the base class deletes the folder it points into.
    void TearDown() override {
        ::setenv("PATH", old_path.c_str(), 1);
        AssetResolverTest::TearDown();
    }
    // One line for each expected file selection, in order. Past the last line the script finds
    // nothing and cancels.
    void answers(const std::string& text) { std::ofstream(dir / "answers") << text; }
    std::string calls() {
        std::ifstream in(dir / "calls");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string old_path;
};

TEST_F(FakeChooserTest, rejected_pick_shows_why_and_asks_again_then_warns_and_remembers) {
    const std::string empty = write("empty.bin", 0);
    const std::string other = write("other.bin", 16, 'b');
    spec.sha1 = "0000000000000000000000000000000000000000";
    spec.title = "Select your GBA BIOS dump (gba_bios.bin)";
    // Labels and patterns alternate, each ended by a NUL, and an empty entry ends the list. It has
    // to be handed over as a plain pointer, since a string built from this literal would stop at
    // the first NUL. The chooser gets one filter argument per pair, with the semicolons between
    // patterns turned into spaces.
    spec.filter = "GBA BIOS (*.bin;*.BIN)\0*.bin;*.BIN\0All Files (*.*)\0*.*\0";
    // The first pick is empty and gets an error box and a second question. The second has the
    // right size, so its hash mismatch brings a warning box but the file is accepted.
    answers(empty + "\n" + other + "\n");
    const corvex::AssetResult r = corvex::resolve_asset("", spec, program, true);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.path, other);
    EXPECT_FALSE(r.warning.empty());
    EXPECT_EQ(cache(), other);
    const std::string log = calls();
    EXPECT_NE(
        log.find("--file-selection --title=Select your GBA BIOS dump (gba_bios.bin) "
                 "--file-filter=GBA BIOS (*.bin;*.BIN) | *.bin *.BIN --file-filter=All Files (*.*) | *.*"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("--error --title=GBA BIOS --text=read failed: " + empty +
                       "\n\nPlease pick a different file."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("--warning --title=GBA BIOS --text=GBA BIOS hash mismatch:"), std::string::npos)
        << log;
}

TEST_F(FakeChooserTest, cancelling_ends_the_search) {
    // The first answer is an empty line, so the script ends with status 1, which the resolver
    // takes as a cancel and does not ask again.
    answers("\n");
    const corvex::AssetResult r = corvex::resolve_asset("", spec, program, true);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "GBA BIOS: no file selected (dialog cancelled).");
    EXPECT_NE(calls().find("--file-selection"), std::string::npos);
}

}  // namespace
