#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The running-application registry: programs with windows, found by bundle identifier.
namespace vostrel::platform {

// The terminal applications the registry knows. "com.apple.Terminal" stands for the
// terminal Tarnwick runs in, whatever program that is; "com.googlecode.iterm2" for
// iTerm2's windows only.
inline constexpr std::string_view kTerminalBundle = "com.apple.Terminal";
inline constexpr std::string_view kITermBundle = "com.googlecode.iterm2";

class RunningApplication {
 public:
  struct Impl;

  ~RunningApplication();
  RunningApplication(RunningApplication&&) noexcept;
  RunningApplication& operator=(RunningApplication&&) noexcept;

  // Asks for the application to come to the front; allWindows raises every window it
  // has. Returns at once; done, if given, is called later on the main thread with whether
  // it came. A newer activation supersedes one still on its way (whose done is then
  // never called).
  void activate(bool allWindows, std::function<void(bool)> done = nullptr) const;

 private:
  explicit RunningApplication(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Asks for the running applications with bundleId; done gets them later, on the main
// thread, in the registry's order, however slowly the platform answers (the main thread
// never waits for it). For the terminal identifiers, the programs whose windows host
// process `near` (an ancestor of it owns them) come first, nearest first, whatever
// program they are; a terminal known only by its kind of program is listed only where no
// window hosts `near` at all. Empty where the platform has no registry. A newer call
// supersedes one still asking, whose done is then never called.
void runningApplicationsWithBundleIdentifier(
    const std::string& bundleId, pid_t near,
    std::function<void(std::vector<RunningApplication>)> done);

}  // namespace vostrel::platform
