#pragma once

#include <signal.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <string>

#include "tests/desktop/processes.h"

// Parts of the private desktop that the desktop fault tests stop, crash or look at.
namespace desktop {

// A program this test process started itself (a part of its private desktop), found by
// its parent and name.
inline std::optional<pid_t> ownChild(const std::string& name) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = readFile(entry.path() / "stat");
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == getpid() && stat.substr(open + 1, close - open - 1) == name) {
      return static_cast<pid_t>(std::stol(pid));
    }
  }
  return std::nullopt;
}

// Ends a part of the desktop as a crash would, and waits until it is gone.
inline bool crash(const std::string& name) {
  const auto pid = ownChild(name);
  if (!pid) return false;
  kill(*pid, SIGKILL);
  return eventually([&] {
    return readFile("/proc/" + std::to_string(*pid) + "/stat").find(") Z ") != std::string::npos;
  });
}

}  // namespace desktop
