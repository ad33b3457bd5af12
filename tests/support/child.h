#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/wait.h"

// Child processes of a test. Every child gets its own process group and dies with the
// test process, so a crashed or timed-out test leaves nothing running behind it.
namespace support {

using Environment = std::map<std::string, std::string>;

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0] is looked up in PATH when it has no '/'
  Environment env;                // the whole environment of the child
  std::filesystem::path stdinPath = "/dev/null";
  std::filesystem::path stdoutPath = "/dev/null";
  std::filesystem::path stderrPath = "/dev/null";
  std::vector<std::pair<int, int>> passFds;  // {fd in the child, fd in this process}
};

class Child {
 public:
  Child() = default;
  explicit Child(const SpawnOptions& options);
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  bool exited() const { return status_.has_value(); }
  std::optional<int> status() const { return status_; }

  // The raw wait status once the child has ended and been reaped, waiting at most
  // deadline for it; nullopt while it still runs. Whatever the child left in its group
  // is killed then.
  std::optional<int> waitExit(Deadline deadline = kDeadline);
  // Reaps without waiting: true once it has ended.
  bool poll();
  void signal(int signo) const;
  // SIGTERM to the whole group, SIGKILL if it lingers, then reaped.
  void stop();
  // SIGKILL to the whole group at once, then reaped.
  void kill();

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> status_;
};

// A child that does nothing until it is ended: a process that stands for another one.
Child idleChild();

// Makes SIGINT, SIGTERM and SIGHUP kill the groups of every child still running before
// this process ends by them, for a program (a benchmark) that is stopped from outside:
// the death signal reaches a child only, not what it started.
void endChildrenOnSignals();

// Text of a wait status for failure messages: "exit 0", "signal 6 (core)".
std::string describeStatus(int status);
// Whether the wait status is an exit (not a signal, no core dump).
bool exitedNormally(const std::optional<int>& status);

// Runs a short-lived tool to its end and returns its standard output; nullopt if it
// fails or outlives the deadline.
std::optional<std::string> runTool(const std::vector<std::string>& argv, const Environment& env,
                                   Deadline deadline = kDeadline);

// Reads one line that a child writes to a pipe (-displayfd, --print-address).
std::optional<std::string> readLine(int fd, Deadline deadline = kDeadline);

// A pipe whose ends close on exec; a child gets the write end as a descriptor it is told.
struct Pipe {
  int read = -1, write = -1;
  Pipe();
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void closeWrite();
};

// The environment a child starts from: PATH and a locale only, so nothing of the
// developer's own desktop leaks in.
Environment baseEnvironment();

// Whether a program of that name is installed in the usual places.
bool installed(const std::string& program);

}  // namespace support
