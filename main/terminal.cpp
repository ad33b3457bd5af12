/*
 * Picks the terminal's bundle identifier, testing for null first because a string_view cannot be
 * built from it.
 */
#include "main/terminal.h"

#include "platform/running_apps.h"

namespace vostrel {

std::string_view terminalBundleIdentifier(const char* termProgram) {
  if (termProgram != nullptr && std::string_view(termProgram) == "iTerm.app")
    return platform::kITermBundle;
  return platform::kTerminalBundle;
}

}  // namespace vostrel
