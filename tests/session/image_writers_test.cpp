// The PNG and BMP writers: sizes, stored-block framing, row order and padding.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "runtime/session/image_writers.h"

namespace {

// The cast to uint32_t before each shift keeps a byte of 0x80 or more out of an int's sign bit.
// Nothing checks the range, so at + 3 must lie inside b.
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

TEST(ImageWritersTest, png_of_a_native_frame_holds_two_stored_blocks) {
    std::vector<uint8_t> rgb(240 * 160 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7);
    const std::vector<uint8_t> png = corvex::encode_png(rgb.data(), 240, 160);
    // Each row is 1 + 720 bytes, so 160 rows give 115,360 raw bytes. Signature 8, IHDR 25, IDAT
    // framing 12, zlib header 2, two block headers 10, checksum 4 and IEND 12 add 73. ASSERT stops
    // here because the offsets below index the vector unchecked.
    ASSERT_EQ(png.size(), 115433u);
    EXPECT_EQ(be32(png, 0), 0x89504E47u);
    EXPECT_EQ(be32(png, 8), 13u);
    EXPECT_EQ(be32(png, 16), 240u);
    EXPECT_EQ(be32(png, 20), 160u);
    const size_t idat = 8 + 25;
    EXPECT_EQ(be32(png, idat + 4), 0x49444154u);  // "IDAT"
    const size_t z = idat + 8;
    EXPECT_EQ(png[z], 0x78);
    // The low bit of a stored block's header byte marks the final block, and the next two bits are
    // 0 for stored. So 0 means that more blocks follow and 1 ends the stream.
    EXPECT_EQ(png[z + 2], 0) << "first block not final";
    EXPECT_EQ(png[z + 3] | png[z + 4] << 8, 65535);
    const size_t second = z + 2 + 5 + 65535;
    EXPECT_EQ(png[second], 1) << "second block final";
    EXPECT_EQ(png[second + 1] | png[second + 2] << 8, 49825);
    EXPECT_EQ(png[z + 7], 0) << "row filter byte";
    EXPECT_EQ(png[z + 8], rgb[0]);
    // The well-known CRC of an empty IEND chunk.
    EXPECT_EQ(be32(png, png.size() - 4), 0xAE426082u);
}

TEST(ImageWritersTest, one_byte_past_a_full_block) {
    // One row of 21,845 pixels is 65,536 raw bytes with its filter byte: one byte past a full block.
    std::vector<uint8_t> rgb(21845 * 3, 9);
    const std::vector<uint8_t> png = corvex::encode_png(rgb.data(), 21845, 1);  // 65,536 raw bytes
    const size_t z = 8 + 25 + 8;
    EXPECT_EQ(png[z + 2], 0);
    EXPECT_EQ(png[z + 2 + 5 + 65535], 1) << "the last byte goes into a final block of its own";
    EXPECT_EQ(png[z + 2 + 5 + 65535 + 1], 1);
}

TEST(ImageWritersTest, bmp_rows_are_bottom_up_bgr_and_padded) {
    const std::string path = ::testing::TempDir() + "/writer_test_" + std::to_string(::getpid()) + ".bmp";
    const uint8_t rgb[] = {1, 2, 3, 4, 5, 6};  // width 1, height 2: top pixel 1,2,3, bottom 4,5,6
    ASSERT_TRUE(corvex::write_bmp(path, rgb, 1, 2));
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b(std::istreambuf_iterator<char>(in), {});
    // Removed before the size check, whose failure would leave the test early.
    std::filesystem::remove(path);
    ASSERT_EQ(b.size(), 54u + 8u);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[2], 62);
    EXPECT_EQ(b[34], 8) << "image size";
    // A 3-byte row is padded to 4, and the bottom row comes first with its bytes reversed: 4,5,6
    // becomes 6,5,4,0.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 54, b.end()), (std::vector<uint8_t>{6, 5, 4, 0, 3, 2, 1, 0}));
    EXPECT_FALSE(corvex::write_bmp("/nonexistent-folder/x.bmp", rgb, 1, 2));
    EXPECT_FALSE(corvex::write_png("/nonexistent-folder/x.png", rgb, 1, 2));
}

}  // namespace
