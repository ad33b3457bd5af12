#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/runner.h"

// What a test process, or the controller driver, reads about itself in /proc.
namespace faults {

// A number field of /proc/self/status ("Threads"; "VmSize", "VmRSS" in KiB); -1 if none.
inline long statusField(const std::string& name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  }
  return -1;
}

// Whether a run's thread is still there: it ends just after it has posted the result, so
// it may be when the result has arrived; a leaked one never goes.
inline bool runThreadAlive() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == launcher::kRunThreadName) return true;
  }
  return false;
}

}  // namespace faults
