#pragma once
// The bodies of the launcher's Setup, Game Data, Home, Enhancements, Settings and About pages, drawn
// inside the launcher's main window once per frame (the Support page is launcher_support_page.h).

#include "game/launcher/launcher_session.h"

namespace kwy {

// A file row's picker: `launcher_try_pick_file` titled `label` with one pattern; only an accepted file
// replaces `path`.
void pick_launcher_file(const char* label, const char* const* patterns, char (&path)[kLauncherPathBytes]);

// Setup and Game Data: one body, two variants (`session.page` chooses).
void draw_game_data_page(LauncherSession& session);
// `content_width` is the main window's content width when the window began.
void draw_home_page(LauncherSession& session, float content_width);
void draw_enhancements_page(LauncherSession& session);
void draw_settings_page(LauncherSession& session);
void draw_about_page(LauncherSession& session);

}  // namespace kwy
