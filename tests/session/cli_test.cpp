// The command line: every value flag and switch, the exact messages, the pre-scan and the mirrors.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/session/cli.h"
#include "runtime/session/run_options.h"
#include "runtime/session/text.h"

namespace {

// Checks the command-line parser, the config path pre-scan, the initial arguments, the environment
// mirrors and the small text helpers against literal input and exact results. The parser tests go
// through parse(), which adds a program name, runs parse_cli on a fresh Args and returns the
// verdict, the message and the fields together. The table tests build a new Parsed for each row,
// so no value carries over from one row to the next. The mirror test changes the environment of
// the whole process and has to undo that itself.
struct Parsed {
    bool ok;
    std::string error;
    corvex::Args args;
};

// Index 0 gets a program name, as in a real argv, so one word gives an argc of 2. The array has no
// null at its end: the count alone bounds it. Args starts from its own initial values, not from
// initial_args.
Parsed parse(std::vector<const char*> words) {
    words.insert(words.begin(), "KWYRecomp");
    Parsed p{false, "", corvex::Args{}};
    p.ok = corvex::parse_cli(static_cast<int>(words.size()), words.data(), &p.args, &p.error);
    return p;
}

// The -1 in frames and bios_skip_intro can mean "not given", because the flags cannot produce it:
// --frames refuses -1 and the skip-intro switches store 1 or 0.
TEST(CliTest, no_arguments_keep_every_initial_value) {
    const Parsed p = parse({});
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.args.config_path, "game.toml");
    EXPECT_EQ(p.args.frames, -1);
    EXPECT_EQ(p.args.steps, 16);
    EXPECT_EQ(p.args.scale, 3);
    EXPECT_EQ(p.args.volume, 100);
    EXPECT_EQ(p.args.view_width, 240);
    EXPECT_EQ(p.args.bios_skip_intro, -1);
    EXPECT_FLOAT_EQ(p.args.gyro_sensitivity, 0.25f);
}

TEST(CliTest, value_flags_set_their_fields) {
    const Parsed p = parse({"--bios",
                            "b.bin",
                            "--rom",
                            "r.gba",
                            "--bios-sha1",
                            "ABCDEF",
                            "--rom-sha1",
                            "AbC",
                            "--rom-crc32",
                            "0xDEADBEEF",
                            "--steps",
                            "5",
                            "--frames",
                            "600",
                            "--scale",
                            "-2",
                            "--tcp",
                            "0",
                            "--dump-bmp",
                            "a.bmp",
                            "--dump-png",
                            "a.png",
                            "--load-state",
                            "s.state",
                            "--view-width",
                            "240",
                            "--save",
                            "one.sav",
                            "--save-path",
                            "two.sav",
                            "--screen",
                            "1",
                            "--volume",
                            "0x40",
                            "--linear-filter",
                            "1",
                            "--sharp-filter",
                            "1",
                            "--affine-filter",
                            "1",
                            "--gyro-sensitivity",
                            "4",
                            "--tcp-observe",
                            "65535",
                            "--config",
                            "x.toml"});
    // The fatal check comes first because a parse that stops early would leave the later fields at
    // their initial values and bury the real message under many failures.
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.args.bios_path, "b.bin");
    EXPECT_EQ(p.args.rom_path, "r.gba");
    EXPECT_EQ(p.args.bios_sha1, "abcdef");
    EXPECT_EQ(p.args.rom_sha1, "abc");
    EXPECT_EQ(p.args.rom_crc32, 0xDEADBEEFu);
    EXPECT_TRUE(p.args.steps_given);
    EXPECT_EQ(p.args.steps, 5);
    EXPECT_TRUE(p.args.frames_given);
    EXPECT_EQ(p.args.frames, 600);
    EXPECT_EQ(p.args.scale, -2);
    EXPECT_EQ(p.args.tcp_port, 0);
    EXPECT_TRUE(p.args.quiet) << "--tcp 0 still makes the session quiet";
    EXPECT_EQ(p.args.dump_bmp, "a.bmp");
    EXPECT_EQ(p.args.dump_png, "a.png");
    EXPECT_EQ(p.args.load_state, "s.state");
    EXPECT_EQ(p.args.save_path, "two.sav") << "--save and --save-path are one option";
    EXPECT_EQ(p.args.screen, "1");
    // Integer values take a hexadecimal prefix: 0x40 is 64.
    EXPECT_EQ(p.args.volume, 64);
    EXPECT_TRUE(p.args.linear_filter);
    EXPECT_TRUE(p.args.sharp_filter);
    EXPECT_TRUE(p.args.affine_filter);
    EXPECT_FLOAT_EQ(p.args.gyro_sensitivity, 4.0f);
    EXPECT_EQ(p.args.tcp_observe_port, 65535);
    EXPECT_EQ(p.args.config_path, "game.toml") << "parse_cli leaves the pre-scan's result alone";
}

