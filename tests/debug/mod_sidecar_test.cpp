// Mod sidecar slot files: the exact file layout, generations and fallback to the backup, damage
// detection, identity binding, key and folder rules, and survival of a writer killed mid-write.

#include "debug/mod_sidecar.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using corvex::debug::read_mod_state_slot;
using corvex::debug::write_mod_state_slot;

// Reads raw bytes through the stream buffer, so white space isn't skipped. A file that can't be
// opened gives an empty vector.
std::vector<uint8_t> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file directly, without the slot writer, so tests can plant damaged images that the
// writer would not produce.
void put_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The first byte equals the seed, which the killed-writer test uses to recover it. i * 7 alone
// would repeat every 256 bytes; the shift adds one more for each 512, so displaced blocks are
// noticed. With seed 3 the bytes start 3, 10, 17, and index 512 holds 4.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
    return bytes;
}

// Gives each test an empty folder of its own. The process id and the test name are in the path, so
// parallel runs don't share files.
class mod_sidecar : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::path(::testing::TempDir()) /
              (std::string("mod_sidecar_") + std::to_string(::getpid()) + "_" + info->name());
        // A folder left by an earlier run under the same process id would otherwise bring in old
        // slots.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Reads slot "s" and returns the failure reason, or "" with the payload in `out`.
    std::string read(const std::string& identity, std::vector<uint8_t>* out) {
        std::string error;
        // Folding result and reason into one string lets a test compare success and failure alike.
        return read_mod_state_slot(dir, "s", identity, out, &error) ? std::string() : error;
    }

    fs::path dir;
};

TEST_F(mod_sidecar, empty_slot_file_has_the_exact_layout_and_reads_back) {
    std::string error;
    // The key is given in upper case and the files below are looked for in lower case: folding
    // happens before the name is formed.
    ASSERT_TRUE(write_mod_state_slot(dir, "A-1", "", {}, &error)) << error;
    // With an empty identity and payload the fixed part alone remains, 24 bytes. The size checks
    // in later tests add the identity and payload lengths to it.
    const std::vector<uint8_t> expected = {'G', 'B', 'A', 'M', 'O', 'D', 'S', '1', 0x01, 0, 0, 0, 0, 0, 0, 0,
                                           0,   0,   0,   0,   0x2c, 0x78, 0x9c, 0x5e};
    EXPECT_EQ(file_bytes(dir / "a-1.mods"), expected);
    // A first write has no earlier generation to keep, and the temporary file must be gone once
    // the write succeeds.
    EXPECT_FALSE(fs::exists(dir / "a-1.bak"));
    EXPECT_FALSE(fs::exists(dir / "a-1.tmp"));

    // Filled beforehand, so the read has to clear the vector for an empty payload and can't pass
    // by leaving it alone.
    std::vector<uint8_t> out = {9, 9};
    ASSERT_TRUE(read_mod_state_slot(dir, "a-1", "", &out, &error)) << error;
    EXPECT_TRUE(out.empty());
}

TEST_F(mod_sidecar, generations_round_trip_and_the_backup_serves_a_missing_current_file) {
    // The second payload is much shorter than the first, so a file that was overwritten without
    // being cut would show its old tail.
    const std::vector<uint8_t> first = pattern(1024 * 1024, 3);
    const std::vector<uint8_t> second = pattern(100, 50);
    const std::string identity = "kwy-us rev0 / mod 1.2";
    std::string error;
    ASSERT_TRUE(write_mod_state_slot(dir, "S", identity, first, &error)) << error;
    EXPECT_EQ(fs::file_size(dir / "s.mods"), 24 + identity.size() + first.size());
    std::vector<uint8_t> out;
    ASSERT_EQ(read(identity, &out), "");
    EXPECT_EQ(out, first);

    ASSERT_TRUE(write_mod_state_slot(dir, "s", identity, second, &error)) << error;
    ASSERT_EQ(read(identity, &out), "");
    EXPECT_EQ(out, second);
    // The size is that of the first generation: the second write kept the earlier current file as
    // the backup.
    EXPECT_EQ(fs::file_size(dir / "s.bak"), 24 + identity.size() + first.size());

    fs::remove(dir / "s.mods");
    ASSERT_EQ(read(identity, &out), "");
    EXPECT_EQ(out, first);
    EXPECT_FALSE(fs::exists(dir / "s.mods")) << "a read never repairs the current file";

    // A third write replaces the old backup with the second generation.
    ASSERT_TRUE(write_mod_state_slot(dir, "s", identity, first, &error)) << error;
    // The write above made `first` current again, and this one moves it to the backup. That is
    // what remains once the current file is removed.
    ASSERT_TRUE(write_mod_state_slot(dir, "s", identity, {7}, &error)) << error;
    fs::remove(dir / "s.mods");
    ASSERT_EQ(read(identity, &out), "");
    EXPECT_EQ(out, first);
}

