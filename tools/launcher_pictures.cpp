// Draws the program's own pictures at build time: the window icon (a 64 x 64 BMP) and the launcher's
// Home picture (a PNG with transparency), both a helm ring around an orange core.
//
//   launcher_pictures <icon.bmp> <brand.png>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

struct Rgba {
    uint8_t r, g, b, a;
};

constexpr Rgba kBackground{7, 11, 18, 255};
constexpr Rgba kCool{55, 183, 200, 255};
// Lighter than the launcher's accent orange, so the picture never passes for the PLAY button.
constexpr Rgba kAmber{250, 150, 60, 255};
constexpr Rgba kEnergyHot{226, 69, 47, 255};

class Canvas {
public:
    Canvas(int width, int height, Rgba fill) : width_(width), height_(height), pixels_(width * height, fill) {}

    // Covers the pixels whose centre lies where `inside` says, blended by `coverage` (0..1).
    template <typename Shape>
    void paint(Rgba colour, Shape inside) {
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                const float coverage = inside(x + 0.5f, y + 0.5f);
                if (coverage > 0.0f) blend(pixels_[y * width_ + x], colour, std::min(coverage, 1.0f));
            }
        }
    }

    std::vector<uint8_t> bytes(int channels) const {
        std::vector<uint8_t> out;
        out.reserve(pixels_.size() * channels);
        for (const Rgba& p : pixels_) {
            out.insert(out.end(), {p.r, p.g, p.b});
            if (channels == 4) out.push_back(p.a);
        }
        return out;
    }

    int width() const { return width_; }
    int height() const { return height_; }

private:
    static void blend(Rgba& under, Rgba over, float coverage) {
        const float a = coverage * over.a / 255.0f;
        const float under_a = under.a / 255.0f;
        const float out_a = a + under_a * (1.0f - a);
        auto mix = [&](uint8_t top, uint8_t bottom) {
            if (out_a <= 0.0f) return uint8_t{0};
            return static_cast<uint8_t>(std::lround((top * a + bottom * under_a * (1.0f - a)) / out_a));
        };
        under = {mix(over.r, under.r), mix(over.g, under.g), mix(over.b, under.b),
                 static_cast<uint8_t>(std::lround(out_a * 255.0f))};
    }

    int width_;
    int height_;
    std::vector<Rgba> pixels_;
};

// Soft-edged coverage of a ring of radius `radius` and half thickness `half` around (cx, cy).
auto ring(float cx, float cy, float radius, float half) {
    return [=](float x, float y) {
        const float distance = std::fabs(std::hypot(x - cx, y - cy) - radius);
        return std::clamp(half + 0.5f - distance, 0.0f, 1.0f);
    };
}

// A diamond (square turned 45 degrees) of half diagonal `size`.
auto diamond(float cx, float cy, float size) {
    return [=](float x, float y) { return std::clamp(size + 0.5f - (std::fabs(x - cx) + std::fabs(y - cy)), 0.0f, 1.0f); };
}

// The helm: an open arc over the core, its gap at the bottom.
auto helm(float cx, float cy, float radius, float half) {
    return [=](float x, float y) {
        if (y > cy + radius * 0.35f) return 0.0f;
        return ring(cx, cy, radius, half)(x, y);
    };
}

void draw_emblem(Canvas& canvas, float scale) {
    const float cx = canvas.width() / 2.0f;
    const float cy = canvas.height() / 2.0f;
    canvas.paint(kCool, ring(cx, cy, 28 * scale, 2.2f * scale));
    canvas.paint(kCool, helm(cx, cy, 20 * scale, 2.6f * scale));
    canvas.paint(kEnergyHot, diamond(cx, cy, 12 * scale));
    canvas.paint(kAmber, diamond(cx, cy - 0.8f * scale, 9 * scale));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: launcher_pictures <icon.bmp> <brand.png>\n");
        return 2;
    }
    Canvas icon(64, 64, kBackground);
    draw_emblem(icon, 1.0f);
    const std::vector<uint8_t> icon_bytes = icon.bytes(3);
    if (stbi_write_bmp(argv[1], icon.width(), icon.height(), 3, icon_bytes.data()) == 0) {
        std::fprintf(stderr, "launcher_pictures: cannot write %s\n", argv[1]);
        return 1;
    }
    Canvas brand(300, 300, Rgba{0, 0, 0, 0});
    draw_emblem(brand, 4.6f);
    const std::vector<uint8_t> brand_bytes = brand.bytes(4);
    if (stbi_write_png(argv[2], brand.width(), brand.height(), 4, brand_bytes.data(), brand.width() * 4) == 0) {
        std::fprintf(stderr, "launcher_pictures: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
