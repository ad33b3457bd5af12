#pragma once

#include <string>

// The programs and files a test executable uses, by name: built targets ("vostrel",
// "standin-parent") and files of the source tree ("desktop-launcher"). The build
// declares them with the executable (cmake/TestHarness.cmake), which compiles in a
// table of their paths; this is the only way tests find them.
namespace support {

struct ProgramEntry {
  const char* name;
  const char* path;
};

// The table the build generates for each executable, ended by {nullptr, nullptr}.
extern const ProgramEntry kPrograms[];

// The path of the program of that name. VOSTREL_TEST_PROGRAM_<NAME> overrides it
// (upper case, '-' as '_': VOSTREL_TEST_PROGRAM_VOSTREL runs a packaged binary); a name
// the executable did not declare ends the process with a message that says so.
std::string program(const std::string& name);

}  // namespace support