TEST(CliTest, switches) {
    // A bare word, --help and -h do not make the parse fail, and --fullscreen without a value
    // stores 1.
    Parsed p =
        parse({"--quiet", "--bios-hle", "--bios-hle-keep-intro", "--bios-skip-intro", "--resize-view",
               "--touch-emulation", "--view-density", "--fullscreen", "--window", "--help", "-h", "bare"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(p.args.quiet && p.args.bios_hle && p.args.bios_hle_keep_intro && p.args.resize_view &&
                p.args.touch_emulation && p.args.view_density);
    EXPECT_EQ(p.args.bios_skip_intro, 1);
    EXPECT_EQ(p.args.fullscreen, 1);
    EXPECT_TRUE(p.args.window && p.args.window_given);

    // Switches apply from left to right, so the later --no-bios-hle undoes --bios-hle. --no-window
    // still counts as an explicit choice, which window_given keeps apart from silence.
    p = parse({"--bios-hle", "--no-bios-hle", "--no-bios-skip-intro", "--no-window"});
    ASSERT_TRUE(p.ok);
    EXPECT_FALSE(p.args.bios_hle);
    EXPECT_EQ(p.args.bios_skip_intro, 0);
    EXPECT_FALSE(p.args.window);
    EXPECT_TRUE(p.args.window_given);
    EXPECT_FALSE(p.args.quiet) << "only --window, --tcp and --quiet make the session quiet";
}

TEST(CliTest, ranged_values) {
    struct Case {
        std::vector<const char*> words;
        int32_t want;
        // A pointer to member lets one table check a different field in each row.
        int32_t corvex::Args::*field;
    };
    // A leading 0 means octal, so 010 is 8. --widescreen adds its columns on both sides: 240 + 2 x
    // 8 = 256. --fullscreen= clamps to 0..2 where other flags refuse, and a frame count too large
    // for 32 bits stops at INT32_MAX.
    const Case cases[] = {
        {{"--volume", "010"}, 8, &corvex::Args::volume},
        {{"--widescreen", "8"}, 256, &corvex::Args::view_width},
        {{"--fullscreen=7"}, 2, &corvex::Args::fullscreen},
        {{"--fullscreen=-3"}, 0, &corvex::Args::fullscreen},
        {{"--tcp", "65535"}, 65535, &corvex::Args::tcp_port},
        {{"--frames", "99999999999"}, INT32_MAX, &corvex::Args::frames},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.words);
        EXPECT_TRUE(p.ok) << c.words[0] << ": " << p.error;
        EXPECT_EQ(p.args.*c.field, c.want) << c.words[0];
    }
}

TEST(CliTest, an_unknown_argument_is_repeated_at_most_256_bytes_long) {
    // The cut counts the two dashes, so the message repeats "--" and 254 of the 100,000 letters.
    const std::string huge = "--" + std::string(100000, 'x');
    const Parsed p = parse({huge.c_str()});
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, "unknown argument " + huge.substr(0, 256) + "...");
}

