/*
 * Hands the game's constant RAM-code tables to the shared hook installer.
 */
#include "game/ram_code_hook.h"

#include "game/ram_code_tables.h"

void kwy_install_ram_dispatch_hook() {
    corvex::install_ram_code_hook(kwy::kGameRamCode);
}
