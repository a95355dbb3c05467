/*
 * Checks how a 16 KiB BIOS image gets into GbaBios, from a file or from bytes already in memory,
 * and what the object reports afterwards. The file tests write real files into a private
 * directory, take the expected digest and values from the same generated bytes, then compare the
 * loaded flag, digest string, error text and reads. A failed load must leave no image readable:
 * loaded is false and reads give 0, even when an earlier load on the same object succeeded.
 */
#include "gba/bios.h"
#include "gba/sha1.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A fresh directory under the test framework's temporary folder, removed with its files.
class BiosFiles : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "bios_test_XXXXXX";
        // mkdtemp replaces the six X characters in the buffer itself, so it needs writable
        // storage, and the real name is known only after the call. If it fails, the ASSERT keeps
        // the test body from running.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // Files go first because rmdir removes only an empty directory. Results are ignored, so a
        // path listed twice does no harm.
        for (const std::string& file : files_) unlink(file.c_str());
        rmdir(dir_.c_str());
    }
    std::string write_file(const std::string& name, const std::vector<uint8_t>& data) {
        const std::string path = dir_ + "/" + name;
        // The temporary stream dies at the end of this statement, which flushes and closes the
        // file before a loader gets the path.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
        files_.push_back(path);
        return path;
    }
    // A sparse file of `size` bytes: no disk space is used for the hole.
    std::string sparse_file(const std::string& name, off_t size) {
        const std::string path = dir_ + "/" + name;
        // O_TRUNC lets a test reuse one name: the old content is dropped before ftruncate sets the
        // new length.
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ftruncate(fd, size), 0);
        close(fd);
        files_.push_back(path);
        return path;
    }
    static std::vector<uint8_t> image() {
        std::vector<uint8_t> data(gba::GbaBios::kSize);
        // i * 7 alone repeats every 256 bytes; adding i >> 8 makes neighbouring pages differ, so a
        // read that is off by one page shows up. The last byte is (16383 * 7 + 63) mod 256 = 0x38.
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
        return data;
    }

    std::string dir_;
    std::vector<std::string> files_;
};

TEST_F(BiosFiles, loads_a_16_kib_image_and_reads_it_little_endian) {
    const std::vector<uint8_t> data = image();
    const std::string digest = gba::sha1(data.data(), data.size()).hex();
    gba::GbaBios bios;
    // A marker text rather than an empty string, to prove that success does not write to the error
    // at all.
    std::string error = "untouched";
    ASSERT_TRUE(bios.load_from_file(write_file("bios.bin", data), digest, &error));
    EXPECT_EQ(error, "untouched");
    EXPECT_TRUE(bios.loaded);
    EXPECT_EQ(bios.sha1_hex, digest);
    EXPECT_EQ(bios.read8(0x3FFF), data[0x3FFF]);
    EXPECT_EQ(bios.read16(0x3FFE), data[0x3FFE] | data[0x3FFF] << 8);
    // The second byte would lie past the end, so the whole read gives 0 instead of half a value.
    EXPECT_EQ(bios.read16(0x3FFF), 0);
    EXPECT_EQ(bios.read32(0x3FFC),
              uint32_t(data[0x3FFC] | data[0x3FFD] << 8 | data[0x3FFE] << 16) | uint32_t(data[0x3FFF]) << 24);
    EXPECT_EQ(bios.read32(0x3FFD), 0u);
    // Here offset + 4 wraps round to 3 in 32 bits, so a bounds check written as a plain sum would
    // let it through.
    EXPECT_EQ(bios.read32(0xFFFFFFFF), 0u);
    EXPECT_EQ(bios.read8(0x4000), 0);
    // An odd offset is read as given, not aligned.
    EXPECT_EQ(bios.read16(1), data[1] | data[2] << 8);
}

// The session loads the BIOS from the bytes and digest its resolver already has, without the file.
TEST_F(BiosFiles, an_image_already_read_loads_with_its_digest) {
    const std::vector<uint8_t> data = image();
    const std::string digest = gba::sha1(data.data(), data.size()).hex();
    gba::GbaBios bios;
    std::string error = "untouched";
    ASSERT_TRUE(bios.load_image(data, digest, &error));
    EXPECT_EQ(error, "untouched");
    EXPECT_TRUE(bios.loaded);
    EXPECT_EQ(bios.sha1_hex, digest);
    EXPECT_EQ(bios.read32(0x3FFC),
              uint32_t(data[0x3FFC] | data[0x3FFD] << 8 | data[0x3FFE] << 16) | uint32_t(data[0x3FFF]) << 24);

    EXPECT_FALSE(bios.load_image(std::vector<uint8_t>(16383), digest, &error));
    EXPECT_EQ(error, "BIOS size mismatch: expected 16384 bytes, got 16383");
    EXPECT_FALSE(bios.loaded) << "the earlier image is forgotten";
    EXPECT_TRUE(bios.sha1_hex.empty());
    EXPECT_EQ(bios.read8(0), 0);
}

