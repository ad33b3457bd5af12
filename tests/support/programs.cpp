/*
 * Turns a declared name into a path: the environment is asked first, then the build's table, and a
 * name found in neither aborts the process.
 */
#include "tests/support/programs.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace support {

std::string program(const std::string& name) {
  std::string variable = "VOSTREL_TEST_PROGRAM_";
  for (char c : name) {
    variable += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // An empty variable counts as unset.
  if (const char* chosen = std::getenv(variable.c_str()); chosen && *chosen) return chosen;
  for (const ProgramEntry* entry = kPrograms; entry->name; ++entry) {
    if (name == entry->name) return entry->path;
  }
  std::fprintf(stderr, "no program \"%s\" declared for this executable (PROGRAMS in CMake)\n",
               name.c_str());
  std::abort();
}

}  // namespace support
