#pragma once

#include <sys/resource.h>

// The process state Vostrel relies on, whatever the program that started it left behind.
namespace vostrel::launcher {

// Call first thing in main, before any thread exists. Keys typed at Tarnwick's terminal
// (SIGINT, SIGQUIT, SIGTSTP) and the terminal's job-control stops (SIGTTIN, SIGTTOU)
// are ignored, as are broken pipes; SIGCHLD is at its default, so every run's shell is
// reaped by its runner and not by the kernel; no signal is blocked. SIGTERM and SIGHUP,
// unless inherited as ignored, still end Vostrel, but first hand the runs in flight
// to a drainer (see handOffRuns). The soft core-file limit drops to 0: Vostrel shares
// the user's working directory and must never leave a core file there.
void setUpProcess();

// The core-file limit Vostrel was started with; each run's shell gets it back.
const rlimit& inheritedCoreLimit();

}  // namespace vostrel::launcher
