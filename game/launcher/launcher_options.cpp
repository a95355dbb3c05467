/*
 * Turns raw start-up text into the launcher's choices. Environment values arrive as parameters and
 * the results depend on the arguments alone; the one side effect is the removal of switches from
 * `args`. Text that is not recognised falls back to a default instead of an error.
 */
#include "game/launcher/launcher_options.h"

#include <cstdio>
#include <cstring>

namespace kwy {

bool launcher_should_show(std::vector<std::string>& args, const char* no_launcher_env) {
    const bool switched_off = no_launcher_env != nullptr && no_launcher_env[0] != '\0' && no_launcher_env[0] != '0';
    if (args.size() < 2) return !switched_off;
    static const char* const kDirectRunWords[] = {"--rom",      "--tcp",      "--steps",     "--frames",
                                                  "--dump-bmp", "--dump-png", "--no-window", "--load-state"};
    bool forced = false;
    bool refused = false;
    bool direct_run = false;
    // `i` moves on only when nothing was erased, because erasing shifts the next argument into
    // position `i`; stepping anyway would skip the second of two adjacent switches.
    for (size_t i = 1; i < args.size();) {
        if (args[i] == "--launcher" || args[i] == "--no-launcher") {
            (args[i] == "--launcher" ? forced : refused) = true;
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        for (const char* word : kDirectRunWords) {
            if (args[i] == word) direct_run = true;
        }
        ++i;
    }
    if (switched_off) return forced;
    // "--launcher" wins over the rest in either order, so "--rom x --launcher" still opens it.
    return forced || !(refused || direct_run);
}

LauncherWindowSize launcher_window_size(const char* value) {
    LauncherWindowSize size;
    int width = 0;
    int height = 0;
    // Both numbers must pass together: "1280x400" keeps 960 x 640 and does not take over the
    // width.
    if (value != nullptr && std::sscanf(value, "%dx%d", &width, &height) == 2 && width >= 720 && height >= 480) {
        size.width = width;
        size.height = height;
    }
    return size;
}

LauncherPage launcher_first_page(const char* preview_word, bool files_valid) {
    struct Preview {
        const char* word;
        LauncherPage page;
    };
    static const Preview kPreviews[] = {{"home", LauncherPage::Home},         {"enhancements", LauncherPage::Enhancements},
                                        {"settings", LauncherPage::Settings}, {"data", LauncherPage::GameData},
                                        {"about", LauncherPage::About},       {"support", LauncherPage::Support}};
    // Setup has no preview word, so "setup" falls through to the file check like an unknown word.
    if (preview_word != nullptr) {
        for (const Preview& preview : kPreviews) {
            if (std::strcmp(preview_word, preview.word) == 0) return preview.page;
        }
    }
    return files_valid ? LauncherPage::Home : LauncherPage::Setup;
}

}  // namespace kwy