TEST(CliTest, bad_arguments_give_the_exact_message) {
    struct Case {
        std::vector<const char*> words;
        const char* message;
    };
    // Several rows sit right at a limit: 239 against 240, 65536 against 65535, 101 against 100.
    // The large --widescreen value is the first one to overflow, as 240 + 2 x 1,073,741,704 is
    // 2^31. Port 0 is refused for --tcp-observe although --tcp takes it. In the last row --bogus
    // is reported and not the bad --steps after it, so parsing stops at the first error.
    const Case cases[] = {
        {{"--rom"}, "missing value for --rom"},
        {{"--steps", "x"}, "invalid --steps value"},
        {{"--frames", "1z"}, "invalid --frames value"},
        {{"--frames", "-1"}, "invalid --frames value"},
        {{"--steps", "-5"}, "invalid --steps value"},
        {{"--scale", ""}, "invalid --scale value"},
        {{"--tcp", "abc"}, "invalid --tcp value"},
        {{"--tcp", "65536"}, "invalid --tcp value"},
        {{"--view-width", "239"}, "invalid --view-width value (expected >= 240)"},
        {{"--tcp-observe", "0"}, "invalid --tcp-observe port"},
        {{"--tcp-observe", "65536"}, "invalid --tcp-observe port"},
        {{"--widescreen", "-1"}, "invalid --widescreen value (expected >= 0)"},
        {{"--widescreen", "1073741704"}, "invalid --widescreen value (expected >= 0)"},
        {{"--volume", "101"}, "invalid --volume value (expected 0..100)"},
        {{"--volume", "-1"}, "invalid --volume value (expected 0..100)"},
        {{"--linear-filter", "2"}, "invalid --linear-filter value (expected 0 or 1)"},
        {{"--sharp-filter", "-1"}, "invalid --sharp-filter value (expected 0 or 1)"},
        {{"--affine-filter", "yes"}, "invalid --affine-filter value (expected 0 or 1)"},
        {{"--gyro-sensitivity", "4.01"}, "invalid --gyro-sensitivity value (expected 0.25..4.00)"},
        {{"--gyro-sensitivity", "0.2"}, "invalid --gyro-sensitivity value (expected 0.25..4.00)"},
        {{"--gyro-sensitivity", "inf"}, "invalid --gyro-sensitivity value (expected 0.25..4.00)"},
        {{"--gyro-sensitivity", "nan"}, "invalid --gyro-sensitivity value (expected 0.25..4.00)"},
        {{"--gyro-sensitivity", "1.0x"}, "invalid --gyro-sensitivity value (expected 0.25..4.00)"},
        {{"--fullscreen=a"}, "invalid --fullscreen value (expected 0..2)"},
        {{"-x"}, "unknown argument -x"},
        {{""}, "unknown argument "},
        {{"--frames", "5", "--bogus", "--steps", "x"}, "unknown argument --bogus"},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.words);
        // The message labels the row because several rows begin with the same flag.
        EXPECT_FALSE(p.ok) << c.message;
        EXPECT_EQ(p.error, c.message);
    }
}

