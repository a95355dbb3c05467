/*
 * Checks a whole-file reader: what it returns, which failure it reports and what text it puts in
 * the error. Each test builds its files in a temporary folder of its own. Failures and empty files
 * both give an empty result, so the tests tell them apart by the error text and the failure kind.
 */
#include "platform/read_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/platform/test_files.h"

namespace {

using corvex::read_file;
using corvex::ReadFileFailure;
using corvex::ReadFileInfo;
using kwy::testing::TestDir;

class ReadFile : public ::testing::Test {
  protected:
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = (dir_.path() / name).string();
        // Binary mode and the string's own length keep zero bytes intact.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    TestDir dir_;
};

TEST_F(ReadFile, reads_a_regular_file_whole_and_an_empty_one_as_nothing) {
    // A marker text shows that success leaves the caller's error string alone, rather than
    // clearing it.
    std::string error = "untouched";
    ReadFileInfo info;
    // The explicit length 4 keeps the zero byte and the "c" after it, which a plain literal would
    // lose. The limit of 4 equals the file size and must still pass.
    const std::vector<uint8_t> bytes = read_file(write("a.bin", std::string("ab\0c", 4)), &error, 4, &info);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{'a', 'b', 0, 'c'}));
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(info.failure, ReadFileFailure::None);
    EXPECT_EQ(info.size, 4u);

    EXPECT_TRUE(read_file(write("empty", ""), &error).empty());
    EXPECT_EQ(error, "untouched") << "an empty file is not a failure";
}

TEST_F(ReadFile, follows_a_link_to_a_regular_file) {
    const std::string target = write("target", "xyz");
    const std::string link = (dir_.path() / "link").string();
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(read_file(link).size(), 3u);
    EXPECT_TRUE(corvex::is_regular_file(link));
}

// A folder once aborted the reader (its stream position is not a size) and a pipe hung it for ever.
TEST_F(ReadFile, refuses_what_is_not_a_regular_file_without_reading_it) {
    const std::string folder = (dir_.path() / "folder").string();
    const std::string pipe = (dir_.path() / "pipe").string();
    const std::string dangling = (dir_.path() / "dangling").string();
    std::filesystem::create_directory(folder);
    // Opening a pipe for reading normally waits for a writer, and none exists here, so a reader
    // that simply opened it would hang.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_EQ(::symlink("nowhere", dangling.c_str()), 0);
    struct Case {
        std::string path;
        ReadFileFailure failure;
        std::string error;
    };
    // The dangling link counts as a failed open, not as an irregular file, because following it
    // leads to nothing.
    const Case cases[] = {
        {folder, ReadFileFailure::NotRegular, "not a regular file: " + folder},
        {pipe, ReadFileFailure::NotRegular, "not a regular file: " + pipe},
        {"/dev/null", ReadFileFailure::NotRegular, "not a regular file: /dev/null"},
        {dangling, ReadFileFailure::OpenFailed, "open failed: " + dangling},
        {(dir_.path() / "missing").string(), ReadFileFailure::OpenFailed,
         "open failed: " + (dir_.path() / "missing").string()},
    };
    for (const Case& c : cases) {
        std::string error;
        ReadFileInfo info;
        EXPECT_TRUE(read_file(c.path, &error, corvex::kNoReadLimit, &info).empty()) << c.path;
        EXPECT_EQ(info.failure, c.failure) << c.path;
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(corvex::is_regular_file(c.path)) << c.path;
    }
}

TEST_F(ReadFile, refuses_a_file_over_the_limit_by_its_size_alone) {
    // 1 TiB of holes: reading or even allocating it would never finish.
    const std::string huge = write("huge", "");
    // Growing the file sets its length without writing data. The limit below is 64 MiB, or
    // 67108864 bytes, against a size of 1099511627776, which the reader must still report in full.
    std::filesystem::resize_file(huge, uint64_t{1} << 40);
    std::string error;
    ReadFileInfo info;
    EXPECT_TRUE(read_file(huge, &error, 64u << 20, &info).empty());
    EXPECT_EQ(info.failure, ReadFileFailure::TooLarge);
    EXPECT_EQ(info.size, uint64_t{1} << 40);
    EXPECT_EQ(error, "too large: " + huge + " (1099511627776 bytes)");

    const std::string exact = write("exact", "12345");
    EXPECT_EQ(read_file(exact, &error, 5).size(), 5u) << "the limit itself is allowed";
    // The same five bytes pass with a limit of 5 and fail with 4, which fixes the boundary at size
    // greater than limit.
    EXPECT_TRUE(read_file(exact, &error, 4, &info).empty());
    EXPECT_EQ(info.failure, ReadFileFailure::TooLarge);
}

TEST_F(ReadFile, an_unreadable_file_fails_to_open) {
    // Root bypasses the permission bits, so mode 0 would not make the open fail.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const std::string locked = write("locked", "secret");
    ::chmod(locked.c_str(), 0);
    std::string error;
    EXPECT_TRUE(read_file(locked, &error).empty());
    EXPECT_EQ(error, "open failed: " + locked);
}

}  // namespace
