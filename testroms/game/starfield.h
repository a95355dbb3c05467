// The scrolling star backdrop shared by the title and the play field.
#pragma once

#include "hw.h"

// Builds star tiles in `charblock` (tiles 1-3, palette bank 1) and a random sky in `screenblock`.
void starfield_build(u32 charblock, u32 screenblock);
