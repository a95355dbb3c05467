# Runs corvexgen twice over the same inputs into two folders and requires byte-identical files, then
# requires a non-zero exit for a configuration whose walk runs into data.
# Variables: CORVEXGEN, ROM, ROM_ELF, CONFIG, BIOS, BIOS_ELF, BIOS_CONFIG, WORK.
file(REMOVE_RECURSE ${WORK})
foreach(run a b)
  execute_process(
    COMMAND ${CORVEXGEN} --rom ${ROM} --rom-elf ${ROM_ELF} --config ${CONFIG} --bios ${BIOS} --bios-elf ${BIOS_ELF}
            --bios-config ${BIOS_CONFIG} --out ${WORK}/${run}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "corvexgen run ${run} failed: ${result}")
  endif()
endforeach()
file(GLOB files RELATIVE ${WORK}/a ${WORK}/a/*)
list(LENGTH files count)
if(count LESS 22)
  message(FATAL_ERROR "corvexgen wrote only ${count} files")
endif()
foreach(f IN LISTS files)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/a/${f} ${WORK}/b/${f} RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "${f} differs between two runs")
  endif()
endforeach()

file(WRITE ${WORK}/bad.toml "[[data_range]]\nstart = 0x08000000\nend = 0x08000004\nname = \"header\"\n")
execute_process(COMMAND ${CORVEXGEN} --rom ${ROM} --config ${WORK}/bad.toml --out ${WORK}/bad
                RESULT_VARIABLE result ERROR_VARIABLE message)
if(result EQUAL 0 OR NOT message MATCHES "unexpected walk")
  message(FATAL_ERROR "a walk into data must fail the run (exit ${result}): ${message}")
endif()
if(EXISTS ${WORK}/bad/recompiled_000.c)
  message(FATAL_ERROR "a failed run must write nothing")
endif()
