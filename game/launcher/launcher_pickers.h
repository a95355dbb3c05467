#pragma once
// The launcher's file pickers: native open-file, folder and save-file dialogs (platform/file_dialog.h)
// whose result is copied into a caller-owned buffer. The filtered open pickers refuse a file whose
// extension matches none of the patterns, with a warning box. Plain functions, no state between calls.
//
// An unusable buffer (null, or size 0) opens no dialog. Otherwise the buffer first becomes the empty
// string, and holds the chosen path (cut to size - 1 bytes) on success, the empty string otherwise.

#include <cstddef>

extern "C" {

// Always 1: the desktop's dialog program is tried at each call.
int launcher_native_file_picker_available(void);

// "Select game file", no filter. 1 chosen; 0 cancelled or unusable buffer.
int launcher_pick_rom(char* out, size_t out_size);

// A folder chooser (null title: "Select folder"). 1 chosen; 0 cancelled or unusable buffer.
int launcher_pick_folder(const char* title, char* out, size_t out_size);

// An open-file chooser (null title: "Select file") checked against `patterns` ("*.gba", "*", "*.*";
// null and empty entries skipped; no check when `count` <= 0 or `patterns` is null).
// 1 accepted; 0 cancelled or refused (after the warning box); -1 unusable buffer.
int launcher_try_pick_file(const char* title, const char* const* patterns, int count, const char* description,
                           char* out, size_t out_size);

// `launcher_try_pick_file` as a yes/no: true only when a file was accepted.
bool launcher_pick_file(const char* title, const char* const* patterns, int count, const char* description,
                        char* out, size_t out_size);

// A save-file chooser (null title: "Save file"); the filter only guides the user. 1 chosen; 0 cancelled
// or unusable buffer.
int launcher_pick_save_file(const char* title, const char* const* patterns, int count, const char* description,
                            char* out, size_t out_size);

// The extension check of the filtered pickers: true when one pattern accepts `path`. The file name is
// the text after the later of the last '/' and the last '\\'; its extension runs from its last '.'.
// "*" and "*.*" accept anything; "*.X" accepts an extension equal to ".X" ignoring letter case (so
// "*.tar.gz" never matches); every other pattern accepts nothing.
bool launcher_extension_allowed(const char* path, const char* const* patterns, int count);

}  // extern "C"
