# The characters that the path of the tree's folder, or of a build folder,
# cannot hold: each breaks a tool of the build in a way no quoting of ours
# mends, so it is refused at once, naming the folder and the character, and
# not deep in a build. Everything else works (blanks, quotes, '&', '(', '+',
# '%', letters outside ASCII, a leading letter that a tool reads as an option).
#
# Included by the top CMakeLists.txt before project(), for the source and the
# build folder; run as a script by tools/bootstrap, before any build:
#   cmake -DKORVANE_TREE=<folder> -P cmake/KorvaneTreePath.cmake

# The characters, in groups that share a reason. No CMake list holds them:
# a list would split at ';' and group at '['.
set(KORVANE_REFUSED_IN_PATH "#<>;[]\"\\$,:|*?")

# korvane_refused_in_path(<variable> <path>): the first character of <path>
# that no build can take and why, as "'<c>' (<reason>)", or empty.
function(korvane_refused_in_path variable path)
  string(LENGTH "${KORVANE_REFUSED_IN_PATH}" count)
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    string(SUBSTRING "${KORVANE_REFUSED_IN_PATH}" ${index} 1 character)
    string(FIND "${path}" "${character}" found)
    if(found EQUAL -1)
      continue()
    endif()
    if(index LESS 3)
      set(reason "CMake refuses it in the name of a file that a build step makes")
    elseif(index EQUAL 3)
      set(reason "CMake splits its lists there")
    elseif(index LESS 6)
      set(reason "CMake's lists read it as a bracket")
    elseif(index EQUAL 6)
      set(reason "CMake's own compiler checks break on it")
    elseif(index EQUAL 7)
      set(reason "CMake reads it as an escape, and its presets as a folder separator")
    elseif(index EQUAL 8)
      set(reason "the link options pass through make and the shell, which read it")
    elseif(index EQUAL 9)
      set(reason "the compiler splits the options it hands the linker there")
    elseif(index EQUAL 10)
      set(reason "make reads it as the end of a rule's targets")
    elseif(index EQUAL 11)
      set(reason "make reads it as the start of a rule's order-only prerequisites")
    else()
      set(reason "CMake's file patterns read it as a wildcard")
    endif()
    set(${variable} "'${character}' (${reason})" PARENT_SCOPE)
    return()
  endforeach()
  foreach(code RANGE 1 31)
    string(ASCII ${code} character)
    string(FIND "${path}" "${character}" found)
    if(NOT found EQUAL -1)
      set(${variable} "a control character (code ${code})" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${variable} "" PARENT_SCOPE)
endfunction()

# korvane_check_tree_path(<what> <folder>): stops with the reason if <folder>
# holds such a character.
function(korvane_check_tree_path what folder)
  korvane_refused_in_path(refused "${folder}")
  if(refused)
    string(LENGTH "${KORVANE_REFUSED_IN_PATH}" count)
    math(EXPR last "${count} - 1")
    set(all "")
    foreach(index RANGE ${last})
      string(SUBSTRING "${KORVANE_REFUSED_IN_PATH}" ${index} 1 character)
      string(APPEND all " ${character}")
    endforeach()
    message(FATAL_ERROR "Korvane cannot be built in the ${what} ${folder}: its path holds ${refused}. "
                        "Clone and build Korvane in a folder whose path has none of${all} "
                        "nor a control character (blanks, quotes, '&', '(', '+' and letters outside ASCII are fine).")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED KORVANE_TREE)
  korvane_check_tree_path("folder" "${KORVANE_TREE}")
endif()
