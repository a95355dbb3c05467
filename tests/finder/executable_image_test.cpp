/*
 * Exercises a registry that maps blocks of bytes to 32-bit address ranges: which images it refuses
 * and with what text, and how addresses and ids are looked up afterwards. Two helpers build
 * images, one over a shared zero buffer and one over three bytes with an expected digest, and a
 * third performs an add that must fail and hands back its message. Each test builds its own
 * registries, and the order of adds matters, since an overlap message names the registered image
 * first and the newcomer second.
 */
#include "armv4t/image/executable_image.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvex {
namespace {

// "abc" hashes to a published digest, so the identity check can be shown on real bytes.
const uint8_t kAbc[] = {'a', 'b', 'c'};
const char* const kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// Backs every image built by image(), whose sizes stay within 0x200. Static storage matters
// because an image holds only a pointer to its bytes.
const uint8_t kBytes[0x200] = {};

// Leaves expected_sha256 unset, and such images are accepted without a digest to match. The base
// is only a claimed address and has no bearing on where the bytes lie.
ExecutableImage image(std::string id, uint32_t base, uint64_t size, bool private_image = false) {
    ExecutableImage img;
    img.id = std::move(id);
    img.base = base;
    img.size = size;
    img.data = kBytes;
    img.private_image = private_image;
    return img;
}

ExecutableImage abc_image(std::string expected) {
    ExecutableImage img;
    img.id = "abc";
    img.base = 0x02000000;
    // Three bytes with no terminator; a string literal would add a zero byte and change the
    // digest.
    img.size = sizeof kAbc;
    img.data = kAbc;
    img.expected_sha256 = std::move(expected);
    return img;
}

std::string refusal(ExecutableImageRegistry& registry, const ExecutableImage& img) {
    // If a failed add wrote no message, this text would come back and the caller's comparison
    // would fail.
    std::string error = "untouched";
    EXPECT_FALSE(registry.add_image(img, &error));
    return error;
}

TEST(ExecutableImageRegistry, validation_messages_in_check_order) {
    ExecutableImageRegistry registry;
    ASSERT_TRUE(registry.add_image(image("rom", 0x08000000, 0x100)));

    // Lacks both an id and data, so the message shows which check comes first. The next image does
    // the same for size against data.
    ExecutableImage no_id = image("", 0x09000000, 0x10);
    no_id.data = nullptr;
    EXPECT_EQ(refusal(registry, no_id), "executable image has empty id");

    ExecutableImage empty = image("empty", 0x09000000, 0);
    empty.data = nullptr;
    EXPECT_EQ(refusal(registry, empty), "executable image 'empty' has size 0");

    ExecutableImage no_data = image("nodata", 0x09000000, 4);
    no_data.data = nullptr;
    EXPECT_EQ(refusal(registry, no_data), "executable image 'nodata' has null data pointer");

    // Sits in a free address range, so the id alone can be the cause of refusal.
    EXPECT_EQ(refusal(registry, image("rom", 0x09000000, 4)), "duplicate executable image id 'rom'");
    // Starts 0x10 bytes before the end of 'rom' at 0x08000100, a partial overlap.
    EXPECT_EQ(refusal(registry, image("late", 0x080000F0, 0x20)),
              "executable image range overlap: 'rom' [0x08000000, 0x08000100) conflicts with 'late' "
              "[0x080000F0, 0x08000110)");
    EXPECT_EQ(registry.size(), 1u);
}

TEST(ExecutableImageRegistry, success_leaves_error_text_alone) {
    ExecutableImageRegistry registry;
    std::string error = "earlier";
    EXPECT_TRUE(registry.add_image(image("rom", 0x08000000, 0x100), &error));
    EXPECT_EQ(error, "earlier");
}

// Covers two separate failure paths, the field checks and the digest comparison; neither may write
// through the null pointer.
TEST(ExecutableImageRegistry, null_error_pointer_fails_silently) {
    ExecutableImageRegistry registry;
    EXPECT_FALSE(registry.add_image(image("", 0, 4), nullptr));
    EXPECT_FALSE(registry.add_image(abc_image("00"), nullptr));
    EXPECT_EQ(registry.size(), 0u);
}

// Range ends are exclusive: 'a' ends at 0x08000100, the very address where 'b' starts.
TEST(ExecutableImageRegistry, touching_ranges_do_not_overlap) {
    ExecutableImageRegistry registry;
    EXPECT_TRUE(registry.add_image(image("a", 0x08000000, 0x100)));
    EXPECT_TRUE(registry.add_image(image("b", 0x08000100, 0x100)));
}

// The true end, 0xFFFFFF00 + 0x100, needs 33 bits and is printed as its low 32. The overlap must
// still be found, so a comparison can't use the wrapped end.
TEST(ExecutableImageRegistry, overlap_end_wraps_at_32_bits_in_message) {
    ExecutableImageRegistry registry;
    ASSERT_TRUE(registry.add_image(image("top", 0xFFFFFF00, 0x100)));
    EXPECT_EQ(refusal(registry, image("low", 0xFFFFFFF0, 0x10)),
              "executable image range overlap: 'top' [0xFFFFFF00, 0x00000000) conflicts with 'low' "
              "[0xFFFFFFF0, 0x00000000)");
}

// Sharing needs the private flag on both images. The reversed registry shows that a mixed pair is
// refused whichever comes first.
TEST(ExecutableImageRegistry, private_images_share_addresses_only_with_each_other) {
    ExecutableImageRegistry registry;
    ASSERT_TRUE(registry.add_image(image("part1", 0x03000000, 0x100, true)));
    EXPECT_TRUE(registry.add_image(image("part2", 0x03000000, 0x100, true)));
    EXPECT_EQ(refusal(registry, image("iwram", 0x03000080, 0x100)),
              "executable image range overlap: 'part1' [0x03000000, 0x03000100) conflicts with 'iwram' "
              "[0x03000080, 0x03000180)");

    ExecutableImageRegistry reversed;
    ASSERT_TRUE(reversed.add_image(image("iwram", 0x03000080, 0x100)));
    EXPECT_EQ(refusal(reversed, image("part1", 0x03000000, 0x100, true)),
              "executable image range overlap: 'iwram' [0x03000080, 0x03000180) conflicts with 'part1' "
              "[0x03000000, 0x03000100)");
}

TEST(ExecutableImageRegistry, digest_check_normalises_expected_text) {
    for (const std::string& expected :
         {std::string(kAbcDigest), "0x" + std::string(kAbcDigest), "0X" + std::string(kAbcDigest),
          std::string("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD")}) {
        // A fresh registry per spelling, since a second 'abc' would be refused as a duplicate id.
        ExecutableImageRegistry registry;
        EXPECT_TRUE(registry.add_image(abc_image(expected))) << expected;
    }
}

TEST(ExecutableImageRegistry, wrong_digest_is_refused_with_both_texts) {
    ExecutableImageRegistry registry;
    std::string wrong = "0xE3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
    // The message shows the expected digest after normalising, in lower case and without its
    // prefix.
    EXPECT_EQ(refusal(registry, abc_image(wrong)),
              "executable image 'abc' sha256 mismatch: expected "
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855, computed " +
                  std::string(kAbcDigest));
    // A bare "0x" is too short to be a prefix and is compared as it is.
    EXPECT_EQ(refusal(registry, abc_image("0x")),
              "executable image 'abc' sha256 mismatch: expected 0x, computed " + std::string(kAbcDigest));
    EXPECT_EQ(registry.size(), 0u);
}

TEST(ExecutableImageRegistry, lookups_skip_private_images_and_never_span_neighbours) {
    ExecutableImageRegistry registry;
    ASSERT_TRUE(registry.add_image(image("part", 0x03000000, 0x100, true)));
    ASSERT_TRUE(registry.add_image(image("a", 0x08000000, 0x100)));
    ASSERT_TRUE(registry.add_image(image("b", 0x08000100, 0x100)));

    EXPECT_EQ(registry.find_image_for(0x03000010), nullptr);
    // A marker value: a failed lookup must leave the offset alone.
    uint64_t offset = 77;
    EXPECT_EQ(registry.find_image_for(0x02000000, &offset), nullptr);
    EXPECT_EQ(offset, 77u);
    const ExecutableImage* hit = registry.find_image_for(0x08000104, &offset);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->id, "b");
    EXPECT_EQ(offset, 4u);