TEST_F(BiosFiles, empty_expected_digest_skips_the_check) {
    gba::GbaBios bios;
    // The digest is still computed and kept as 40 hex digits; only the comparison is left out.
    EXPECT_TRUE(bios.load_from_file(write_file("bios.bin", image()), "", nullptr));
    EXPECT_EQ(bios.sha1_hex.size(), 40u);
}

TEST_F(BiosFiles, size_errors_name_the_decimal_size) {
    struct Case {
        off_t size;
        const char* text;
    };
    const Case cases[] = {
        {0, "BIOS size mismatch: expected 16384 bytes, got 0"},
        {16383, "BIOS size mismatch: expected 16384 bytes, got 16383"},
        {16385, "BIOS size mismatch: expected 16384 bytes, got 16385"},
        // 4 GiB + 16 KiB must not pass as 16 KiB through a 32-bit size.
        {(off_t{1} << 32) + 16384, "BIOS size mismatch: expected 16384 bytes, got 4294983680"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        gba::GbaBios bios;
        std::string error;
        EXPECT_FALSE(bios.load_from_file(sparse_file("sized.bin", c.size), "", &error));
        EXPECT_EQ(error, c.text);
        EXPECT_FALSE(bios.loaded);
        // The digest stays empty because a wrong size is refused before one is recorded.
        EXPECT_TRUE(bios.sha1_hex.empty());
    }
}

TEST_F(BiosFiles, missing_file_names_the_path) {
    gba::GbaBios bios;
    std::string error;
    const std::string path = dir_ + "/absent.bin";
    EXPECT_FALSE(bios.load_from_file(path, "", &error));
    EXPECT_EQ(error, "open failed: " + path);
    // The error pointer is optional on the failing path too.
    EXPECT_FALSE(bios.load_from_file(path, "", nullptr));
}

TEST_F(BiosFiles, a_folder_or_pipe_is_refused_unread) {
    const std::string pipe = dir_ + "/pipe";
    // Opening a pipe for reading normally blocks until a writer appears, and none does here, so a
    // loader that simply opened it would hang the test.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string& path : {dir_, pipe}) {
        gba::GbaBios bios;
        std::string error;
        EXPECT_FALSE(bios.load_from_file(path, "", &error));
        EXPECT_EQ(error, "BIOS: not a regular file: " + path);
    }
}

TEST_F(BiosFiles, digest_mismatch_keeps_the_digest_and_reads_zero) {
    const std::vector<uint8_t> data = image();
    const std::string digest = gba::sha1(data.data(), data.size()).hex();
    std::string upper = digest;
    // The comparison is case-sensitive: the right digest in upper case counts as a mismatch. The
    // cast matters because toupper is undefined for negative char values.
    for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    const std::string path = write_file("bios.bin", data);

    for (const std::string& expected : {std::string(40, '0'), upper}) {
        gba::GbaBios bios;
        std::string error;
        EXPECT_FALSE(bios.load_from_file(path, expected, &error));
        EXPECT_EQ(error, "BIOS SHA-1 mismatch: got " + digest + " expected " + expected);
        // Unlike a size error, a mismatch keeps the computed digest, so a caller can tell which
        // image it was given although its bytes stay unreadable.
        EXPECT_EQ(bios.sha1_hex, digest);
        EXPECT_FALSE(bios.loaded);
        EXPECT_EQ(bios.read32(0), 0u);
    }
}

TEST_F(BiosFiles, failed_reload_forgets_the_earlier_image) {
    gba::GbaBios bios;
    ASSERT_TRUE(bios.load_from_file(write_file("bios.bin", image()), "", nullptr));
    EXPECT_FALSE(bios.load_from_file(dir_ + "/absent.bin", "", nullptr));
    EXPECT_FALSE(bios.loaded);
    EXPECT_TRUE(bios.sha1_hex.empty());
    EXPECT_EQ(bios.read8(1), 0);
}

TEST(Bios, reads_zero_before_loading) {
    gba::GbaBios bios;
    EXPECT_EQ(bios.read8(0), 0);
    EXPECT_EQ(bios.read16(0), 0);
    EXPECT_EQ(bios.read32(0), 0u);
}

}  // namespace
