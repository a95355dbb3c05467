// The save chip decision: detection, game configuration and CORVEX_SAVE_TYPE, and the size table.

#include <gtest/gtest.h>

#include "runtime/session/save_config.h"

namespace {

using gba::SaveType;

// Each source overrides the one before: detection, then the game configuration, then the
// environment word. The result also tells which one decided.
TEST(SaveConfigTest, sources_replace_each_other_in_order) {
    struct Case {
        SaveType detected;
        const SaveType* configured;
        // Zero asks for the default of the chosen type, such as 32768 for SRAM or 8192 for EEPROM.
        // Any other value must be valid for that type.
        uint64_t size;
        // Null stands for a variable that is not set, which differs from a set but empty one.
        const char* env;
        SaveType want_type;
        uint64_t want_size;
        corvex::SaveTypeSource want_source;
    };
    static const SaveType flash1m = SaveType::Flash128K;
    const Case cases[] = {
        {SaveType::Sram, nullptr, 0, nullptr, SaveType::Sram, 32768, corvex::SaveTypeSource::RomSignature},
        {SaveType::Sram, &flash1m, 0, nullptr, SaveType::Flash128K, 131072,
         corvex::SaveTypeSource::GameConfig},
        {SaveType::Sram, nullptr, 512, "EEPROM", SaveType::Eeprom, 512, corvex::SaveTypeSource::Environment},
        {SaveType::Unknown, nullptr, 0, nullptr, SaveType::Unknown, 0, corvex::SaveTypeSource::RomSignature},
        {SaveType::Eeprom, nullptr, 0, nullptr, SaveType::Eeprom, 8192, corvex::SaveTypeSource::RomSignature},
    };
    // In the third row 512 would be wrong for the detected SRAM, yet it passes: the size is
    // checked against EEPROM, the type left after the environment has had its say.
    for (const Case& c : cases) {
        corvex::SaveConfiguration out;
        std::string error;
        ASSERT_TRUE(corvex::resolve_save_configuration(c.detected, c.configured, c.size, c.env, &out, &error))
            << error;
        EXPECT_EQ(out.type, c.want_type);
        EXPECT_EQ(out.size, c.want_size);
        EXPECT_EQ(out.source, c.want_source);
    }
}

TEST(SaveConfigTest, failures_name_the_type_and_leave_the_result) {
    struct Case {
        SaveType detected;
        uint64_t size;
        const char* env;
        const char* message;
    };
    // The first row shows the same order from the failing side: 32768 fits the detected SRAM but
    // not the EEPROM named by the environment. An empty word or one with a leading space is
    // rejected, not trimmed or ignored.
    const Case cases[] = {
        {SaveType::Sram, 32768, "eeprom",
         "save size 32768 is incompatible with EEPROM (expected 512 or 8192)"},
        {SaveType::Sram, 0, "", "unknown CORVEX_SAVE_TYPE=\"\" (expected sram|eeprom|flash512|flash1m)"},
        {SaveType::Sram, 0, " sram",
         "unknown CORVEX_SAVE_TYPE=\" sram\" (expected sram|eeprom|flash512|flash1m)"},
        {SaveType::Unknown, 512, nullptr, "save size 512 is incompatible with unknown (expected 0)"},
        {SaveType::Sram, 65536, nullptr, "save size 65536 is incompatible with SRAM (expected 32768)"},
        {SaveType::Sram, UINT64_MAX, nullptr,
         "save size 18446744073709551615 is incompatible with SRAM (expected 32768)"},
    };
    for (const Case& c : cases) {
        // Preset to values that no row asks for, so a write to the result before the failure would
        // show.
        corvex::SaveConfiguration out{SaveType::Flash64K, 7, corvex::SaveTypeSource::GameConfig};
        std::string error;
        EXPECT_FALSE(corvex::resolve_save_configuration(c.detected, nullptr, c.size, c.env, &out, &error));
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(out.type, SaveType::Flash64K);
        EXPECT_EQ(out.size, 7u);
    }
    // A missing result pointer is itself a failure, and it must not need an error string to report
    // to.
    EXPECT_FALSE(corvex::resolve_save_configuration(SaveType::Sram, nullptr, 0, nullptr, nullptr, nullptr));
}

TEST(SaveConfigTest, words_sizes_and_names) {
    SaveType t = SaveType::Unknown;
    EXPECT_TRUE(corvex::parse_save_type("FLASH1M", &t));
    EXPECT_EQ(t, SaveType::Flash128K);
    // A word without its size is not accepted, and the earlier parsed value stays in place.
    EXPECT_FALSE(corvex::parse_save_type("flash", &t));
    EXPECT_EQ(t, SaveType::Flash128K);
    EXPECT_FALSE(corvex::parse_save_type("sram", nullptr));
    // Values outside the named types have no default size, and even size 0 is invalid for them,
    // whereas SaveType::Unknown accepts 0.
    EXPECT_EQ(corvex::default_save_size(static_cast<SaveType>(9)), 0u);
    EXPECT_FALSE(corvex::valid_save_size(static_cast<SaveType>(9), 0));
    EXPECT_STREQ(corvex::save_type_source_name(static_cast<corvex::SaveTypeSource>(5)), "unknown");
    EXPECT_STREQ(corvex::save_type_source_name(corvex::SaveTypeSource::GameConfig), "game-config");
}

}  // namespace
