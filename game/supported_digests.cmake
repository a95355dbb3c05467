# Writes game/supported_digests.h (OUTPUT): the SHA-1 of GAME_IMAGE and BIOS_IMAGE, the images this
# build translates, as the digests the program accepts.
file(SHA1 ${GAME_IMAGE} game_sha1)
file(SHA1 ${BIOS_IMAGE} bios_sha1)
set(text "#pragma once\n// Written by game/supported_digests.cmake at build time.\n")
string(APPEND text "// ${GAME_IMAGE}\n#define KWY_SUPPORTED_GAME_SHA1 \"${game_sha1}\"\n")
string(APPEND text "// ${BIOS_IMAGE}\n#define KWY_SUPPORTED_BIOS_SHA1 \"${bios_sha1}\"\n")
file(WRITE ${OUTPUT} "${text}")
