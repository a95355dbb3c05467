# Writes the game configuration that the launcher hands to the session (OUTPUT): the digests of
# GAME_IMAGE and BIOS_IMAGE, the images this build translates, and the game's save chip.
file(SHA1 ${GAME_IMAGE} game_sha1)
file(SHA1 ${BIOS_IMAGE} bios_sha1)
file(WRITE ${OUTPUT} "# KWY Recompiled: the game configuration, written at build time.\n\n"
                     "[rom]\nsha1 = \"${game_sha1}\"\n\n"
                     "[bios]\nsha1 = \"${bios_sha1}\"\n\n"
                     "[save]\ntype = \"sram\"\n")
