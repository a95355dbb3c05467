#pragma once
// The supported game's RAM-code recognition hook (runtime/ram_code_hook.h with the tables of
// game/ram_code_tables.h). The statistics, logs and summary are the kwy_ functions declared there.

// Resets the hook's state, reads its switches and installs it into g_runtime_ram_dispatch_hook. The
// program entry calls it before the session starts.
void kwy_install_ram_dispatch_hook();
