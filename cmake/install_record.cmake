# Keeps the record of an install, for `make uninstall` (cmake/uninstall.cmake).
# `cmake --install` runs this twice (install(CODE) in CMakeLists.txt): with
# PX_RECORD_STEP "begin" before the first file is copied, and "end" after the
# last. Each destination (DESTDIR and prefix) gets a record of its own in
# PX_RECORD_DIR, which nothing else writes: install_manifest.txt, which CMake
# rewrites on every install into whatever destination, is not used.
#
# A record lists the files the last install into that destination put there,
# and the folders an install from this build folder made there, which the
# uninstall removes once they are empty.
#
# In: PX_RECORD_STEP, PX_RECORD_DIR, PX_INSTALL_DIRS (the folders the install
# writes into, relative to the prefix), and the install script's
# CMAKE_INSTALL_PREFIX and CMAKE_INSTALL_MANIFEST_FILES.

cmake_policy(VERSION 3.20)
include("${CMAKE_CURRENT_LIST_DIR}/install_paths.cmake")
px_install_root(_px_root "${CMAKE_INSTALL_PREFIX}")

if(PX_RECORD_STEP STREQUAL "begin")
  # The folders missing now, each with its missing parents.
  set(PX_INSTALL_MISSING_DIRS "")
  foreach(_px_dir IN LISTS PX_INSTALL_DIRS)
    px_install_path(_px_path "${_px_root}" "${_px_dir}")
    while(NOT EXISTS "${_px_path}" AND NOT IS_SYMLINK "${_px_path}")
      list(APPEND PX_INSTALL_MISSING_DIRS "${_px_path}")
      get_filename_component(_px_path "${_px_path}" DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES PX_INSTALL_MISSING_DIRS)
  return()
endif()

px_install_record(_px_record "${PX_RECORD_DIR}" "${_px_root}")
# The manifest names the files without DESTDIR.
set(_px_files "")
foreach(_px_file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  px_install_path(_px_file "${_px_root}" "${_px_file}")
  list(APPEND _px_files "${_px_file}")
endforeach()
list(REMOVE_DUPLICATES _px_files)

# Folders made: those this install made, and those an earlier install from
# this build folder made that are still there.
set(_px_made "")
foreach(_px_dir IN LISTS PX_INSTALL_MISSING_DIRS)
  if(IS_DIRECTORY "${_px_dir}")
    list(APPEND _px_made "${_px_dir}")
  endif()
endforeach()
if(EXISTS "${_px_record}")
  file(STRINGS "${_px_record}" _px_lines)
  foreach(_px_line IN LISTS _px_lines)
    if(_px_line MATCHES "^dir (.*)$")
      if(IS_DIRECTORY "${CMAKE_MATCH_1}")
        list(APPEND _px_made "${CMAKE_MATCH_1}")
      endif()
    endif()
  endforeach()
endif()
list(REMOVE_DUPLICATES _px_made)

# A file outside the listed folders would leave its folder behind on
# uninstall: the list in CMakeLists.txt has to grow with the install rules.
set(_px_known "")
foreach(_px_dir IN LISTS PX_INSTALL_DIRS)
  px_install_path(_px_path "${_px_root}" "${_px_dir}")
  list(APPEND _px_known "${_px_path}")
endforeach()
set(_px_text "root ${_px_root}\n")
foreach(_px_dir IN LISTS _px_made)
  string(APPEND _px_text "dir ${_px_dir}\n")
endforeach()
foreach(_px_file IN LISTS _px_files)
  get_filename_component(_px_parent "${_px_file}" DIRECTORY)
  if(NOT _px_parent IN_LIST _px_known)
    message(WARNING "${_px_parent} is not among PX_INSTALL_DIRS in CMakeLists.txt: "
                    "make uninstall will leave it behind")
  endif()
  string(APPEND _px_text "file ${_px_file}\n")
endforeach()
file(MAKE_DIRECTORY "${PX_RECORD_DIR}")
file(WRITE "${_px_record}" "${_px_text}")
