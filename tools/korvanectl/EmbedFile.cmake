# Writes OUTPUT, a C++ source that holds the bytes of INPUT as the char array
# korvanectl::SYMBOL (with a NUL after them) and their count as SIZE_SYMBOL.
# Run with cmake -P at build time, so that an edit of INPUT reaches the tool.
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
string(REGEX REPLACE "(('[^']*',){16})" "\\1\n  " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Made at build time from ${INPUT}; do not edit.\n"
  "#include \"MachineSetup.h\"\n\n"
  "namespace korvanectl {\n\n"
  "const char ${SYMBOL}[] = {\n  ${bytes}'\\0'};\n"
  "const unsigned long ${SIZE_SYMBOL} = ${size};\n\n"
  "}  // namespace korvanectl\n")
configure_file("${OUTPUT}.tmp" "${OUTPUT}" COPYONLY)
file(REMOVE "${OUTPUT}.tmp")
