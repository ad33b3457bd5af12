#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vostrel::launcher {

// The name of the thread that reads a run's output, one per run; it ends soon after the
// result is posted.
inline constexpr const char* kRunThreadName = "vostrel-run";

// Receives a run's result once: ok only for exit status 0; output is the decoded,
// trimmed combined output, or a description of why the shell could not be started.
using Completion = std::function<void(bool ok, std::string output)>;

// Runs "/bin/sh LAUNCHER FLAG" with the environment and working directory inherited,
// standard output and standard error into one pipe and standard input from a second
// pipe, which receives "y\n" when confirm is true and is then closed. The shell runs
// in a session of its own, away from Tarnwick's terminal. The result goes to done on
// the main thread once the child has exited and its output has reached end of file.
// When the shell cannot be started (no process, no thread to read its output), or the
// launcher is not a regular file (a directory would run as an empty script, a FIFO
// would block the shell, a device would feed it), done runs at once, on the calling
// thread, with ok false. A launcher that does not exist is left to the shell, which
// says so. Output too large for the memory there is gives ok false with a short
// message. No exception leaves run.
void run(const std::string& launcher, std::string_view flag, bool confirm, Completion done);

// Hands the output of every run still outstanding to a drainer process of its own
// (its own session, nothing of Vostrel's but those pipes), so that the scripts run to
// their end, their output still read, once Vostrel has gone. For the ways Vostrel ends:
// it returns at once and is async-signal-safe. The runs are not completed afterwards.
void handOffRuns() noexcept;

// The script argument as the shell will see it: a relative path that begins with '-'
// or '+' gets "./" in front, so the shell reads it as a path and never as an option.
std::string scriptArgument(const std::string& launcher);

namespace testing {
// Runs this program instead of "/bin/sh" (empty: back to it). For tests only.
void setShell(const std::string& path);
}  // namespace testing

}  // namespace vostrel::launcher
