#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Child processes, files and waiting for the desktop tests. Every child gets its own
// process group and dies with the test process, so a crashed or timed-out test leaves
// no X server or bus behind.
namespace desktop {

using namespace std::chrono_literals;
using Deadline = std::chrono::milliseconds;

// Generous: the machine may be busy running the other tiers at the same time.
inline constexpr Deadline kDeadline = 30s;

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

  // The raw wait status once the child has ended and been reaped, waiting at most
  // deadline for it; nullopt while it still runs.
  std::optional<int> waitExit(Deadline deadline = kDeadline);
  // Reaps without waiting: true once it has ended.
  bool poll();
  void signal(int signo) const;
  // SIGTERM to the whole group, SIGKILL if it lingers, then reaped.
  void stop();

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> status_;
};

// Text of a wait status for failure messages: "exit 0", "signal 6 (core)".
std::string describeStatus(int status);

// Runs a short-lived tool to its end and returns its standard output; nullopt if it
// fails or outlives the deadline.
std::optional<std::string> runTool(const std::vector<std::string>& argv, const Environment& env,
                                   Deadline deadline = kDeadline);

// Reads one line that a child writes to the pipe, for -displayfd and --print-address.
std::optional<std::string> readLine(int fd, Deadline deadline = kDeadline);

// Polls condition until it holds or the deadline passes; returns its last value.
bool eventually(const std::function<bool()>& condition, Deadline deadline = kDeadline);

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& text);

// A fresh directory that is removed with everything in it at the end. All of a test
// process's directories live under one of its own, named by its process id.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "vostrel-desktop");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Removes what test processes that were killed (a timeout) left in the temporary
// directory; the directories of processes still running stay.
void removeStaleTempDirs();

// The environment a child starts from: PATH and a locale only, so nothing of the
// developer's own desktop leaks in.
Environment baseEnvironment();

}  // namespace desktop
