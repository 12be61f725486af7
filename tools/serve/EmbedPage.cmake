# Writes OUTPUT, a C++ source that defines korvanectl::serve::PageFiles() with
# the bytes of each file of FILES (a list of ROUTE|TYPE|PATH). Run with
# cmake -P at build time, so that an edit of the page reaches the tool.
set(arrays "")
set(entries "")
set(index 0)
foreach(file ${FILES})
  string(REPLACE "|" ";" parts "${file}")
  list(GET parts 0 route)
  list(GET parts 1 type)
  list(GET parts 2 path)
  file(READ "${path}" content HEX)
  string(LENGTH "${content}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
  string(REGEX REPLACE "(('[^']*',){16})" "\\1\n  " bytes "${bytes}")
  string(APPEND arrays "const char kFile${index}[] = {\n  ${bytes}'\\0'};\n\n")
  string(APPEND entries "      {\"${route}\", \"${type}; charset=utf-8\", kFile${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp"
  "// Made at build time from tools/serve/page/; do not edit.\n"
  "#include \"Page.h\"\n\n"
  "namespace korvanectl::serve {\n\n"
  "namespace {\n\n${arrays}}  // namespace\n\n"
  "const std::vector<PageFile>& PageFiles() {\n"
  "  static const std::vector<PageFile> files = {\n${entries}  };\n"
  "  return files;\n}\n\n"
  "}  // namespace korvanectl::serve\n")
configure_file("${OUTPUT}.tmp" "${OUTPUT}" COPYONLY)
file(REMOVE "${OUTPUT}.tmp")