TEST_F(mod_sidecar, any_damaged_byte_falls_back_to_the_backup_or_fails_without_one) {
    const std::vector<uint8_t> older = {1, 2, 3};
    const std::vector<uint8_t> newer = {4, 5, 6, 7, 8, 9, 10, 11};
    ASSERT_TRUE(write_mod_state_slot(dir, "s", "id", older));
    // Kept so the backup can be put back after it is deleted further down.
    const std::vector<uint8_t> first_image = file_bytes(dir / "s.mods");
    ASSERT_TRUE(write_mod_state_slot(dir, "s", "id", newer));
    const std::vector<uint8_t> image = file_bytes(dir / "s.mods");
    ASSERT_EQ(image.size(), 24u + 2 + newer.size());

    // The image has 24 + 2 + 8 = 34 bytes, and each is tried with its lowest and its highest bit
    // flipped.
    for (size_t at = 0; at < image.size(); ++at) {
        for (const uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}}) {
            std::vector<uint8_t> damaged = image;
            damaged[at] ^= flip;
            put_bytes(dir / "s.mods", damaged);
            std::vector<uint8_t> out = {42};
            // This covers the identity bytes as well. Damage there has to count as damage and lead
            // to the backup, not be answered as an identity mismatch, so integrity is settled
            // before the identity is compared.
            EXPECT_EQ(read("id", &out), "") << "byte " << at;
            EXPECT_EQ(out, older) << "byte " << at;
        }
    }
    // Without a backup the same damage leaves nothing usable, and the output is untouched.
    fs::remove(dir / "s.bak");
    for (size_t at = 0; at < image.size(); ++at) {
        std::vector<uint8_t> damaged = image;
        damaged[at] ^= 0x10;
        put_bytes(dir / "s.mods", damaged);
        // The marker shows that a failed read doesn't touch the caller's vector.
        std::vector<uint8_t> out = {42};
        EXPECT_EQ(read("id", &out), "mod state: no valid sidecar slot") << "byte " << at;
        EXPECT_EQ(out, std::vector<uint8_t>{42});
    }

    // The size must match the length fields exactly: an empty file, a truncated header and one byte
    // more or less are all damage.
    put_bytes(dir / "s.bak", first_image);
    // The sizes are 0, 23, 35 and 33 bytes: nothing at all, one short of the fixed part, and the
    // 34-byte image with one byte added or removed.
    std::vector<std::vector<uint8_t>> bad = {{}, {image.begin(), image.begin() + 23}, image, image};
    bad[2].push_back(0);
    bad[3].pop_back();
    for (const auto& bytes : bad) {
        put_bytes(dir / "s.mods", bytes);
        std::vector<uint8_t> out;
        EXPECT_EQ(read("id", &out), "") << bytes.size() << " bytes";
        EXPECT_EQ(out, older);
    }
    // A folder in place of the current file is damage as well.
    fs::remove(dir / "s.mods");
    // The path exists but can't be read as a file, and the reader still has to go on to the
    // backup.
    fs::create_directory(dir / "s.mods");
    std::vector<uint8_t> out;
    EXPECT_EQ(read("id", &out), "");
    EXPECT_EQ(out, older);
}

TEST_F(mod_sidecar, identity_binds_the_slot) {
    ASSERT_TRUE(write_mod_state_slot(dir, "s", "game-a", {1}));
    // This moves the game-a generation to the backup, so the two files now carry different
    // identities.
    ASSERT_TRUE(write_mod_state_slot(dir, "s", "game-b", {2}));
    std::vector<uint8_t> out = {42};
    // The backup would match, but a current file under another identity is an answer, not damage.
    EXPECT_EQ(read("game-a", &out), "mod state: sidecar identity mismatch");
    // "game-b2" begins with the stored identity and the next one is empty: a common prefix isn't
    // enough, and an empty identity doesn't stand for any.
    EXPECT_EQ(read("game-b2", &out), "mod state: sidecar identity mismatch");
    EXPECT_EQ(read("", &out), "mod state: sidecar identity mismatch");
    EXPECT_EQ(out, std::vector<uint8_t>{42});

    fs::remove(dir / "s.mods");
    // With the current file gone the backup is judged by its own identity, game-a. A mismatch
    // there has its own message, so callers can tell which file was asked.
    EXPECT_EQ(read("game-b", &out), "mod state: backup identity mismatch");
    EXPECT_EQ(read("game-a", &out), "");
    EXPECT_EQ(out, std::vector<uint8_t>{1});

    fs::remove(dir / "s.bak");
    // Both files missing gives the same answer as both damaged.
    EXPECT_EQ(read("game-a", &out), "mod state: no valid sidecar slot");
}

