#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

// The running-application registry: programs with windows, found by bundle identifier.
namespace platform {

// The terminal applications the registry knows. "com.apple.Terminal" stands for the
// terminal Tarnwick runs in, whatever program that is; "com.googlecode.iterm2" for
// iTerm2's windows only.
inline constexpr std::string_view kTerminalBundle = "com.apple.Terminal";
inline constexpr std::string_view kITermBundle = "com.googlecode.iterm2";

class RunningApplication {
 public:
  // mechanism: which of the platform's ways of reaching windows found these, in the
  // implementation's own numbering (0, the default, is X11's).
  RunningApplication(pid_t pid, std::string name, std::vector<unsigned long> windows,
                     int mechanism = 0)
      : pid_(pid), name_(std::move(name)), windows_(std::move(windows)), mechanism_(mechanism) {}

  pid_t pid() const { return pid_; }
  const std::string& name() const { return name_; }
  // As the mechanism names them: X11 windows, sway containers, ...
  const std::vector<unsigned long>& windows() const { return windows_; }
  int mechanism() const { return mechanism_; }

  // Brings the application to the front; allWindows raises every window it has.
  bool activate(bool allWindows) const;

 private:
  pid_t pid_;
  std::string name_;
  std::vector<unsigned long> windows_;
  int mechanism_;
};

// The running applications with bundleId, in the registry's order. For the terminal
// identifiers, the programs whose windows host process `near` (an ancestor of it owns
// them) come first, nearest first, whatever program they are; a terminal known only by
// its kind of program is listed only where no window hosts `near` at all. Empty where
// the platform has no registry.
std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(const std::string& bundleId,
                                                                        pid_t near);

}  // namespace platform
