# Run by cpack once the install rules have filled its staging tree, before the package
# is made: lays Debian's layout over what they installed. Manual pages, and documents
# over 4 KiB, are compressed as Debian compresses them (gzip -9n: no name, no time);
# LICENSE gives way to the machine-readable copyright file, which holds the same text;
# a native package's changelog joins them. Programs lose the sections dh_strip removes.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/${CPACK_VOSTREL_DOCDIR}")

function(gzip_into source target)
  execute_process(COMMAND gzip -9n -c "${source}" OUTPUT_FILE "${target}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${source}: ${status}")
  endif()
  file(CHMOD "${target}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

function(gzip_in_place file)
  gzip_into("${file}" "${file}.gz")
  file(REMOVE "${file}")
endfunction()

file(GLOB programs "${root}/bin/*")
foreach(program IN LISTS programs)
  file(READ "${program}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  execute_process(COMMAND "${CPACK_VOSTREL_STRIP}" --remove-section=.comment
                          --remove-section=.note "${program}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "strip ${program}: ${status}")
  endif()
endforeach()

file(GLOB_RECURSE pages "${root}/${CPACK_VOSTREL_MANDIR}/*")
foreach(page IN LISTS pages)
  if(NOT page MATCHES "[.]gz$" AND NOT IS_SYMLINK "${page}")
    gzip_in_place("${page}")
  endif()
endforeach()

file(REMOVE "${doc}/LICENSE")
file(GLOB documents LIST_DIRECTORIES false "${doc}/*")
foreach(document IN LISTS documents)
  file(SIZE "${document}" size)
  if(size GREATER 4096 AND NOT document MATCHES "[.]gz$")
    gzip_in_place("${document}")
  endif()
endforeach()

file(COPY_FILE "${CPACK_VOSTREL_COPYRIGHT}" "${doc}/copyright")
file(CHMOD "${doc}/copyright" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
gzip_into("${CPACK_VOSTREL_CHANGELOG}" "${doc}/changelog.gz")
