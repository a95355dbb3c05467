#pragma once
// Blocking open-file, folder and save-file choosers and message boxes on a desktop, through the desktop's own dialog
// program (zenity, else kdialog), started with an argument array and never through a shell.

#include <string>
#include <vector>

namespace corvex::platform {

// True when a graphical display is reachable (DISPLAY or WAYLAND_DISPLAY set and non-empty).
bool desktop_display_available();

// One filter of the chooser: a description and patterns separated by ';' ("*.bin;*.BIN").
struct FileFilter {
    std::string description;
    std::string patterns;
};

// Shows an open-file chooser titled `title`. Returns the chosen path, or an empty text when the user
// cancelled or no dialog program could be started.
std::string choose_open_file(const std::string& title, const std::vector<FileFilter>& filters);

// Shows a folder chooser titled `title`. Returns the chosen folder, or an empty text on cancel or when
// no dialog program could be started.
std::string choose_folder(const std::string& title);

// Shows a save-file chooser titled `title` (the filters only guide the user; the program asks before
// replacing a file). Returns the chosen path, or an empty text on cancel or without a dialog program.
std::string choose_save_file(const std::string& title, const std::vector<FileFilter>& filters);

enum class MessageKind { Warning, Error };

// Shows `text` with `caption` and waits until it is closed; nothing when no dialog program exists.
void show_message(const std::string& caption, const std::string& text, MessageKind kind);

}  // namespace corvex::platform
