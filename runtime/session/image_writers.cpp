/*
 * Turns RGB24 pixels into PNG bytes in memory, or into PNG and BMP files. The PNG path gathers the
 * filtered rows, wraps them in a zlib stream and frames that as chunks; the finished bytes then go
 * to disk in a single write. The BMP path needs no such buffer: it writes the header fields
 * straight to the stream, then one converted row at a time. PNG integers are big-endian and BMP
 * integers little-endian, so each path has its own integer helpers.
 */
#include "runtime/session/image_writers.h"

#include <algorithm>
#include <fstream>

namespace corvex {

namespace {

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    out.insert(out.end(), {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                           static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
}

// The CRC-32 PNG specifies, bit by bit.
uint32_t png_crc(const uint8_t* data, size_t length, uint32_t crc) {
    // The caller supplies the starting value and inverts the result, so a checksum could be
    // continued over several buffers.
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        // The subtraction gives an all-ones mask when the low bit is set and zero otherwise, which
        // applies the polynomial without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

void append_chunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
    put_be32(out, static_cast<uint32_t>(data.size()));
    const size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The checksum covers the type and the data but not the length, hence the start taken after
    // the length was written.
    const uint32_t crc = png_crc(out.data() + type_at, 4 + data.size(), 0xFFFFFFFFu) ^ 0xFFFFFFFFu;
    put_be32(out, crc);
}

}  // namespace

std::vector<uint8_t> encode_png(const uint8_t* rgb, uint32_t width, uint32_t height) {
    std::vector<uint8_t> raw;
    const size_t stride = size_t{width} * 3;
    raw.reserve(height * (stride + 1));
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), rgb + y * stride, rgb + (y + 1) * stride);
    }

    std::vector<uint8_t> zlib = {0x78, 0x01};
    size_t at = 0;
    // The body runs at least once, so even an image without rows gets a final block. For 240 x 160
    // the raw data is 160 x 721 = 115,360 bytes, split into blocks of 65,535 and 49,825, with only
    // the second flagged as last.
    do {
        const size_t block = std::min<size_t>(65535, raw.size() - at);
        const bool last = at + block == raw.size();
        zlib.push_back(last ? 1 : 0);
        // The block length goes out low byte first, unlike the other PNG integers, followed by its
        // ones' complement: 49,825 (0xC2A1) becomes A1 C2 5E 3D.
        zlib.push_back(static_cast<uint8_t>(block));
        zlib.push_back(static_cast<uint8_t>(block >> 8));
        zlib.push_back(static_cast<uint8_t>(~block));
        zlib.push_back(static_cast<uint8_t>(~block >> 8));
        zlib.insert(zlib.end(), raw.begin() + static_cast<ptrdiff_t>(at),
                    raw.begin() + static_cast<ptrdiff_t>(at + block));
        at += block;
    } while (at < raw.size());
    // Adler-32 over the uncompressed bytes, filter bytes included. Reducing at every step keeps
    // both sums below 65,521, so they fit the two 16-bit halves packed below.
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    put_be32(zlib, (b << 16) | a);

    std::vector<uint8_t> png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    append_chunk(png, "IHDR", ihdr);
    append_chunk(png, "IDAT", zlib);
    append_chunk(png, "IEND", {});
    return png;
}

bool write_png(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height) {
    const std::vector<uint8_t> png = encode_png(rgb, width, height);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    return static_cast<bool>(out);
}

bool write_bmp(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    // Rounds the row up to a multiple of 4: width 5 gives 15 bytes, stored as 16, while width 240
    // stays at 720.
    const uint32_t stride = (width * 3 + 3) & ~3u;
    auto u16 = [&](uint16_t v) {
        const char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
        out.write(b, 2);
    };
    auto u32 = [&](uint32_t v) {
        const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
        out.write(b, 4);
    };
    out.write("BM", 2);
    u32(54 + stride * height);
    u16(0);
    u16(0);
    u32(54);
    u32(40);
    u32(width);
    u32(height);
    u16(1);
    u16(24);
    u32(0);
    u32(stride * height);
    u32(2835);
    u32(2835);
    u32(0);
    u32(0);
    // Zeroed once and reused: the loop overwrites only the pixel bytes, so the padding at the end
    // stays zero in every row.
    std::vector<char> row(stride, 0);
    // Testing before the decrement lets the unsigned counter run from height - 1 down to 0 and
    // skips the loop for height 0.
    for (uint32_t y = height; y-- > 0;) {
        const uint8_t* src = rgb + size_t{y} * width * 3;
        for (uint32_t x = 0; x < width; ++x) {
            row[x * 3 + 0] = static_cast<char>(src[x * 3 + 2]);
            row[x * 3 + 1] = static_cast<char>(src[x * 3 + 1]);
            row[x * 3 + 2] = static_cast<char>(src[x * 3 + 0]);
        }
        out.write(row.data(), stride);
    }
    return static_cast<bool>(out);
}

}  // namespace corvex
