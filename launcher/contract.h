#pragma once

#include <csignal>
#include <string_view>

// What Vostrel says to the launcher script and to the parent process.
namespace vostrel::launcher {

inline constexpr std::string_view kShell = "/bin/sh";
inline constexpr std::string_view kCheckUpdateFlag = "--check-update";
inline constexpr std::string_view kUpdateFlag = "--update";
// The answer to the script's confirmation prompt during an update.
inline constexpr std::string_view kConfirmation = "y\n";

// Signals to the parent: 0 only probes; the platform's own numbers for the others.
inline constexpr int kProbeSignal = 0;
inline constexpr int kQuitSignal = SIGTERM;
inline constexpr int kRelaunchSignal = SIGUSR1;
// Follows kQuitSignal to a parent that is stopped, so that it gets to act on it.
inline constexpr int kContinueSignal = SIGCONT;

}  // namespace vostrel::launcher
