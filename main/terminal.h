#pragma once

#include <string_view>

namespace vostrel {

// Which terminal application to bring to the front, from TERM_PROGRAM (null when the
// variable is missing): platform::kITermBundle only for exactly "iTerm.app",
// platform::kTerminalBundle otherwise.
std::string_view terminalBundleIdentifier(const char* termProgram);

}  // namespace vostrel
