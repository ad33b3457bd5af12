#include "main/terminal.h"

namespace vostrel {

std::string_view terminalBundleIdentifier(const char* termProgram) {
  if (termProgram != nullptr && std::string_view(termProgram) == "iTerm.app") return kITermBundle;
  return kTerminalBundle;
}

}  // namespace vostrel
