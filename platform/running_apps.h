#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The running-application registry: programs with windows, found by bundle identifier.
namespace platform {

class RunningApplication {
 public:
  RunningApplication(pid_t pid, std::string name, std::vector<unsigned long> windows)
      : pid_(pid), name_(std::move(name)), windows_(std::move(windows)) {}

  pid_t pid() const { return pid_; }
  const std::string& name() const { return name_; }
  const std::vector<unsigned long>& windows() const { return windows_; }

  // Brings the application to the front; allWindows raises every window it has.
  bool activate(bool allWindows) const;

 private:
  pid_t pid_;
  std::string name_;
  std::vector<unsigned long> windows_;
};

// The running applications with bundleId, in the registry's order. Where the
// identifier names a terminal program, a terminal that is an ancestor of process
// `near` comes first. Empty where the platform has no registry (no X11).
std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(
    const std::string& bundleId, pid_t near);

}  // namespace platform
