/*
 * Places the guest picture in the window and shades its rows. compute_layout rejects empty sizes,
 * picks one of three placement rules and may then move the picture to the top; the helpers divide
 * by those sizes unchecked, so they rely on that guard. The scanline functions turn a strength and
 * a preset into the amplitude and exponent that shape one alpha per drawn row.
 */
#include "host/presentation_layout.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace corvex {

namespace {

OverlayRect resize_driven_layout(int32_t sw, int32_t sh, int32_t dw, int32_t dh) {
    OverlayRect r;
    // Compares the aspects by cross-multiplying in 64 bits, which avoids both rounding and
    // overflow. When the drawable is the wider one, its height is the limit.
    if (int64_t{dw} * sh > int64_t{dh} * sw) {
        r.h = dh;
        // Adding half the divisor rounds to nearest. A 240x160 surface in 1000x600 gets height
        // 600, width (144000 + 80) / 160 = 900 and x = 50.
        r.w = static_cast<int32_t>(std::max<int64_t>(1, (int64_t{dh} * sw + sh / 2) / sh));
        r.x = (dw - r.w) / 2;
    } else {
        r.w = dw;
        r.h = static_cast<int32_t>(std::max<int64_t>(1, (int64_t{dw} * sh + sw / 2) / sw));
        r.y = (dh - r.h) / 2;
    }
    if (r.w % sw == 0 && r.h % sh == 0 && r.w / sw == r.h / sh) r.scale = r.w / sw;
    return r;
}

OverlayRect extended_layout(int32_t sw, int32_t sh, int32_t dw, int32_t dh) {
    const int32_t g = std::gcd(sw, sh);
    const int32_t step_w = sw / g;
    const int32_t step_h = sh / g;
    // A 384x160 surface has g = 32 and steps of 12x5. In 1000x600, k = min(120, 83) = 83, giving
    // 996x415; 83 is no multiple of 32, so the scale is 0.
    const int32_t k = std::min(dh / step_h, dw / step_w);
    if (k == 0) return {};
    OverlayRect r;
    r.w = step_w * k;
    r.h = step_h * k;
    r.x = (dw - r.w) / 2;
    r.y = (dh - r.h) / 2;
    r.scale = k % g == 0 ? k / g : 0;
    return r;
}

OverlayRect fit_layout(int32_t sw, int32_t sh, int32_t dw, int32_t dh) {
    const float surface_aspect = static_cast<float>(sw) / static_cast<float>(sh);
    const float drawable_aspect = static_cast<float>(dw) / static_cast<float>(dh);
    OverlayRect r;
    // Nearly equal aspects take the whole drawable, since rounding down below could otherwise
    // leave a thin bar.
    if (std::fabs(surface_aspect - drawable_aspect) < 0.0001f) {
        r.w = dw;
        r.h = dh;
    } else if (surface_aspect > drawable_aspect) {
        r.w = dw;
        r.h = static_cast<int32_t>(std::floor(static_cast<float>(dw) / static_cast<float>(sw) * static_cast<float>(sh)));
        r.y = (dh - r.h) / 2;
    } else {
        r.h = dh;
        r.w = static_cast<int32_t>(std::floor(static_cast<float>(dh) / static_cast<float>(sh) * static_cast<float>(sw)));
        r.x = (dw - r.w) / 2;
    }
    return r;
}

OverlayRect native_layout(const LayoutRequest& q) {
    const int32_t sw = q.surface_width, sh = q.surface_height, dw = q.drawable_width, dh = q.drawable_height;
    if (q.aspect == AspectMode::Stretch) return OverlayRect{0, 0, dw, dh, 0};
    if (q.scale_mode == ScaleMode::Integer) {
        // In 1000x600 a 240x160 surface gets k = min(4, 3) = 3, so 720x480 at (140, 60). With k =
        // 0 the code falls through to the fit.
        const int32_t k = std::min(dw / sw, dh / sh);
        if (k >= 1) {
            OverlayRect r{0, 0, sw * k, sh * k, k};
            r.x = (dw - r.w) / 2;
            r.y = (dh - r.h) / 2;
            return r;
        }
    }
    return fit_layout(sw, sh, dw, dh);
}

}  // namespace

OverlayRect compute_layout(const LayoutRequest& q) {
    if (q.surface_width <= 0 || q.surface_height <= 0 || q.drawable_width <= 0 || q.drawable_height <= 0) return {};
    OverlayRect r;
    // The resize-driven rule wins when both flags are set.
    if (q.resize_driven_view) {
        r = resize_driven_layout(q.surface_width, q.surface_height, q.drawable_width, q.drawable_height);
    } else if (q.extended_surface) {
        r = extended_layout(q.surface_width, q.surface_height, q.drawable_width, q.drawable_height);
    } else {
        r = native_layout(q);
    }
    const bool portrait = q.drawable_height > q.drawable_width;
    if ((q.extended_surface || q.resize_driven_view) && q.anchor_top && portrait && r.h > 0 &&
        r.h < q.drawable_height) {
        // The inset is capped so that the bottom edge stays inside: a picture 1900 high in a
        // drawable of 2000 with an inset of 150 starts at 100.
        r.y = std::min(q.top_inset, q.drawable_height - r.h);
    }
    return r;
}

double scanline_amplitude(int32_t strength) {
    return std::clamp(strength, 0, 100) * 0.5 / 100.0;
}

double scanline_exponent(uint8_t preset) {
    switch (static_cast<CrtPreset>(preset)) {
        case CrtPreset::Soft:
            return 0.75;
        case CrtPreset::Strong:
            return 1.5;
        default:
            return 1.0;
    }
}

std::vector<uint8_t> scanline_alphas(double amplitude, double exponent, int32_t surface_height,
                                     int32_t drawn_height) {
    // With fewer than two rows per guest line there is no room for a light and a dark part.
    if (amplitude <= 0.0 || surface_height <= 0 || drawn_height < 2 * surface_height) return {};
    std::vector<uint8_t> alphas(static_cast<size_t>(drawn_height));
    for (int32_t j = 0; j < drawn_height; ++j) {
        // Samples at the row's centre. With 160 lines over 640 rows, amplitude 0.5 and exponent 1,
        // the first four phases are 0.125, 0.375, 0.625 and 0.875, and the alphas 19, 19, 109 and
        // 109.
        const double position = (j + 0.5) * surface_height / drawn_height;
        const double phase = position - std::floor(position);
        double v = (std::cos(2.0 * std::numbers::pi * (phase - 0.75)) + 1.0) * 0.5;
        // v lies in 0..1, so the power stays in range; an exponent above 1 narrows the dark band
        // and one below 1 widens it.
        if (exponent != 1.0) v = std::pow(v, exponent);
        alphas[static_cast<size_t>(j)] = static_cast<uint8_t>(std::lround(v * amplitude * 255.0));
    }
    return alphas;
}

}  // namespace corvex
