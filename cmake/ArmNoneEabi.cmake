# Building console images (our BIOS, the stand-in game, test ROMs) with Debian's arm-none-eabi
# toolchain. Everything runs through add_custom_command: the project's own compiler stays the
# host compiler.
#
#   kwy_add_test_rom(<name> SOURCES <files...> [TITLE <t>] [CODE <c>] [MAKER <m>] [SIZE <bytes>])
#       A cartridge image linked at 0x08000000 with our crt0 and linker script; writes
#       testroms/<name>.gba, <name>.elf, <name>.map and <name>.gba.sha1 into the build tree.
#   kwy_add_flat_image(<name> SOURCES <files...> LINKER_SCRIPT <ld> [SUFFIX <.ext>] [SIZE <bytes>])
#       A raw image linked wherever its script says (the BIOS at 0); no cartridge header.
#   kwy_testrom_path(<name> <var>)      the image path of a ROM added above.
#   kwy_use_testroms(<target> <names...>)
#       makes <target> build after the images and defines KWY_TESTROM_<NAME> (upper case) as the
#       quoted image path for its sources.
#
# Sources: .c is compiled as Thumb, .arm.c as ARM; .s/.S choose their own state with .arm/.thumb.

find_program(KWY_ARM_GCC arm-none-eabi-gcc)
find_program(KWY_ARM_OBJCOPY arm-none-eabi-objcopy)
if(NOT KWY_ARM_GCC OR NOT KWY_ARM_OBJCOPY)
  message(FATAL_ERROR "arm-none-eabi-gcc not found: install gcc-arm-none-eabi (scripts/setup.sh)")
endif()

set(KWY_TESTROM_DIR ${CMAKE_BINARY_DIR}/testroms)
set(KWY_TESTROM_SOURCE_DIR ${CMAKE_SOURCE_DIR}/testroms)
set(KWY_ARM_CPU_FLAGS -mcpu=arm7tdmi -mthumb-interwork)
set(KWY_ARM_C_FLAGS -std=gnu11 -O2 -g -ffreestanding -fno-common -fno-tree-loop-distribute-patterns
    -Wall -Wextra
    -I${KWY_TESTROM_SOURCE_DIR}/include)
set(_KWY_SHA1_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/ArmNoneEabiSha1.cmake)

# Compiles SOURCES into objects under <binary dir>/<name>.objs; the object list goes to out_var.
function(_kwy_arm_compile name out_var)
  set(objs "")
  set(obj_dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.objs)
  foreach(src IN LISTS ARGN)
    get_filename_component(abs ${src} ABSOLUTE)
    get_filename_component(base ${src} NAME)
    set(obj ${obj_dir}/${base}.o)
    if(base MATCHES "\\.arm\\.c$")
      set(flags ${KWY_ARM_C_FLAGS} -marm)
    elseif(base MATCHES "\\.c$")
      set(flags ${KWY_ARM_C_FLAGS} -mthumb)
    elseif(base MATCHES "\\.[sS]$")
      set(flags -x assembler-with-cpp -g -I${KWY_TESTROM_SOURCE_DIR}/include)
    else()
      message(FATAL_ERROR "${name}: cannot build ${src} for the console")
    endif()
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${obj_dir}
      COMMAND ${KWY_ARM_GCC} ${KWY_ARM_CPU_FLAGS} ${flags} -MMD -MF ${obj}.d -c ${abs} -o ${obj}
      DEPENDS ${abs}
      DEPFILE ${obj}.d
      COMMENT "arm-none-eabi: ${name}/${base}"
      VERBATIM)
    list(APPEND objs ${obj})
  endforeach()
  set(${out_var} ${objs} PARENT_SCOPE)
endfunction()

# Links objects with a script, makes the raw image, stamps/pads it and writes its SHA-1.
function(_kwy_arm_image name image ld objs stamp_args)
  set(elf ${KWY_TESTROM_DIR}/${name}.elf)
  set(raw ${CMAKE_CURRENT_BINARY_DIR}/${name}.raw)
  add_custom_command(
    OUTPUT ${image} ${image}.sha1 ${elf}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KWY_TESTROM_DIR}
    COMMAND ${KWY_ARM_GCC} ${KWY_ARM_CPU_FLAGS} -nostdlib -nostartfiles -T ${ld}
            -Wl,-Map=${KWY_TESTROM_DIR}/${name}.map ${objs} -lgcc -o ${elf}
    COMMAND ${KWY_ARM_OBJCOPY} -O binary ${elf} ${raw}
    COMMAND kwy_cart_stamp ${raw} ${image} ${stamp_args}
    COMMAND ${CMAKE_COMMAND} -DIMAGE=${image} -P ${_KWY_SHA1_SCRIPT}
    DEPENDS ${objs} ${ld} kwy_cart_stamp ${_KWY_SHA1_SCRIPT}
    COMMENT "arm-none-eabi: linking ${name}"
    VERBATIM)
  add_custom_target(testrom_${name} ALL DEPENDS ${image} ${image}.sha1)
  set_property(GLOBAL PROPERTY KWY_TESTROM_PATH_${name} ${image})
endfunction()

function(kwy_add_test_rom name)
  cmake_parse_arguments(ARG "" "TITLE;CODE;MAKER;SIZE" "SOURCES" ${ARGN})
  if(NOT ARG_TITLE)
    string(TOUPPER ${name} ARG_TITLE)
  endif()
  if(NOT ARG_CODE)
    set(ARG_CODE "AKWT")
  endif()
  if(NOT ARG_MAKER)
    set(ARG_MAKER "KW")
  endif()
  set(stamp --title ${ARG_TITLE} --code ${ARG_CODE} --maker ${ARG_MAKER})
  if(ARG_SIZE)
    list(APPEND stamp --size ${ARG_SIZE} --fill 0xFF)
  endif()
  _kwy_arm_compile(${name} objs ${KWY_TESTROM_SOURCE_DIR}/common/crt0.s ${ARG_SOURCES})
  _kwy_arm_image(${name} ${KWY_TESTROM_DIR}/${name}.gba
                 ${KWY_TESTROM_SOURCE_DIR}/common/cart.ld "${objs}" "${stamp}")
endfunction()

function(kwy_add_flat_image name)
  cmake_parse_arguments(ARG "" "LINKER_SCRIPT;SUFFIX;SIZE" "SOURCES" ${ARGN})
  if(NOT ARG_SUFFIX)
    set(ARG_SUFFIX .bin)
  endif()
  set(stamp "")
  if(ARG_SIZE)
    set(stamp --size ${ARG_SIZE} --fill 0x00)
  endif()
  get_filename_component(ld ${ARG_LINKER_SCRIPT} ABSOLUTE)
  _kwy_arm_compile(${name} objs ${ARG_SOURCES})
  _kwy_arm_image(${name} ${KWY_TESTROM_DIR}/${name}${ARG_SUFFIX} ${ld} "${objs}" "${stamp}")
endfunction()

function(kwy_testrom_path name var)
  get_property(path GLOBAL PROPERTY KWY_TESTROM_PATH_${name})
  if(NOT path)
    message(FATAL_ERROR "kwy_testrom_path: no console image named '${name}'")
  endif()
  set(${var} ${path} PARENT_SCOPE)
endfunction()

function(kwy_use_testroms target)
  foreach(name IN LISTS ARGN)
    kwy_testrom_path(${name} path)
    string(TOUPPER ${name} upper)
    add_dependencies(${target} testrom_${name})
    target_compile_definitions(${target} PRIVATE KWY_TESTROM_${upper}="${path}")
  endforeach()
endfunction()
