#pragma once
// Pictures for the launcher window: an image file (PNG, JPEG or TGA through stb_image) decoded to RGBA
// and uploaded as one OpenGL texture that Dear ImGui can draw. The launcher's OpenGL context must be
// current on the calling thread.

#include <cstdint>

extern "C" {

struct launcher_texture {
    uint32_t id;     // OpenGL texture name; 0: no texture
    int32_t width;   // pixels; 0 when loading failed
    int32_t height;  // pixels; 0 when loading failed
};

// The picture at `path` as it is (alpha from the file). Empty texture when it cannot be read or decoded.
launcher_texture launcher_texture_load(const char* path);

// The same with a colour key: pixels within `tolerance` of the top-left pixel become transparent (a
// negative tolerance counts as 0, so exact matches always do).
launcher_texture launcher_texture_load_colorkey(const char* path, int tolerance);

// Deletes the texture once and sets `id` to 0 (width and height stay); nothing for null or id 0.
void launcher_texture_free(launcher_texture* texture);

// The colour key on `pixel_count` tightly packed RGBA pixels: every pixel whose largest channel
// difference (red, green, blue) to the first pixel is at most `tolerance` gets alpha 0. A negative
// tolerance changes nothing.
void launcher_apply_colorkey(uint8_t* rgba, int64_t pixel_count, int tolerance);

}  // extern "C"
