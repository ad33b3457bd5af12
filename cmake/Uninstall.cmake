# Removes the files an install listed in its manifest, and then Vostrel's own folders of
# documents once they are empty; folders it shares with others (bin, share/icons/...)
# stay.
#
#   cmake -DMANIFEST=BUILD/install_manifest.txt -P cmake/Uninstall.cmake
if(NOT MANIFEST OR NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "No ${MANIFEST}: nothing was installed from this build tree with "
                      "cmake --install")
endif()

file(STRINGS "${MANIFEST}" files)
set(removed 0)
set(folders "")
foreach(file IN LISTS files)
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    file(REMOVE "${file}")
    math(EXPR removed "${removed} + 1")
  endif()
  get_filename_component(folder "${file}" DIRECTORY)
  if(folder MATCHES "/doc/vostrel(/[^/]+)?$")
    list(APPEND folders "${folder}")
  endif()
endforeach()

# Deepest first, so that doc/vostrel/examples goes before doc/vostrel.
list(REMOVE_DUPLICATES folders)
list(SORT folders ORDER DESCENDING)
foreach(folder IN LISTS folders)
  file(GLOB left "${folder}/*")
  if(IS_DIRECTORY "${folder}" AND NOT left)
    file(REMOVE_RECURSE "${folder}")
  endif()
endforeach()
list(LENGTH files listed)
message(STATUS "Removed ${removed} of the ${listed} files in ${MANIFEST}")
