#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace launcher {

// The name of the thread that reads a run's output; it ends soon after the result is posted.
inline constexpr const char* kRunThreadName = "vostrel-run";

// Receives a run's result once: ok only for exit status 0; output is the decoded,
// trimmed combined output, or a description of why the shell could not be started.
using Completion = std::function<void(bool ok, std::string output)>;

// Runs "/bin/sh LAUNCHER FLAG" with the environment and working directory inherited,
// standard output and standard error into one pipe and standard input from a second
// pipe, which receives "y\n" when confirm is true and is then closed. The result goes
// to done on the main thread once the child has exited and its output has reached end
// of file. When the shell cannot be started, or the launcher is a directory (which the
// shell would run as an empty script, successfully), done runs at once, on the calling
// thread, with ok false.
void run(const std::string& launcher, std::string_view flag, bool confirm, Completion done);

// The script argument as the shell will see it: a relative path that begins with '-'
// or '+' gets "./" in front, so the shell reads it as a path and never as an option.
std::string scriptArgument(const std::string& launcher);

namespace testing {
// Runs this program instead of "/bin/sh" (empty: back to it). For tests only.
void setShell(const std::string& path);
}  // namespace testing

}  // namespace launcher
