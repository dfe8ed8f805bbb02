# Paths shared by the record of an install (install_record.cmake) and the
# uninstall (uninstall.cmake), so both name a destination the same way.

# The folder an install into PREFIX writes into: DESTDIR, if set, before the
# prefix; normalized, without a trailing slash.
function(px_install_root out prefix)
  set(root "$ENV{DESTDIR}${prefix}")
  if(NOT IS_ABSOLUTE "${root}")
    message(FATAL_ERROR "The install prefix ${root} is not an absolute path: give it as one")
  endif()
  cmake_path(NORMAL_PATH root)
  string(REGEX REPLACE "(.)/+$" "\\1" root "${root}")
  set(${out} "${root}" PARENT_SCOPE)
endfunction()

# A folder of the install: DIR under ROOT, or DESTDIR and DIR if DIR is
# absolute.
function(px_install_path out root dir)
  if(IS_ABSOLUTE "${dir}")
    set(path "$ENV{DESTDIR}${dir}")
  else()
    set(path "${root}/${dir}")
  endif()
  cmake_path(NORMAL_PATH path)
  string(REGEX REPLACE "(.)/+$" "\\1" path "${path}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# The record of the installs into ROOT.
function(px_install_record out record_dir root)
  string(MD5 key "${root}")
  set(${out} "${record_dir}/${key}.txt" PARENT_SCOPE)
endfunction()