TEST_F(mod_sidecar, keys_and_folders_are_checked_before_any_file_is_touched) {
    // The text is the folded key if the key is accepted and the error message if it isn't.
    struct KeyCase {
        std::string key;
        const char* folded_or_reason;
        bool ok;
    };
    // The limit is 48 characters, tried on both sides. The key with a zero byte is built with its
    // length, since a plain literal would end at "a".
    const std::vector<KeyCase> keys = {
        {"A-1", "a-1", true},
        {"Slot_A", "slot_a", true},
        {"9_lives", "9_lives", true},
        {std::string(48, 'K'), "", true},
        {"", "mod state: invalid slot key", false},
        {std::string(49, 'k'), "mod state: invalid slot key", false},
        {"-a", "mod state: slot key must start alphanumeric", false},
        {"_a", "mod state: slot key must start alphanumeric", false},
        {"a b", "mod state: slot key contains unsafe characters", false},
        {"a.b", "mod state: slot key contains unsafe characters", false},
        {"../a", "mod state: slot key contains unsafe characters", false},
        {"a/b", "mod state: slot key contains unsafe characters", false},
        {std::string("a\0b", 3), "mod state: slot key contains unsafe characters", false},
        {"\xc3\xa9", "mod state: slot key contains unsafe characters", false},
    };
    for (const KeyCase& c : keys) {
        // The marker must survive a refusal, so the output is written only on success.
        std::string folded = "unchanged";
        std::string error;
        const bool ok = corvex::debug::canonical_mod_slot_key(c.key, &folded, &error);
        EXPECT_EQ(ok, c.ok) << c.key;
        if (c.ok) {
            // An empty expectation stands for the 48-character key, whose folded form is built
            // here.
            EXPECT_EQ(folded, *c.folded_or_reason ? std::string(c.folded_or_reason) : std::string(48, 'k'));
        } else {
            EXPECT_EQ(error, c.folded_or_reason) << c.key;
            EXPECT_EQ(folded, "unchanged");
            // The writer has to apply the same rule and pass the same reason on, before it creates
            // anything.
            EXPECT_FALSE(write_mod_state_slot(dir, c.key, "", {}, &error));
            EXPECT_EQ(error, c.folded_or_reason) << c.key;
        }
    }
    std::string error;
    // The key itself is fine; a null output gets the same message as an invalid key.
    EXPECT_FALSE(corvex::debug::canonical_mod_slot_key("a", nullptr, &error));
    EXPECT_EQ(error, "mod state: invalid slot key");
    EXPECT_TRUE(fs::is_empty(dir));

    struct FolderCase {
        const char* folder;
        bool drive_relative;
    };
    // Drive-relative means a letter and a colon with no slash or backslash after them. "C:" and
    // "z:x/y" qualify; "C:/mods" is absolute, and "1:mods" starts with a digit.
    for (const FolderCase& c : {FolderCase{"C:", true}, FolderCase{"C:mods", true}, FolderCase{"z:x/y", true},
                                FolderCase{"C:/mods", false}, FolderCase{"C:\\mods", false}, FolderCase{"mods", false},
                                FolderCase{"", false}, FolderCase{"C", false}, FolderCase{"1:mods", false}}) {
        EXPECT_EQ(corvex::debug::is_drive_relative_path(c.folder), c.drive_relative) << c.folder;
    }
    // Reading and writing both refuse such a folder, with the same message.
    for (const char* folder : {"C:", "C:mods"}) {
        std::vector<uint8_t> out;
        EXPECT_FALSE(write_mod_state_slot(folder, "s", "", {}, &error));
        EXPECT_EQ(error, "mod state: drive-relative sidecar directory rejected");
        EXPECT_FALSE(read_mod_state_slot(folder, "s", "", &out, &error));
        EXPECT_EQ(error, "mod state: drive-relative sidecar directory rejected");
    }
    // On a POSIX system "C:" is an ordinary relative name, so without the check the write would
    // create it in the working directory.
    EXPECT_FALSE(fs::exists("C:")) << "a refused folder is never created";
}