TEST(CliTest, a_value_beginning_with_a_dash_is_taken_as_the_value) {
    // A value flag takes the next word whatever it looks like, so a file name may start with
    // dashes.
    const Parsed p = parse({"--rom", "--weird.gba", "--rom-crc32", "nothex"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.args.rom_path, "--weird.gba");
    EXPECT_EQ(p.args.rom_crc32, 0u) << "malformed CRC text disables the check";
}

TEST(CliTest, prescan_takes_the_last_config_or_bare_word_and_skips_values) {
    // The pre-scan must know which flags take a value: r.gba and 7 belong to --rom and --frames
    // and are passed over, while first.toml is a candidate that the later --config replaces.
    const char* argv[] = {"p",           "--rom",    "r.gba", "first.toml", "--config",
                          "second.toml", "--frames", "7",     "--quiet"};
    EXPECT_EQ(corvex::prescan_config_path(9, argv, "game.toml"), "second.toml");
    // A bare word after --config wins in the same way, and a last flag without its value does no
    // harm here; reporting that is left to parse_cli.
    const char* bare[] = {"p", "--config", "a.toml", "b.toml", "--dump-png"};
    EXPECT_EQ(corvex::prescan_config_path(5, bare, "game.toml"), "b.toml");
    const char* none[] = {"p", "--bios", "x.bin"};
    EXPECT_EQ(corvex::prescan_config_path(3, none, "game.toml"), "game.toml");
}

TEST(CliTest, initial_args_take_the_options_digests) {
    corvex::RunOptions options{};
    options.title = "Title";
    options.expected_rom_sha1 = "ABCDEF0123";
    options.expected_rom_crc32 = 0x1234;
    // The expected ROM digest is lowered here, as --rom-sha1 does with its value.
    const corvex::Args args = corvex::initial_args(options, "biosdigest");
    EXPECT_EQ(args.short_name, "Title");
    EXPECT_EQ(args.rom_sha1, "abcdef0123");
    EXPECT_EQ(args.rom_crc32, 0x1234u);
    EXPECT_EQ(args.bios_sha1, "biosdigest");
}

TEST(CliTest, environment_mirrors_win_only_when_set) {
    corvex::Args args;
    args.bios_hle = true;
    ::setenv("CORVEX_BIOS_HLE", "", 1);
    ::setenv("CORVEX_TCP_OBSERVE", "70000", 1);
    ::setenv("CORVEX_VIEW_ZOOM", "2.5x", 1);
    ::setenv("CORVEX_BIOS_SKIP_INTRO", "1", 1);
    // bios_hle starts as true so that switching it off shows. The zoom reads the leading number
    // and ignores the rest, unlike the strict numbers of the command line.
    corvex::apply_environment_mirrors(&args);
    EXPECT_FALSE(args.bios_hle) << "set but empty turns it off";
    EXPECT_EQ(args.tcp_observe_port, 0) << "out of range: unchanged";
    EXPECT_FLOAT_EQ(args.view_zoom, 2.5f);
    EXPECT_EQ(args.bios_skip_intro, 1);
    ::setenv("CORVEX_BIOS_HLE", "0", 1);
    // Set again because the first call cleared it; otherwise the check of "0" would pass without
    // proving anything.
    args.bios_hle = true;
    corvex::apply_environment_mirrors(&args);
    EXPECT_FALSE(args.bios_hle);
    // The variables outlive the test, so later tests in this process would see them. The checks
    // above are non-fatal, so this loop runs even after a failure.
    for (const char* name :
         {"CORVEX_BIOS_HLE", "CORVEX_TCP_OBSERVE", "CORVEX_VIEW_ZOOM", "CORVEX_BIOS_SKIP_INTRO"}) {
        ::unsetenv(name);
    }
}

TEST(TextTest, parse_int_and_parse_hex) {
    // One variable serves all the calls, so a failed parse that wrote to it would show in the
    // check of -16. Leading spaces are accepted and trailing ones are not; "0x" has no digits; a
    // value below the 32-bit range stops at INT32_MIN.
    int32_t v = 99;
    EXPECT_TRUE(corvex::parse_int("  -0x10", &v));
    EXPECT_EQ(v, -16);
    EXPECT_FALSE(corvex::parse_int("0x", &v));
    EXPECT_FALSE(corvex::parse_int("", &v));
    EXPECT_FALSE(corvex::parse_int("5 ", &v));
    EXPECT_EQ(v, -16) << "failure leaves the target";
    EXPECT_TRUE(corvex::parse_int("-99999999999", &v));
    EXPECT_EQ(v, INT32_MIN);
    EXPECT_EQ(corvex::parse_hex_u32("0XFF"), 0xFFu);
    EXPECT_EQ(corvex::parse_hex_u32("ff"), 0xFFu);
    // This is 2^32, one more than fits. Overflow and bad digits both return 0, so a caller cannot
    // tell them from a real zero.
    EXPECT_EQ(corvex::parse_hex_u32("100000000"), 0u);
    EXPECT_EQ(corvex::parse_hex_u32("12g"), 0u);
    EXPECT_EQ(corvex::trim(" \t\r\nab c\v\f "), "ab c");
    // Only ASCII letters change; the byte 0xC4 passes through, whatever the locale.
    EXPECT_EQ(corvex::lower_ascii("AbZ\xC4"), "abz\xC4");
}

}  // namespace
