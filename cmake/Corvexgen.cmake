# Translating a game image and a BIOS into a library of C units at build time with corvexgen
# (tools/corvexgen). The units are written into the build tree and never committed.
#
#   kwy_add_translated_game(<target>
#       ROM <image> [ROM_ELF <elf>] [CONFIG <toml>]
#       [BIOS <image>] [BIOS_ELF <elf>] [BIOS_CONFIG <toml>]
#       [DEPENDS <targets or files>...])
#
# Writes ${CMAKE_BINARY_DIR}/generated/<target>/ and builds the static library <target> from it:
# recompiled_000.c .. recompiled_015.c, bios_recompiled.c, dispatch_table.cpp, bios_dispatch_table.c,
# symbol_map.c and data_symbol_map.c; "generated_tables.h" is on its include path. Also defines
# <target>_whole, which links the library whole so that the symbol tables' start-up registration is
# kept even though nothing names those units.
#
# Translated functions call each other as "call, then return"; only sibling-call optimisation turns
# that into a jump, so the units are compiled with it in every build type, or a guest loop that
# crosses functions would grow the native stack by a frame per turn.
#
# The instruction template declares every temporary of its form, also those a given instruction
# leaves unused; those two warnings are switched off for the units, every other warning stays on.
#
# KWY_TRANSLATED_UNIT selects the inline forms of the per-instruction calls (runtime/translated_code_api.h).
set(KWY_TRANSLATED_UNIT_FLAGS -O2 -foptimize-sibling-calls -Wno-unused-variable -Wno-unused-but-set-variable
    -DKWY_TRANSLATED_UNIT)

function(kwy_add_translated_game target)
  cmake_parse_arguments(ARG "" "ROM;ROM_ELF;CONFIG;BIOS;BIOS_ELF;BIOS_CONFIG" "DEPENDS"
                        ${ARGN})
  if(NOT ARG_ROM)
    message(FATAL_ERROR "kwy_add_translated_game(${target}): ROM is required")
  endif()
  set(out ${CMAKE_BINARY_DIR}/generated/${target})
  set(args --rom ${ARG_ROM} --out ${out})
  set(inputs ${ARG_ROM})
  foreach(pair ROM_ELF:--rom-elf CONFIG:--config BIOS:--bios BIOS_ELF:--bios-elf BIOS_CONFIG:--bios-config)
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 key)
    list(GET pair 1 flag)
    if(ARG_${key})
      list(APPEND args ${flag} ${ARG_${key}})
      list(APPEND inputs ${ARG_${key}})
    endif()
  endforeach()

  set(units "")
  foreach(i RANGE 15)
    string(LENGTH "${i}" digits)
    if(digits EQUAL 1)
      set(i "00${i}")
    else()
      set(i "0${i}")
    endif()
    list(APPEND units ${out}/recompiled_${i}.c)
  endforeach()
  list(APPEND units ${out}/bios_recompiled.c)
  set(tables ${out}/dispatch_table.cpp ${out}/bios_dispatch_table.c ${out}/symbol_map.c ${out}/data_symbol_map.c)

  # The stamp always moves; the units are byproducts that corvexgen rewrites only when they change,
  # so a retranslation that changes nothing recompiles nothing.
  add_custom_command(
    OUTPUT ${out}/corvexgen.stamp
    BYPRODUCTS ${units} ${tables} ${out}/generated_tables.h
    COMMAND corvexgen ${args}
    DEPENDS corvexgen ${inputs} ${ARG_DEPENDS}
    COMMENT "corvexgen: translating ${target}"
    VERBATIM)
  add_custom_target(${target}_translation DEPENDS ${out}/corvexgen.stamp)

  add_library(${target} STATIC ${units} ${tables})
  add_dependencies(${target} ${target}_translation)
  target_include_directories(${target} PUBLIC ${out})
  set_source_files_properties(${units} ${tables} PROPERTIES GENERATED TRUE)
  target_compile_options(${target} PRIVATE ${KWY_TRANSLATED_UNIT_FLAGS})

  add_library(${target}_whole INTERFACE)
  target_link_libraries(${target}_whole INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${target}>")
endfunction()