TEST_F(mod_sidecar, write_failures_name_their_step_and_keep_the_previous_generation) {
    std::string error;
    // One byte over the limit of 256 for the identity; the payload below is one byte over 16 MiB.
    // The empty folder afterwards shows that sizes are checked before any file is made.
    EXPECT_FALSE(write_mod_state_slot(dir, "s", std::string(257, 'i'), {}, &error));
    EXPECT_EQ(error, "mod state: sidecar identity or payload too large");
    EXPECT_FALSE(write_mod_state_slot(dir, "s", "", std::vector<uint8_t>(16 * 1024 * 1024 + 1), &error));
    EXPECT_EQ(error, "mod state: sidecar identity or payload too large");
    EXPECT_TRUE(fs::is_empty(dir));

    // The largest slot is accepted and read back.
    const std::vector<uint8_t> largest = pattern(16 * 1024 * 1024, 1);
    ASSERT_TRUE(write_mod_state_slot(dir, "s", std::string(256, 'i'), largest, &error)) << error;
    std::vector<uint8_t> out;
    ASSERT_EQ(read(std::string(256, 'i'), &out), "");
    EXPECT_EQ(out, largest);

    // A regular file used as a parent folder makes creating "sub" below it fail.
    put_bytes(dir / "file", {1});
    EXPECT_FALSE(write_mod_state_slot(dir / "file" / "sub", "s", "", {}, &error));
    EXPECT_EQ(error, "mod state: cannot create sidecar directory");

    // A folder where the temporary file belongs stops the write before the current file is touched.
    ASSERT_TRUE(write_mod_state_slot(dir, "t", "id", {1}, &error)) << error;
    // The temporary file can't be opened where a folder has its name. Since new data goes there
    // first, the current file still holds {1} after the failure.
    fs::create_directory(dir / "t.tmp");
    EXPECT_FALSE(write_mod_state_slot(dir, "t", "id", {2}, &error));
    EXPECT_EQ(error, "mod state: temporary sidecar write failed");
    ASSERT_TRUE(read_mod_state_slot(dir, "t", "id", &out, &error)) << error;
    EXPECT_EQ(out, std::vector<uint8_t>{1});

    // The identity doesn't fit this slot either, so the message shows that the null output is
    // refused first.
    EXPECT_FALSE(read_mod_state_slot(dir, "s", "", nullptr, &error));
    EXPECT_EQ(error, "mod state: null payload output");
    // The error pointer may be null; a slot that was not written still just returns false.
    EXPECT_EQ(read_mod_state_slot(dir, "never", "", &out, nullptr), false);
}

// A writer killed at any moment leaves the slot readable: either generation, never neither.
TEST_F(mod_sidecar, a_writer_killed_mid_write_leaves_a_readable_slot) {
    // One complete generation before the first fork, so even a child killed at once leaves
    // something to read.
    ASSERT_TRUE(write_mod_state_slot(dir, "s", "id", pattern(4096, 0)));
    for (int round = 0; round < 20; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child writes until it is killed and so never gets back into the test framework.
            // Length and content both follow from the seed: seed 1 gives 4160 bytes. The seed
            // wraps from 255 to 0.
            for (uint8_t seed = 1;; ++seed) write_mod_state_slot(dir, "s", "id", pattern(4096 + seed * 64, seed));
        }
        ::usleep(2000 + round * 1500);
        ::kill(child, SIGKILL);
        // The waits grow from 2 ms to 30.5 ms, so the kill falls on different moments of a write.
        // Waiting for the child makes sure that no writer is active during the read. The folder
        // isn't cleaned between rounds, so the next child starts from whatever this one left.
        int status = 0;
        ::waitpid(child, &status, 0);
        std::vector<uint8_t> out;
        std::string error;
        ASSERT_TRUE(read_mod_state_slot(dir, "s", "id", &out, &error)) << "round " << round << ": " << error;
        // The first byte of a pattern is its seed, which tells which generation was read.
        const uint8_t seed = out.at(0);
        // Rebuilding the payload from its seed and length exposes a mix of two generations, as
        // their bytes differ.
        EXPECT_EQ(out, pattern(out.size(), seed)) << "round " << round;
    }
}

}  // namespace
