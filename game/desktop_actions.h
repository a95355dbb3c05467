#pragma once
// Desktop services of the launcher's support tools: open an address, a folder or a file with the
// desktop's handler, and put text on the clipboard. Main thread only; failures show only in the
// result.
//
// Record mode, for automated runs: when KWY_SUPPORT_TEST_DIR is set and non-empty, the three opens
// append "<url|folder|file>\t<text>\n" to "opener.txt" in that folder instead of opening anything,
// and every clipboard copy rewrites "clipboard.txt" there with the text read back from the clipboard.
// The folder is not created; the real clipboard is still set.

#include <filesystem>
#include <string>

namespace kwy {

// Opens `url` in the desktop's handler. True when the handler accepted it (always in record mode).
bool open_url(const std::string& url);

// Creates `folder` with its missing parents (also in record mode; errors ignored), then opens it in
// the file manager. True when that was started (always in record mode).
bool open_folder(const std::filesystem::path& folder);

// Opens an existing regular file in its associated program. False when `file` is not one (nothing is
// recorded then); else true when the program was started (always in record mode).
bool open_file(const std::filesystem::path& file);

// Puts `text` on the clipboard through SDL (its video subsystem must be running). True when SDL took
// it.
bool clipboard_copy(const std::string& text);

}  // namespace kwy
