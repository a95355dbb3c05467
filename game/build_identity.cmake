# Writes game/build_identity.h (OUTPUT) for this build: the commit of SOURCE_DIR with "-dirty" when
# tracked files differ from it (empty outside a git checkout), and COMPILER, BUILD_TYPE, PLATFORM
# and OS_TAG as given. The file is rewritten only when its text changes, so a build with nothing new
# recompiles nothing.

# Never take git's optional locks: other builds and commits run in the same tree.
set(ENV{GIT_OPTIONAL_LOCKS} 0)
set(commit "")
execute_process(COMMAND git -C ${SOURCE_DIR} rev-parse HEAD
                OUTPUT_VARIABLE head RESULT_VARIABLE head_result
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(head_result EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
  set(commit ${head})
  execute_process(COMMAND git -C ${SOURCE_DIR} status --porcelain --untracked-files=no
                  OUTPUT_VARIABLE changes RESULT_VARIABLE status_result ERROR_QUIET)
  if(status_result EQUAL 0 AND NOT changes STREQUAL "")
    string(APPEND commit "-dirty")
  endif()
endif()

set(text "#pragma once\n// Written by game/build_identity.cmake at build time.\n")
string(APPEND text "#define KWY_BUILD_COMMIT \"${commit}\"\n")
string(APPEND text "#define KWY_BUILD_COMPILER \"${COMPILER}\"\n")
string(APPEND text "#define KWY_BUILD_TYPE \"${BUILD_TYPE}\"\n")
string(APPEND text "#define KWY_BUILD_PLATFORM \"${PLATFORM}\"\n")
string(APPEND text "#define KWY_BUILD_OS_TAG \"${OS_TAG}\"\n")
file(WRITE ${OUTPUT}.new "${text}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
