# How the test and benchmark executables are declared: the programs each one uses, and
# for a gtest executable its labels, environment and time limit.
#
#   vostrel_programs(TARGET NAME...)
#     compiles into TARGET the table that support::program() reads (tests/support/
#     programs.h). A NAME is a built target, found by its name ("vostrel"), or
#     KEY=PATH for a file of the source tree ("desktop-launcher=${dir}/launcher.sh").
#     The targets become dependencies of TARGET.
#
#   vostrel_gtest(NAME SOURCES file... [LIBS lib...] [PROGRAMS name...]
#                 [LABELS label...] [ENVIRONMENT VAR=value...] [TIMEOUT seconds]
#                 [DEPENDS target...] [SERIAL] [PER_SUITE])
#     a gtest executable whose tests ctest finds when it runs (so a test list is never
#     stale), each with the labels, environment and time limit given; SERIAL: each of
#     them runs while no other test does. PER_SUITE: ctest runs each gtest test suite
#     as one test, its tests in one process, so that they can share what the suite
#     starts once (a desktop); the time limit is the suite's.
if(VOSTREL_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(vostrel_programs target)
  set(entries "")
  set(built "")
  foreach(program IN LISTS ARGN)
    if(program MATCHES "^([^=]+)=(.+)$")
      set(name ${CMAKE_MATCH_1})
      set(path ${CMAKE_MATCH_2})
    else()
      set(name ${program})
      set(path "$<TARGET_FILE:${program}>")
      list(APPEND built ${program})
    endif()
    string(APPEND entries "    {\"${name}\", \"${path}\"},\n")
  endforeach()
  set(table ${CMAKE_CURRENT_BINARY_DIR}/${target}-programs.cpp)
  file(GENERATE OUTPUT ${table} CONTENT
"// Made by the build (vostrel_programs): the programs ${target} uses.
#include \"tests/support/programs.h\"

namespace support {
const ProgramEntry kPrograms[] = {
${entries}    {nullptr, nullptr},
};
}  // namespace support
")
  target_sources(${target} PRIVATE ${table})
  target_link_libraries(${target} PRIVATE vostrel-test-support)
  if(built)
    add_dependencies(${target} ${built})
  endif()
endfunction()

function(vostrel_gtest name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "SERIAL;PER_SUITE" "TIMEOUT"
                        "SOURCES;LIBS;PROGRAMS;LABELS;ENVIRONMENT;DEPENDS")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gtest)
  vostrel_programs(${name} ${arg_PROGRAMS})
  if(arg_DEPENDS)
    add_dependencies(${name} ${arg_DEPENDS})
  endif()
  if(arg_PER_SUITE)
    # Listed when ctest runs, as gtest_discover_tests does: one test per suite.
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}-suites.cmake)
    file(GENERATE OUTPUT ${script} CONTENT
"set(exe [==[$<TARGET_FILE:${name}>]==])
if(NOT EXISTS \"\${exe}\")
  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)
  return()
endif()
execute_process(COMMAND \"\${exe}\" --gtest_list_tests
  OUTPUT_VARIABLE listing RESULT_VARIABLE listed TIMEOUT 60)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR \"${name} --gtest_list_tests failed: \${listed}\")
endif()
string(REPLACE \"\\n\" \";\" lines \"\${listing}\")
foreach(line IN LISTS lines)
  if(line MATCHES \"^([^ #][^ ]*)\\\\.\")
    set(suite \"\${CMAKE_MATCH_1}\")
    add_test(\"\${suite}\" \"\${exe}\" \"--gtest_filter=\${suite}.*\")
    set_tests_properties(\"\${suite}\" PROPERTIES
      LABELS [==[${arg_LABELS}]==] ENVIRONMENT [==[${arg_ENVIRONMENT}]==] TIMEOUT ${arg_TIMEOUT}
      RUN_SERIAL ${arg_SERIAL} WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==])
  endif()
endforeach()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
    return()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS)
  # A list given to gtest_discover_tests' PROPERTIES comes apart on its way into the
  # discovered tests, so a script that ctest runs after discovery sets them.
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}-properties.cmake)
  file(WRITE ${script}
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES\n"
    "    LABELS \"${arg_LABELS}\" ENVIRONMENT \"${arg_ENVIRONMENT}\" TIMEOUT ${arg_TIMEOUT}\n"
    "    RUN_SERIAL ${arg_SERIAL})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
