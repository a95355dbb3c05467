/*
 * Reads the settings file and rewrites it by turning the whole old text into a whole new one. The
 * new text goes to a temporary file beside the original and takes its place only once completely
 * written. A missing file counts as empty text, whereas a failed read stops the save.
 */
#include "host/config_ini.h"

#include "host/display_settings.h"
#include "platform/file_replace.h"
#include "platform/read_file.h"

#include <cstdio>
#include <fstream>
#include <system_error>
#include <vector>

namespace corvex {

ConfigReadStatus read_config_text(const std::filesystem::path& path, std::string* text, std::string* error) {
    std::error_code ec;
    // Only a definite "not found" means missing; other status errors go on to the read, which
    // supplies the reason. The caller's text is assigned only on success.
    if (std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found) {
        return ConfigReadStatus::Missing;
    }
    std::string reason;
    ReadFileInfo info;
    std::vector<uint8_t> bytes = read_file(path.string(), &reason, kNoReadLimit, &info);
    if (info.failure != ReadFileFailure::None) {
        if (error != nullptr) *error = "host_window: " + reason;
        return ConfigReadStatus::Failed;
    }
    text->assign(bytes.begin(), bytes.end());
    return ConfigReadStatus::Ok;
}

bool rewrite_ini_section(const std::filesystem::path& folder, std::string_view section, std::string_view body) {
    return rewrite_config_ini(folder, section,
                              [&](std::string_view old_text) { return ini_replace_section(old_text, section, body); });
}

bool rewrite_config_ini(const std::filesystem::path& folder, std::string_view section,
                        const std::function<std::string(std::string_view old_text)>& rewrite) {
    const std::filesystem::path path = folder / kConfigIniName;
    std::string old_text;
    std::string error;
    // Going on after a failed read would build the new file from empty text and lose the other
    // sections.
    if (read_config_text(path, &old_text, &error) == ConfigReadStatus::Failed) {
        std::fprintf(stderr, "%s; [%.*s] not saved\n", error.c_str(), static_cast<int>(section.size()),
                     section.data());
        std::fflush(stderr);
        return false;
    }
    const std::string new_text = rewrite(old_text);

    std::filesystem::path temp = path;
    temp += ".tmp";
    bool written = false;
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (out) {
            out.write(new_text.data(), static_cast<std::streamsize>(new_text.size()));
            // Buffered data may fail to reach the disk only at close, so the stream state is
            // checked afterwards.
            out.close();
            written = !out.fail();
        }
    }
    // After a failed write the replacement is never tried, so the old file stays as it was and
    // only the temporary one is removed.
    if (written && platform::replace_file(temp, path)) return true;
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return false;
}

}  // namespace corvex