    // Ends exactly at the boundary, 0xFC + 4 = 0x100. The next read would take two bytes from each
    // neighbour and is refused, although both images are registered.
    EXPECT_TRUE(registry.can_read(0x080000FC, 4));
    EXPECT_FALSE(registry.can_read(0x080000FE, 4));
    EXPECT_FALSE(registry.can_read(0x03000000, 4));
    EXPECT_TRUE(registry.can_read(0x080001FF, 1));
    EXPECT_FALSE(registry.can_read(0x08000200, 1));

    // Indices follow the order of adding and count private images too, so 'part' is 0 and 'b' is
    // 2. Ids are case-sensitive.
    EXPECT_EQ(registry.index_of_id("b"), 2u);
    EXPECT_EQ(registry.index_of_id("B"), ExecutableImageRegistry::kNoImage);
}

TEST(ExecutableImage, copies_share_the_owner) {
    auto bytes = std::make_shared<std::vector<uint8_t>>(16, 0);
    ExecutableImage img = image("owned", 0x02000000, 16);
    img.data = bytes->data();
    img.owner = bytes;
    {
        ExecutableImageRegistry registry;
        ASSERT_TRUE(registry.add_image(img));
        // The three holders are the local pointer, img.owner and the registry's copy. Destroying
        // the registry releases its share alone, which leaves two.
        EXPECT_EQ(bytes.use_count(), 3);
    }
    EXPECT_EQ(bytes.use_count(), 2);
}

}  // namespace
}  // namespace corvex
