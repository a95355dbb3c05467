/*
 * Wraps the platform's file and folder dialogs in C-linkage functions that return the choice in a
 * caller's buffer. The pickers share one path: check the buffer, empty it, run the dialog, copy
 * the result. The buffer is therefore an empty string after a cancelled or refused pick, and
 * untouched only when it was unusable. `launcher_try_pick_file` also checks the extension after
 * the dialog, and `launcher_pick_file` reduces its three results to a yes or no.
 */
#include "game/launcher/launcher_pickers.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_dialog.h"

namespace {

using corvex::platform::FileFilter;

bool usable(const char* out, size_t out_size) { return out != nullptr && out_size > 0; }

// Copies `chosen` into the buffer, cut to fit; false (buffer left empty) when nothing was chosen.
bool copy_out(const std::string& chosen, char* out, size_t out_size) {
    if (chosen.empty()) return false;
    std::snprintf(out, out_size, "%s", chosen.c_str());
    return true;
}

// The dialog's filter: the patterns joined, only when there are any.
std::vector<FileFilter> dialog_filters(const char* const* patterns, int count, const char* description) {
    std::vector<FileFilter> filters;
    // An empty list means no filter at all, which differs from a filter without patterns.
    if (patterns == nullptr || count <= 0) return filters;
    FileFilter filter{description != nullptr ? description : "", ""};
    for (int i = 0; i < count; ++i) {
        if (patterns[i] == nullptr || patterns[i][0] == '\0') continue;
        // The separator goes in only before a later pattern, so skipped entries leave no stray
        // one: "*.gba", null, "*.bin" gives "*.gba;*.bin".
        if (!filter.patterns.empty()) filter.patterns += ';';
        filter.patterns += patterns[i];
    }
    if (!filter.patterns.empty()) filters.push_back(filter);
    return filters;
}

bool same_ignoring_case(const char* a, const char* b) {
    const size_t length = std::strlen(a);
    if (length != std::strlen(b)) return false;
    for (size_t i = 0; i < length; ++i) {
        // The casts matter: `tolower` is undefined for negative values, which a plain `char` can
        // hold for non-ASCII path bytes.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" {

bool launcher_extension_allowed(const char* path, const char* const* patterns, int count) {
    if (path == nullptr || patterns == nullptr) return false;
    const char* name = path;
    // Finds the last path component, with either slash, so that a dot in a folder name is not
    // taken for an extension: "/a.gba/file" has none.
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    const char* extension = std::strrchr(name, '.');
    for (int i = 0; i < count; ++i) {
        const char* pattern = patterns[i];
        if (pattern == nullptr || pattern[0] == '\0') continue;
        // These two patterns also accept names without an extension, so they are tested before the
        // extension is looked at.
        if (std::strcmp(pattern, "*") == 0 || std::strcmp(pattern, "*.*") == 0) return true;
        const bool extension_pattern = pattern[0] == '*' && pattern[1] == '.' && pattern[2] != '\0';
        // Skipping the star leaves the dot in place: for "*.gba" the text ".gba" is compared with
        // the file's last extension, so "GAME.GBA" matches.
        if (extension_pattern && extension != nullptr && same_ignoring_case(extension, pattern + 1)) return true;
    }
    return false;
}

int launcher_native_file_picker_available(void) { return 1; }

int launcher_pick_rom(char* out, size_t out_size) {
    if (!usable(out, out_size)) return 0;
    out[0] = '\0';
    // No filter is passed and no extension is checked here, unlike `launcher_try_pick_file`.
    return copy_out(corvex::platform::choose_open_file("Select game file", {}), out, out_size) ? 1 : 0;
}

int launcher_pick_folder(const char* title, char* out, size_t out_size) {
    if (!usable(out, out_size)) return 0;
    out[0] = '\0';
    const std::string chosen = corvex::platform::choose_folder(title != nullptr ? title : "Select folder");
    return copy_out(chosen, out, out_size) ? 1 : 0;
}

// Returns 1 for an accepted file, 0 when the user cancelled or the type was refused, and -1 when
// the buffer is unusable and no dialog was shown.
int launcher_try_pick_file(const char* title, const char* const* patterns, int count, const char* description,
                           char* out, size_t out_size) {
    if (!usable(out, out_size)) return -1;
    out[0] = '\0';
    const std::string dialog_title = title != nullptr ? title : "Select file";
    const std::string chosen =
        corvex::platform::choose_open_file(dialog_title, dialog_filters(patterns, count, description));
    if (!copy_out(chosen, out, out_size)) return 0;
    if (count <= 0 || patterns == nullptr) return 1;
    // Checks the copied text, not the dialog's string, so the path tested is exactly the one the
    // caller receives.
    if (out[0] != '\0' && launcher_extension_allowed(out, patterns, count)) return 1;
    corvex::platform::show_message(title != nullptr && title[0] != '\0' ? title : "Select file",
                                   "That file type is not allowed for this picker.\n"
                                   "Please choose a file matching the filter.",
                                   corvex::platform::MessageKind::Warning);
    // The refused path is already in the buffer, so it is cleared again to keep the rule that 0
    // comes with an empty string.
    out[0] = '\0';
    return 0;
}

bool launcher_pick_file(const char* title, const char* const* patterns, int count, const char* description,
                        char* out, size_t out_size) {
    return launcher_try_pick_file(title, patterns, count, description, out, out_size) == 1;
}

// The patterns only shape the dialog here; the chosen name is returned without an extension check.
int launcher_pick_save_file(const char* title, const char* const* patterns, int count, const char* description,
                            char* out, size_t out_size) {
    if (!usable(out, out_size)) return 0;
    out[0] = '\0';
    const std::string chosen = corvex::platform::choose_save_file(title != nullptr ? title : "Save file",
                                                                  dialog_filters(patterns, count, description));
    return copy_out(chosen, out, out_size) ? 1 : 0;
}

}  // extern "C"
