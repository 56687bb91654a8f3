# Run as a test (cmake -P): every core folder the packages' wrapper reaches
# through its links must be compiled by a package built on its own, which
# finds its sources through its own list of folders, not through CMake. A
# folder missing from a list builds here (the tests link the shared archive)
# and fails on a user's R CMD INSTALL or pip install.
#   -DFOLDERS=a,b,c -DROOT=<checkout>
cmake_minimum_required(VERSION 3.20)

foreach(var FOLDERS ROOT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CheckPackageSources.cmake needs -D${var}=...")
  endif()
endforeach()

string(REPLACE "," ";" FOLDERS "${FOLDERS}")
file(STRINGS "${ROOT}/bindings/r/polychoric/configure" r_line REGEX "^libs=")
file(STRINGS "${ROOT}/bindings/python/setup.py" py_line REGEX "^CORE_LIBS = ")
string(REGEX REPLACE "^libs=\"(.*)\"$" "\\1" r_libs "${r_line}")
separate_arguments(r_libs)
string(REGEX MATCHALL "\"[a-z_]+\"" py_libs "${py_line}")
list(TRANSFORM py_libs REPLACE "\"" "")

set(faults "")
foreach(folder IN LISTS FOLDERS)
  if(NOT folder IN_LIST r_libs)
    list(APPEND faults "bindings/r/polychoric/configure: libs lacks ${folder}")
  endif()
  if(NOT folder IN_LIST py_libs)
    list(APPEND faults "bindings/python/setup.py: CORE_LIBS lacks ${folder}")
  endif()
  foreach(link "bindings/r/polychoric/src/core/${folder}" "bindings/python/core/${folder}")
    if(NOT IS_SYMLINK "${ROOT}/${link}" OR NOT EXISTS "${ROOT}/${link}/")
      list(APPEND faults "${link}: expected a link to src/${folder}")
    endif()
  endforeach()
endforeach()
if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "The packages built on their own would miss core sources:\n  ${text}")
endif()
message(STATUS "The packages compile every core folder they reach: ${FOLDERS}")
