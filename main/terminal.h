#pragma once

#include <string_view>

#include "platform/running_apps.h"

namespace vostrel {

using platform::kITermBundle;
using platform::kTerminalBundle;

// Which terminal application to bring to the front, from TERM_PROGRAM (null when the
// variable is missing): iTerm2 only for exactly "iTerm.app", the Terminal otherwise.
std::string_view terminalBundleIdentifier(const char* termProgram);

}  // namespace vostrel
