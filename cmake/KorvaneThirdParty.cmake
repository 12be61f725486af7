# The third-party headers of the programs around the library, as targets:
# korvane_json (nlohmann-json: machine files) and korvane_cli11 (CLI11: the
# tool's command line). Both are header-only. The Linux build takes their CMake
# packages; a cross build for Windows takes the same headers from the build
# machine (Debian's libcli11-dev and nlohmann-json3-dev), whose include
# directory it must not see whole, since every other header there is Linux's:
# only the two libraries' own folders are exposed, through links in the build
# tree, as system headers.
#   korvane_third_party(JSON)          winsim alone
#   korvane_third_party(JSON CLI11)    with the tools
function(korvane_header_number out name)
  foreach(header ${ARGN})
    if(EXISTS ${header})
      file(STRINGS ${header} line REGEX "^#define ${name} +[0-9]+")
      if(line)
        string(REGEX REPLACE "^#define ${name} +([0-9]+).*" "\\1" number "${line}")
        set(${out} ${number} PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  set(${out} 0 PARENT_SCOPE)
endfunction()

macro(korvane_third_party)
  set(korvane_wanted ${ARGN})
  add_library(korvane_json INTERFACE)
  if("CLI11" IN_LIST korvane_wanted)
    add_library(korvane_cli11 INTERFACE)
  endif()
  if(CMAKE_CROSSCOMPILING)
    find_path(KORVANECTL_CLI11_INCLUDE_DIR CLI/CLI.hpp PATHS /usr/include /usr/local/include NO_CMAKE_FIND_ROOT_PATH
              DOC "Build machine folder holding CLI/CLI.hpp")
    find_path(KORVANECTL_JSON_INCLUDE_DIR nlohmann/json.hpp PATHS /usr/include /usr/local/include
              NO_CMAKE_FIND_ROOT_PATH DOC "Build machine folder holding nlohmann/json.hpp")
    if(NOT KORVANECTL_CLI11_INCLUDE_DIR OR NOT KORVANECTL_JSON_INCLUDE_DIR)
      message(FATAL_ERROR "korvanectl needs the CLI11 and nlohmann-json headers on the build machine "
                          "(Debian packages libcli11-dev and nlohmann-json3-dev), or KORVANE_BUILD_TOOLS=OFF")
    endif()
    # The versions the Linux build asks of the packages.
    set(korvane_cli11_version ${KORVANECTL_CLI11_INCLUDE_DIR}/CLI/Version.hpp)
    set(korvane_json_version ${KORVANECTL_JSON_INCLUDE_DIR}/nlohmann/detail/abi_macros.hpp
                             ${KORVANECTL_JSON_INCLUDE_DIR}/nlohmann/json.hpp)
    korvane_header_number(cli11_major CLI11_VERSION_MAJOR ${korvane_cli11_version})
    korvane_header_number(cli11_minor CLI11_VERSION_MINOR ${korvane_cli11_version})
    korvane_header_number(json_major NLOHMANN_JSON_VERSION_MAJOR ${korvane_json_version})
    korvane_header_number(json_minor NLOHMANN_JSON_VERSION_MINOR ${korvane_json_version})
    if(${cli11_major}.${cli11_minor} VERSION_LESS 2.0 OR ${json_major}.${json_minor} VERSION_LESS 3.2)
      message(FATAL_ERROR "korvanectl needs CLI11 2.0 and nlohmann-json 3.2 or later; found CLI11 "
                          "${cli11_major}.${cli11_minor} in ${KORVANECTL_CLI11_INCLUDE_DIR}, nlohmann-json "
                          "${json_major}.${json_minor} in ${KORVANECTL_JSON_INCLUDE_DIR}")
    endif()
    set(korvane_headers ${PROJECT_BINARY_DIR}/third-party-headers)
    file(REMOVE_RECURSE ${korvane_headers})
    file(MAKE_DIRECTORY ${korvane_headers}/json ${korvane_headers}/cli11)
    file(CREATE_LINK ${KORVANECTL_JSON_INCLUDE_DIR}/nlohmann ${korvane_headers}/json/nlohmann SYMBOLIC COPY_ON_ERROR)
    file(CREATE_LINK ${KORVANECTL_CLI11_INCLUDE_DIR}/CLI ${korvane_headers}/cli11/CLI SYMBOLIC COPY_ON_ERROR)
    target_include_directories(korvane_json SYSTEM INTERFACE ${korvane_headers}/json)
    if(TARGET korvane_cli11)
      target_include_directories(korvane_cli11 SYSTEM INTERFACE ${korvane_headers}/cli11)
    endif()
  else()
    find_package(nlohmann_json 3.2 REQUIRED)
    target_link_libraries(korvane_json INTERFACE nlohmann_json::nlohmann_json)
    if(TARGET korvane_cli11)
      find_package(CLI11 2.0 REQUIRED)
      target_link_libraries(korvane_cli11 INTERFACE CLI11::CLI11)
    endif()
  endif()
endmacro()
