# Reads the VRAM routine out of vram_code.elf (symbols vram_routine_start / vram_routine_end, section
# .vram_routine) and writes into OUT:
#   vram_code.toml    corvexgen configuration: the routine as private image "qyv_part1" at 0x06006000
#   vram_code_blob.h  its cartridge address, size and SHA-256 digests (all bytes, first 32 bytes)
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
foreach(name start end)
  string(REGEX MATCH "([0-9a-fA-F]+) [a-zA-Z] vram_routine_${name}\n" found "${symbols}")
  if(NOT found)
    message(FATAL_ERROR "vram_routine_${name} is not in ${ELF}")
  endif()
  set(${name} "0x${CMAKE_MATCH_1}")
endforeach()
math(EXPR size "${end} - ${start}")
math(EXPR source "${start}" OUTPUT_FORMAT HEXADECIMAL)

file(MAKE_DIRECTORY ${OUT})
set(blob ${OUT}/routine.bin)
execute_process(COMMAND ${OBJCOPY} -O binary --only-section=.vram_routine ${ELF} ${blob}
                COMMAND_ERROR_IS_FATAL ANY)
file(SIZE ${blob} blob_size)
if(NOT blob_size EQUAL size)
  message(FATAL_ERROR "the .vram_routine section holds ${blob_size} bytes, the symbols say ${size}")
endif()
execute_process(COMMAND head -c 32 ${blob} OUTPUT_FILE ${OUT}/routine_prefix.bin COMMAND_ERROR_IS_FATAL ANY)
file(SHA256 ${blob} full)
file(SHA256 ${OUT}/routine_prefix.bin prefix)

file(WRITE ${OUT}/vram_code.toml.new
"# Written by testroms/vram_code/describe_routine.cmake.
[[private_image]]
id = \"qyv_part1\"
base = 0x06006000
source = ${source}
size = ${size}
sha256 = \"${full}\"

[[extra_func]]
addr = 0x06006000
mode = \"thumb\"
name = \"vram_routine\"
image = \"qyv_part1\"
")
file(WRITE ${OUT}/vram_code_blob.h.new
"// Written by testroms/vram_code/describe_routine.cmake: vram_code's routine in the cartridge.
#pragma once
#include <cstdint>
inline constexpr uint32_t kVramRoutineSource = ${source};
inline constexpr uint32_t kVramRoutineSize = ${size};
inline constexpr const char* kVramRoutineDigest = \"${full}\";
inline constexpr const char* kVramRoutinePrefixDigest = \"${prefix}\";
")
foreach(f vram_code.toml vram_code_blob.h)
  file(COPY_FILE ${OUT}/${f}.new ${OUT}/${f} ONLY_IF_DIFFERENT)
endforeach()
