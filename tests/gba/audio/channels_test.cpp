#include "gba/audio/audio.h"

#include <gtest/gtest.h>

namespace {

TEST(GbaAudioReset, silent_at_32768_per_second) {
    gba::GbaAudio audio;
    EXPECT_EQ(audio.soundbias(), 0x0200);
    EXPECT_EQ(audio.sample_period(), 512u);
    EXPECT_EQ(audio.sample_rate(), 32768u);
}

}  // namespace
