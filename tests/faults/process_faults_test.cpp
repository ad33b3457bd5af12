// Vostrel started with a process state it cannot rely on (SIGCHLD ignored, every signal
// blocked, core files unlimited) or running into the limits of its user (no thread or
// process left to make, little address space): the built vostrel, or the controller
// driver, which starts as vostrel does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "tests/faults/faults.h"
#include "tests/support/proc.h"

namespace faults {
namespace {

using support::lines;

// "Max core file size" of a limits file.
std::string softCoreLimit(pid_t pid) {
  for (const auto& line : lines(support::readFile(support::proc::path(pid, "limits")))) {
    if (line.rfind("Max core file size", 0) != 0) continue;
    std::istringstream words(line.substr(std::string("Max core file size").size()));
    std::string soft;
    words >> soft;
    return soft;
  }
  return "?";
}

constexpr const char* kConfirm =
    "alert\tInstall Tarnwick update?\tInstall the latest signed beta and keep your chats and "
    "settings.";

const std::string kVersionLauncher =
    "case \"$1\" in\n"
    "  --check-update) echo 2.3.0;;\n"
    "  --update) read answer; echo \"installed ($answer)\";;\n"
    "esac\n";

// SIGCHLD inherited as ignored had the kernel reap every shell itself: waitpid failed
// and each run counted as failed, the found version shown as an error, the install as
// "Update failed" without SIGUSR1.
TEST(InheritedState, IgnoredChildSignalAndBlockedSignalsChangeNoRun) {
  TempDir dir("inherited");
  StandIn parent;
  ASSERT_TRUE(parent.ready());
  support::writeFile(dir / "launcher.sh", kVersionLauncher);

  const Finished controller = run(
      {program("fault-inherit"), "ignore-chld", "block-all", "--", program("fault-controller"),
       (dir / "launcher.sh").string(), std::to_string(parent.pid()), "settle", "check", "install"},
      dir);
  ASSERT_TRUE(exitedNormally(controller.status)) << controller.err;
  EXPECT_EQ(lines(controller.out), (std::vector<std::string>{
                                       "alert\tTarnwick updates\tTarnwick 2.3.0 is available.",
                                       kConfirm,
                                       "available\t",
                                       "busy\t0",
                                   }));
  EXPECT_TRUE(support::eventually([&] { return parent.log().size() == 2; }));
  EXPECT_EQ(parent.log(), (std::vector<std::string>{"ready", "USR1"}));
}

// Vostrel itself: whatever it inherited, it ignores the terminal's keys, stops and broken
// pipes and nothing else, blocks nothing and writes no core file; its launcher gets every
// signal at its default (but for the C library's own two, which posix_spawn leaves
// ignored), none blocked, the core-file limit Vostrel was started with and a session of
// its own with no terminal.
TEST(InheritedState, VostrelSetsItsOwnSignalsAndHandsTheInheritedOnesBackToItsRuns) {
  TempDir dir("inherited-vostrel");
  StandIn parent;
  ASSERT_TRUE(parent.ready());
  const auto seen = dir / "seen";
  support::writeFile(dir / "launcher.sh",
                     "{\n"
                     "  while read -r key value; do case $key in\n"
                     "    SigBlk:|SigIgn:) echo \"$key $value\";; esac\n"
                     "  done < /proc/$$/status\n"
                     "  echo \"core $(ulimit -c)\"\n"
                     "  read -r stat < /proc/$$/stat\n"
                     "  set -- ${stat##*) }\n"
                     "  [ \"$4\" = $$ ] && echo 'own session' || echo \"session $4 of $$\"\n"
                     "  echo \"terminal $5\"\n"
                     "} > '" +
                         seen.string() +
                         ".part'\n"
                         "mv '" +
                         seen.string() + ".part' '" + seen.string() +
                         "'\n"
                         "echo 2.3.0\n");

  Child vostrel = start(
      {program("fault-inherit"), "ignore-chld", "block-all", "core-unlimited", "--",
       program("vostrel"), (dir / "launcher.sh").string(), std::to_string(parent.pid()), "runtime"},
      dir);
  ASSERT_TRUE(support::eventually([&] { return std::filesystem::exists(seen); }))
      << "the start-up check never ran";
  // SIGINT, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU.
  EXPECT_EQ(support::proc::statusText(vostrel.pid(), "SigIgn"), "0000000000381006");
  EXPECT_EQ(support::proc::statusText(vostrel.pid(), "SigBlk"), "0000000000000000");
  EXPECT_EQ(softCoreLimit(vostrel.pid()), "0");
  EXPECT_EQ(lines(support::readFile(seen)),
            (std::vector<std::string>{
                "SigBlk: 0000000000000000",
                std::string("SigIgn: ") + support::proc::kSpawnedSigIgn,
                "core unlimited",
                "own session",
                "terminal 0",
            }));

  parent.process().signal(SIGKILL);
  ASSERT_TRUE(parent.process().waitExit());
  const auto status = vostrel.waitExit();
  ASSERT_TRUE(status) << "vostrel outlived its parent";
  EXPECT_EQ(support::describeStatus(*status), "exit 0");
  EXPECT_EQ(support::readFile(dir / "stdout") + support::readFile(dir / "stderr"), "");
}

// A user id no account has, so that only the driver counts against its limits; one per
// test process, as the tests may run in parallel.
std::string userOfItsOwn() { return "#" + std::to_string(52000 + getpid() % 8000); }

// std::thread throwing when no thread could be made (the user's process limit reached
// just after the fork) aborted Vostrel, with the shell never reaped.
TEST(Limits, NoThreadOrProcessToMakeFailsTheRunAndVostrelGoesOn) {
  if (!canSwitchUser()) GTEST_SKIP() << "needs root to run the controller as another user";
  TempDir dir("tasks");
  openToAll(dir);
  StandIn parent;
  ASSERT_TRUE(parent.ready());
  support::writeFile(dir / "launcher.sh", "echo 2.3.0\n");
  chmod((dir / "launcher.sh").c_str(), 0644);

  // One more task: the thread that reads the output, and then no process for the shell.
  // None at all: not even that thread.
  const Finished controller = run(
      {program("fault-controller"), (dir / "launcher.sh").string(), std::to_string(parent.pid()),
       "settle", "tasks:+1", "check", "tasks:+0", "check", "tasks:off", "check"},
      dir, userOfItsOwn());
  ASSERT_TRUE(exitedNormally(controller.status))
      << (controller.status ? support::describeStatus(*controller.status) : "still running") << "\n"
      << controller.out << controller.err;
  EXPECT_EQ(
      lines(controller.out),
      (std::vector<std::string>{
          "alert\tTarnwick updates\tCould not start /bin/sh: Resource temporarily unavailable",
          "alert\tTarnwick updates\tCould not start /bin/sh: no thread to read its output: "
          "Resource temporarily unavailable",
          "alert\tTarnwick updates\tTarnwick 2.3.0 is available.",
          "available\t2.3.0",
          "busy\t0",
      }));
}

// Output that cannot be kept whole, or decoded, in the address space there is: the run
// fails with a short message that says how the script ended, never an abort and never a
// cut output taken for the whole.
TEST(Limits, OutputThatDoesNotFitInMemoryIsAShortFailure) {
  struct Case {
    std::string name, loud, message;
  };
  const std::vector<Case> cases = {
      // Kept, but its replacement characters take three times the room.
      {"decoding", "head -c 104857600 /dev/zero | tr '\\0' '\\377'\nexit 1\n",
       "Not enough memory to keep the launcher's output; it exited with status 1."},
      {"keeping", "head -c 805306368 /dev/zero | tr '\\0' x\n",
       "Not enough memory to keep the launcher's output; it exited with status 0."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("memory");
    StandIn parent;
    ASSERT_TRUE(parent.ready());
    // Quiet at start-up and afterwards; loud only for the check under the limit.
    support::writeFile(dir / "launcher.sh",
                       "d=$(dirname \"$0\")\n"
                       "echo >> \"$d/calls\"\n"
                       "if [ \"$(wc -l < \"$d/calls\")\" -eq 2 ]; then\n" +
                           c.loud +
                           "fi\n"
                           "echo 2.3.0\n");
    const Finished controller =
        run({program("fault-controller"), (dir / "launcher.sh").string(),
             std::to_string(parent.pid()), "settle", "memory:+256", "check", "memory:off", "check"},
            dir);
    ASSERT_TRUE(exitedNormally(controller.status))
        << (controller.status ? support::describeStatus(*controller.status) : "still running");
    EXPECT_EQ(lines(controller.out), (std::vector<std::string>{
                                         "alert\tTarnwick updates\t" + c.message,
                                         "alert\tTarnwick updates\tTarnwick 2.3.0 is available.",
                                         "available\t2.3.0",
                                         "busy\t0",
                                     }));
  }
}

}  // namespace
}  // namespace faults
