#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/standin.h"
#include "tests/support/wait.h"

// What the fault tests share: a way to run the built programs, also as an unprivileged
// user, with their output in files.
namespace faults {

using support::Child;
using support::Environment;
using support::exitedNormally;
using support::program;
using support::TempDir;

inline constexpr const char* kUnprivileged = "nobody";

using support::StandIn;
using support::StandInOptions;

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

// Whether the test runs as root and so can switch to kUnprivileged.
bool canSwitchUser();

// Lets an unprivileged user reach the files of dir.
void openToAll(const TempDir& dir);

}  // namespace faults
