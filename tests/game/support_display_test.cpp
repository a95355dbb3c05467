// Support helpers that need a display: the clipboard (SDL's needs its video subsystem) and the host
// facts with a window and an OpenGL context, in a private X server.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "game/desktop_actions.h"
#include "game/system_info.h"
#include "tests/platform/test_files.h"

namespace kwy {
namespace {

namespace fs = std::filesystem;
using kwy::testing::read_file;
using kwy::testing::TestDir;

class SupportDisplay : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError(); }
    void TearDown() override { SDL_QuitSubSystem(SDL_INIT_VIDEO); }
};

TEST_F(SupportDisplay, ClipboardRecordKeepsTheLastCopy) {
    TestDir dir;
    ASSERT_EQ(::setenv("KWY_SUPPORT_TEST_DIR", dir.path().c_str(), 1), 0);
    EXPECT_TRUE(clipboard_copy("first text\n"));
    EXPECT_TRUE(clipboard_copy("second text, /home/x\n"));
    ::unsetenv("KWY_SUPPORT_TEST_DIR");
    EXPECT_EQ(read_file(dir.path() / "clipboard.txt"), "second text, /home/x\n");
    // The real clipboard was set too.
    char* text = SDL_GetClipboardText();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "second text, /home/x\n");
    SDL_free(text);
    EXPECT_FALSE(fs::exists(dir.path() / "opener.txt"));
}

TEST_F(SupportDisplay, CollectsTheHostFacts) {
    ASSERT_EQ(::setenv("SDL_AUDIODRIVER", "dummy", 1), 0);
    SDL_Window* window = SDL_CreateWindow("facts", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_GLContext context = SDL_GL_CreateContext(window);
    ASSERT_NE(context, nullptr) << SDL_GetError();
    ASSERT_EQ(SDL_GL_MakeCurrent(window, context), 0);

    const SystemInfo info = collect_system_info(window);
    EXPECT_EQ(info.os.rfind("Linux ", 0), 0u) << info.os;
    EXPECT_FALSE(info.arch.empty());
    EXPECT_FALSE(info.gpu.empty());
    EXPECT_FALSE(info.gl_version.empty());
    EXPECT_GE(info.refresh_hz, 0);
    EXPECT_TRUE(info.gamepad_probe_ok);
    EXPECT_EQ(info.gamepad, "");
    EXPECT_EQ(info.audio_driver, "dummy");
    // The probes left the caller's video subsystem running and their own stopped.
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), static_cast<Uint32>(SDL_INIT_VIDEO));
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO | SDL_INIT_GAMECONTROLLER), 0u);

    // Without a current context there are no OpenGL facts, and without a window no refresh rate.
    SDL_GL_MakeCurrent(window, nullptr);
    const SystemInfo bare = collect_system_info(nullptr);
    EXPECT_EQ(bare.gpu, "");
    EXPECT_EQ(bare.gl_version, "");
    EXPECT_EQ(bare.refresh_hz, 0);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
}

TEST_F(SupportDisplay, ProbesLeaveTheCallersAudioRunning) {
    ASSERT_EQ(::setenv("SDL_AUDIODRIVER", "dummy", 1), 0);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0);
    const SystemInfo info = collect_system_info(nullptr);
    EXPECT_EQ(info.audio_driver, "dummy");
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), static_cast<Uint32>(SDL_INIT_AUDIO));
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace
}  // namespace kwy
