/*
 * Decodes an image file in memory, optionally clears the alpha of its background colour, and
 * uploads the result as a texture. Both public loaders share one path and differ only in the
 * tolerance they pass, where a negative one switches the colour key off. Failure to open or decode
 * gives the empty texture; a loaded one belongs to the caller, who frees it while the context is
 * still current.
 */
#include "game/launcher/launcher_texture.h"

#include <SDL_opengl.h>
#include <stb_image.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

launcher_texture load(const char* path, int tolerance) {
    launcher_texture texture{0, 0, 0};
    if (path == nullptr) return texture;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return texture;
    int width = 0;
    int height = 0;
    int channels = 0;
    // The 4 asks for RGBA whatever the file holds, which the colour key and the upload both rely
    // on.
    stbi_uc* pixels = stbi_load_from_file(file, &width, &height, &channels, 4);
    std::fclose(file);
    if (pixels == nullptr) return texture;
    // Widened before multiplying, so the pixel count cannot overflow an int.
    launcher_apply_colorkey(pixels, static_cast<int64_t>(width) * height, tolerance);

    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Only level 0 is uploaded; OpenGL's default minifying filter expects mipmaps and would leave
    // the texture incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    stbi_image_free(pixels);
    texture.id = id;
    texture.width = width;
    texture.height = height;
    return texture;
}

}  // namespace

extern "C" {

void launcher_apply_colorkey(uint8_t* rgba, int64_t pixel_count, int tolerance) {
    if (rgba == nullptr || pixel_count <= 0 || tolerance < 0) return;
    const int key[3] = {rgba[0], rgba[1], rgba[2]};
    for (int64_t i = 0; i < pixel_count; ++i) {
        uint8_t* pixel = rgba + i * 4;
        int distance = 0;
        for (int c = 0; c < 3; ++c) distance = std::max(distance, std::abs(pixel[c] - key[c]));
        // With key (10, 10, 10), a pixel (12, 10, 7) has distance 3: tolerance 3 clears it, 2
        // keeps it.
        if (distance <= tolerance) pixel[3] = 0;
    }
}

launcher_texture launcher_texture_load(const char* path) { return load(path, -1); }

launcher_texture launcher_texture_load_colorkey(const char* path, int tolerance) {
    // Clamped because -1 would mean "no colour key" to load.
    return load(path, std::max(tolerance, 0));
}

void launcher_texture_free(launcher_texture* texture) {
    if (texture == nullptr || texture->id == 0) return;
    const GLuint id = texture->id;
    glDeleteTextures(1, &id);
    texture->id = 0;
}

}  // extern "C"
