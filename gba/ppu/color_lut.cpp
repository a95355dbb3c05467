// Colour correction table: screen profiles, colour-space matrices and the per-entry transfer.

#include "gba/ppu/color_lut.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvex::runtime {
namespace {

// CIE xy chromaticities of red, green, blue and white, x before y.
struct Primaries {
    // The four y values must not be zero: rgb_to_xyz divides by each of them.
    double rx, ry, gx, gy, bx, by, wx, wy;
};

// Indexed row first, then column, and applied to column vectors, so in mat_mul(a, b) the
// conversion b acts first.
struct Mat3 {
    double m[3][3];
};

constexpr Primaries kSrgb = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290};
constexpr Primaries kDisplayP3 = {0.68, 0.32, 0.265, 0.69, 0.15, 0.06, 0.3127, 0.3290};

// Screen profiles. All three share the D65 white point of both targets, so no chromatic adaptation
// is needed between screen and target.
struct ScreenProfile {
    Primaries primaries;
    double default_adjust;  // gamma = 2.2 + 1.6 x adjust
    bool adjustable;        // false: the gamma is fixed at 2.2
    // Peak linear light: build_screen multiplies each channel by it after the gamma, so full input
    // reaches 0.91 on the unlit panel.
    double scale;
    // Light the panel shows for black, as a fraction of full linear output.
    double black_lift;
};

constexpr Primaries kHandheldPanel = {0.4925, 0.31, 0.315, 0.4825, 0.1625, 0.1925, 0.3127, 0.329};
constexpr ScreenProfile kUnlit = {kHandheldPanel, 0.7, true, 0.91, 0.055};
constexpr ScreenProfile kFrontlit = {kHandheldPanel, 0.15, true, 0.91, 0.03};
constexpr ScreenProfile kBacklit = {{0.6191, 0.3454, 0.3269, 0.6003, 0.1436, 0.0893, 0.3127, 0.329},
                                    0.0, false, 0.935, 0.002};

