// A KWYRecomp window session as a player starts it, in this test's X server: the stand-in game and
// our BIOS copied into a private folder that is also the session's HOME, so its battery save, states
// and log (latest.log) stay there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/platform/test_files.h"
#include "tests/support/xvfb_display.h"

namespace kwy::testing {

class WindowProductTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(corvex::test::xvfb_display().empty()) << "Xvfb did not start";
        dir_ = std::make_unique<TestDir>();
        std::filesystem::copy_file(KWY_TESTROM_STANDIN, at("g.gba"));
        std::filesystem::copy_file(KWY_TESTROM_KWY_BIOS, at("bios.bin"));
    }

    std::string at(const std::string& name) const { return (dir_->path() / name).string(); }

    std::string latest_log() const {
        return read_file(dir_->path() / ".local/state/KWYRecompiled/logs/latest.log");
    }

    // The session's environment, then `extra`.
    std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> env = {"HOME=" + dir_->path().string(), "PATH=/usr/bin:/bin",
                                        "DISPLAY=" + corvex::test::xvfb_display(), "SDL_AUDIODRIVER=dummy",
                                        "SDL_RENDER_DRIVER=software"};
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }

    std::unique_ptr<TestDir> dir_;
};

}  // namespace kwy::testing
