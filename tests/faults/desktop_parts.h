#pragma once

#include <signal.h>

#include <optional>
#include <string>

#include "tests/support/proc.h"
#include "tests/support/wait.h"

// Parts of the private desktop that the desktop fault tests stop, crash or look at.
namespace desktop {

// A program this test process started itself (a part of its private desktop), found by
// its name.
inline std::optional<pid_t> ownChild(const std::string& name) {
  return support::proc::childNamed(0, name);
}

// Ends a part of the desktop as a crash would, and waits until it is gone.
inline bool crash(const std::string& name) {
  const auto pid = ownChild(name);
  if (!pid) return false;
  kill(*pid, SIGKILL);
  return support::eventually([&] { return support::proc::state(*pid) == 'Z'; });
}

}  // namespace desktop