// Cofactors over the determinant, expanded along the first row; a singular matrix is not detected.
Mat3 mat_inverse(const Mat3& a) {
    const auto& m = a.m;
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    Mat3 r;
    // Cofactors are stored transposed: c01 goes to row 1, column 0, and c02 to row 2, column 0.
    r.m[0][0] = c00 / det;
    r.m[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    r.m[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    r.m[1][0] = c01 / det;
    r.m[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    r.m[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    r.m[2][0] = c02 / det;
    r.m[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    r.m[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return r;
}

Mat3 mat_mul(const Mat3& a, const Mat3& b) {
    // The braces zero the matrix, which the inner loop needs because it accumulates into it.
    Mat3 r{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
        }
    }
    return r;
}

// The standard RGB-to-XYZ derivation: primaries as XYZ columns of unit luminance, scaled so that
// RGB (1, 1, 1) lands on the white point.
Mat3 rgb_to_xyz(const Primaries& p) {
    const double xs[3] = {p.rx, p.gx, p.bx};
    const double ys[3] = {p.ry, p.gy, p.by};
    Mat3 columns;
    for (int i = 0; i < 3; ++i) {
        columns.m[0][i] = xs[i] / ys[i];
        columns.m[1][i] = 1.0;
        columns.m[2][i] = (1.0 - xs[i] - ys[i]) / ys[i];
    }
    const double white[3] = {p.wx / p.wy, 1.0, (1.0 - p.wx - p.wy) / p.wy};
    const Mat3 inverse = mat_inverse(columns);
    double s[3];
    for (int i = 0; i < 3; ++i) {
        // Solves columns x s = white, giving the luminance each primary contributes to white.
        s[i] = inverse.m[i][0] * white[0] + inverse.m[i][1] * white[1] + inverse.m[i][2] * white[2];
    }
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) columns.m[r][c] *= s[c];
    }
    return columns;
}

// Takes 0 to 1 and rounds to nearest, so 0.5 gives 128. The range tests come first because
// converting an out-of-range double to an integer is undefined.
uint8_t to_byte(double v) {
    if (v < 0.0) return 0;
    if (v > 1.0) return 255;
    return static_cast<uint8_t>(v * 255.0 + 0.5);
}

double srgb_encode(double e) {
    return e <= 0.0031308 ? 12.92 * e : 1.055 * std::pow(e, 1.0 / 2.4) - 0.055;
}

void build_screen(uint8_t* table, const ScreenProfile& profile, const ColorSettings& settings) {
    double gamma = 2.2;
    if (profile.adjustable) {
        // A negative setting takes the profile's own value: 0.7 for unlit gives gamma 2.2 + 1.12 =
        // 3.32, and 0.15 for frontlit gives 2.44.
        const double adjust = settings.gamma_adjust < 0.0 ? profile.default_adjust : std::min(settings.gamma_adjust, 1.0);
        gamma = 2.2 + 1.6 * adjust;
    }
    const Primaries& target = settings.gamut == 1 ? kDisplayP3 : kSrgb;
    // Panel RGB goes to XYZ and then to target RGB. Since both ends share one white point, equal
    // inputs stay neutral, apart from rounding.
    const Mat3 m = mat_mul(mat_inverse(rgb_to_xyz(target)), rgb_to_xyz(profile.primaries));

    double linear[32];
    // A channel has just 32 levels, so the power is computed once per level instead of for each
    // table entry.
    for (int c = 0; c < 32; ++c) linear[c] = std::min(1.0, std::pow(c / 31.0, gamma) * profile.scale);

    for (uint32_t i = 0; i < ColorLut::kEntries; ++i) {
        // Blue needs no mask: i stays below 32768, so the shift leaves at most 31.
        const double in[3] = {linear[i & 31], linear[(i >> 5) & 31], linear[i >> 10]};
        for (int ch = 0; ch < 3; ++ch) {
            double v = m.m[ch][0] * in[0] + m.m[ch][1] * in[1] + m.m[ch][2] * in[2];
            // Panel colours outside the target gamut come out below 0 or above 1. They are clipped
            // before the lift so that it starts from true zero.
            v = std::clamp(v, 0.0, 1.0);
            // Maps 0 to 1 onto black_lift to 1. Unlit black becomes 0.055 in linear light, which
            // encodes to about 0.26 and is stored as 66 in all three channels.
            const double e = profile.black_lift + (1.0 - profile.black_lift) * v;
            table[i * 3 + ch] = to_byte(srgb_encode(e));
        }
    }
}

// Raises each component to the power 4, mixes the channels, then encodes with 1/2.2. The red,
// green and blue weights sum to 305, 270 and 280, so the mix can pass 1; the final scale pulls it
// back, and white ends as 252, 238, 242.
void build_classic(uint8_t* table) {
    const double exponent = 1.0 / 2.2;
    const double scale = 255.0 / 280.0;
    for (uint32_t i = 0; i < ColorLut::kEntries; ++i) {
        const double r = std::pow((i & 31) / 31.0, 4.0);
        const double g = std::pow(((i >> 5) & 31) / 31.0, 4.0);
        const double b = std::pow((i >> 10) / 31.0, 4.0);
        table[i * 3 + 0] = to_byte(std::pow((255 * r + 50 * g + 0 * b) / 255.0, exponent) * scale);
        table[i * 3 + 1] = to_byte(std::pow((10 * r + 230 * g + 30 * b) / 255.0, exponent) * scale);
        table[i * 3 + 2] = to_byte(std::pow((50 * r + 10 * g + 220 * b) / 255.0, exponent) * scale);
    }
}

}  // namespace

bool screen_kind_from_name(std::string_view name, ScreenKind& kind) {
    // The index is cast to ScreenKind, so this order must follow the enum's values.
    static constexpr std::string_view kNames[] = {"raw", "unlit", "frontlit", "backlit", "classic"};
    for (uint32_t i = 0; i < 5; ++i) {
        if (name == kNames[i]) {
            kind = static_cast<ScreenKind>(i);
            return true;
        }
    }
    return false;
}

ColorLut::ColorLut(const ColorSettings& settings) {
    // The table stays null here, and that null, not `identity`, is what map_rgb888 tests.
    if (settings.kind == ScreenKind::raw) {
        identity = true;
        return;
    }
    table = std::make_unique<uint8_t[]>(kEntries * 3);
    switch (settings.kind) {
        case ScreenKind::unlit:
            build_screen(table.get(), kUnlit, settings);
            break;
        case ScreenKind::frontlit:
            build_screen(table.get(), kFrontlit, settings);
            break;
        case ScreenKind::backlit:
            build_screen(table.get(), kBacklit, settings);
            break;
        // Reached by classic and by any value outside the enum.
        default:
            build_classic(table.get());
            break;
    }
}

void ColorLut::map_rgb888(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height) const {
    if (width <= 0 || height <= 0) return;
    // Widened before multiplying, so a large frame does not overflow 32-bit arithmetic.
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (!table) {
        // memmove, because source and destination may overlap.
        if (src != dst) std::memmove(dst, src, pixels * 3);
        return;
    }
    for (size_t p = 0; p < pixels; ++p) {
        // Keeps the top five bits of each channel: 255, 128, 8 becomes 31 + 16 x 32 + 1 x 1024 =
        // 1567. All three source bytes are read before any is written, which lets src and dst be
        // the same buffer.
        const uint32_t index = (src[0] >> 3) | ((src[1] >> 3) << 5) | ((src[2] >> 3) << 10);
        const uint8_t* entry = table.get() + index * 3;
        dst[0] = entry[0];
        dst[1] = entry[1];
        dst[2] = entry[2];
        src += 3;
        dst += 3;
    }
}

}  // namespace corvex::runtime
