#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/desktop/processes.h"

// What the fault tests share: the stand-in parent, the built programs and a way to run
// them, the first two of them also as an unprivileged user.
namespace faults {

using desktop::Child;
using desktop::Environment;
using desktop::TempDir;

inline constexpr const char* kUnprivileged = "nobody";

// The stand-in parent, started for real: logs "ready", then "TERM" or "USR1" per signal.
class StandIn {
 public:
  // As root unless user names another account.
  explicit StandIn(const std::string& user = {});
  bool ready() const;
  pid_t pid() const { return child_.pid(); }
  std::vector<std::string> log() const;
  Child& process() { return child_; }

 private:
  TempDir dir_{"parent"};
  Child child_;
};

// A program's run to its end: its wait status and what it wrote.
struct Finished {
  std::optional<int> status;  // nullopt: still running at the deadline (then stopped)
  std::string out, err;
};

// The environment vostrel and the controller driver run in without a display.
Environment offscreenEnvironment(const TempDir& dir);

// Starts argv (argv[0] a path), as user when one is named, with stdout and stderr into
// files of dir.
Child start(const std::vector<std::string>& argv, const TempDir& dir, const std::string& user = {},
            const Environment& env = {});
// Runs argv to its end.
Finished run(const std::vector<std::string>& argv, const TempDir& dir, const std::string& user = {},
             const Environment& env = {});

// Whether the wait status is an exit (not a signal, no core dump).
bool exitedNormally(const std::optional<int>& status);

// Whether the test runs as root and so can switch to kUnprivileged.
bool canSwitchUser();

// Lets an unprivileged user reach the files of dir.
void openToAll(const TempDir& dir);

}  // namespace faults
