# `make uninstall`, the `uninstall` target: removes what the last install from
# this build folder into the prefix put there, as its record says
# (install_record.cmake), and the folders installs from here made that are
# left empty. Nothing else: files others put beside ours stay, and so do
# folders that were there before.
#
#   cmake -DPX_RECORD_DIR=<build>/install-records -DPX_PREFIX=<prefix> -P uninstall.cmake
#
# The prefix is PX_PREFIX (the build's CMAKE_INSTALL_PREFIX), or the
# environment's PX_UNINSTALL_PREFIX when set (for an install made with
# `cmake --install --prefix`); DESTDIR is honoured as the install does.

cmake_policy(VERSION 3.20)
include("${CMAKE_CURRENT_LIST_DIR}/install_paths.cmake")
if(NOT "$ENV{PX_UNINSTALL_PREFIX}" STREQUAL "")
  set(PX_PREFIX "$ENV{PX_UNINSTALL_PREFIX}")
endif()
px_install_root(root "${PX_PREFIX}")
px_install_record(record "${PX_RECORD_DIR}" "${root}")

if(NOT EXISTS "${record}")
  file(GLOB records "${PX_RECORD_DIR}/*.txt")
  set(others "")
  foreach(other IN LISTS records)
    file(STRINGS "${other}" first LIMIT_COUNT 1)
    string(REGEX REPLACE "^root " "" first "${first}")
    string(APPEND others "\n  ${first}")
  endforeach()
  if(others)
    string(PREPEND others "; this build folder installed into:")
    string(APPEND others "\n(make uninstall PREFIX=<prefix> [DESTDIR=<staging folder>])")
  endif()
  message(FATAL_ERROR "Nothing to uninstall: no install into ${root} "
                      "is recorded in ${PX_RECORD_DIR}${others}")
endif()

file(STRINGS "${record}" lines)
set(dirs "")
set(left "")
foreach(line IN LISTS lines)
  if(line MATCHES "^file (.*)$")
    set(file "${CMAKE_MATCH_1}")
    if(IS_SYMLINK "${file}" OR EXISTS "${file}")
      message(STATUS "Removing: ${file}")
      file(REMOVE "${file}")
      if(IS_SYMLINK "${file}" OR EXISTS "${file}")
        list(APPEND left "${file}")
      endif()
    else()
      message(STATUS "Already gone: ${file}")
    endif()
  elseif(line MATCHES "^dir (.*)$")
    list(APPEND dirs "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(left)
  list(JOIN left "\n  " left)
  message(FATAL_ERROR "Could not remove (the record is kept, to try again):\n  ${left}")
endif()

# Deepest first, so that a folder is empty once its own folders are gone.
list(SORT dirs ORDER DESCENDING)
foreach(dir IN LISTS dirs)
  if(IS_DIRECTORY "${dir}" AND NOT IS_SYMLINK "${dir}")
    file(GLOB entries LIST_DIRECTORIES true "${dir}/*" "${dir}/.*")
    if(entries)
      message(STATUS "Keeping (not empty): ${dir}")
    else()
      message(STATUS "Removing folder: ${dir}")
      file(REMOVE_RECURSE "${dir}")
    endif()
  endif()
endforeach()
file(REMOVE "${record}")
