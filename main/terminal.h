#pragma once

#include <string_view>

namespace vostrel {

inline constexpr std::string_view kTerminalBundle = "com.apple.Terminal";
inline constexpr std::string_view kITermBundle = "com.googlecode.iterm2";

// Which terminal application to bring to the front, from TERM_PROGRAM (null when the
// variable is missing): iTerm2 only for exactly "iTerm.app", the Terminal otherwise.
std::string_view terminalBundleIdentifier(const char* termProgram);

}  // namespace vostrel
