# cmake -DIMAGE=<file> -P ArmNoneEabiSha1.cmake
# Prints the image's SHA-1 and writes it (40 lower-case digits, no newline) to <file>.sha1, where
# later CMake code and the tests read it.
file(SHA1 ${IMAGE} digest)
file(WRITE ${IMAGE}.sha1 ${digest})
get_filename_component(base ${IMAGE} NAME)
message(STATUS "${base} SHA-1 ${digest}")
