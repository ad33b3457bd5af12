#include "launcher/parent.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "main/TarnwickMenu.h"
#include "main/terminal.h"
#include "platform/running_apps.h"
#include "platform/testing.h"
#include "tests/unit/support.h"

namespace {

using testsupport::StandIn;
using testsupport::StandInOptions;
using testsupport::TempDir;

TEST(Parent, SignalsReachTheLiveParentThroughItsDescriptor) {
  StandIn standin({.ignoreTerm = true});
  vostrel::launcher::ParentProcess parent(standin.pid());
  EXPECT_EQ(parent.probe(), 0);
  EXPECT_EQ(parent.relaunch(), 0);
  ASSERT_EQ(standin.logOnce(2).size(), 2u);
  EXPECT_EQ(parent.terminate(), 0);
  ASSERT_EQ(standin.logOnce(3).size(), 3u);
  EXPECT_EQ(standin.received(), (std::vector<std::string>{"USR1", "TERM"}));
  EXPECT_EQ(SIGUSR1, 10);  // the platform's own number, not another system's
}

TEST(Parent, OnceReapedItIsGoneForGoodWhateverReusesItsNumber) {
  StandIn standin;
  vostrel::launcher::ParentProcess parent(standin.pid());
  ASSERT_EQ(parent.probe(), 0);
  standin.endAndReap();
  // The descriptor names that one process: no later holder of the number counts.
  EXPECT_NE(parent.probe(), 0);
  EXPECT_NE(parent.terminate(), 0);
  EXPECT_NE(parent.relaunch(), 0);
}

TEST(Parent, ANumberWithNoProcessNeverComesAlive) {
  // Find a free number, then make sure a process started afterwards is not taken
  // for it even if it were given that number.
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  vostrel::launcher::ParentProcess parent(child);
  EXPECT_NE(parent.probe(), 0);
  EXPECT_NE(parent.terminate(), 0);
}

// A parent that has ended is gone before its own parent reaps it: a zombie took the
// probe (and the other signals) for as long as it was left unreaped, and Vostrel stayed.
TEST(Parent, OnceEndedItIsGoneAlreadyAsAZombie) {
  StandIn standin;
  vostrel::launcher::ParentProcess parent(standin.pid());
  ASSERT_EQ(parent.probe(), 0);
  kill(standin.pid(), SIGKILL);  // ended; this test, its parent, does not reap it yet
  ASSERT_TRUE(vostrel::platform::testing::runUntil(
      [&] { return testsupport::processState(standin.pid()) == 'Z'; }));
  EXPECT_NE(parent.probe(), 0);
  EXPECT_NE(parent.relaunch(), 0);
  EXPECT_NE(parent.terminate(), 0);
  EXPECT_FALSE(parent.stopped());
}

// Only "no such process" means gone: with no descriptor to be had, a live parent was
// taken for gone and Vostrel ended at its first tick.
TEST(Parent, WithoutADescriptorTheNumberIsProbedAndSignalledInstead) {
  StandIn standin({.ignoreTerm = true});
  std::unique_ptr<vostrel::launcher::ParentProcess> parent;
  {
    testsupport::NoFreeDescriptors limit;  // EMFILE
    parent = std::make_unique<vostrel::launcher::ParentProcess>(standin.pid());
  }
  EXPECT_EQ(parent->descriptor(), -1);
  EXPECT_EQ(parent->probe(), 0);
  EXPECT_EQ(parent->relaunch(), 0);
  ASSERT_TRUE(vostrel::platform::testing::runUntil([&] { return !standin.received().empty(); }));
  EXPECT_EQ(standin.received(), std::vector<std::string>{"USR1"});

  // A thread's id: kill() takes it, a process descriptor is refused.
  std::atomic<pid_t> threadId{0};
  std::atomic<bool> done{false};
  std::thread thread([&] {
    threadId = gettid();
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  while (threadId == 0) std::this_thread::yield();
  vostrel::launcher::ParentProcess ofThread(threadId);
  EXPECT_EQ(ofThread.descriptor(), -1);
  EXPECT_EQ(ofThread.probe(), 0);
  done = true;
  thread.join();
}

// Quit on a parent stopped at its terminal (Ctrl-Z) left the SIGTERM pending until
// someone resumed it; it comes with SIGCONT, through the same descriptor.
TEST(Parent, QuitEndsAStoppedParent) {
  TempDir dir;
  const auto launcher = dir.write("launcher.sh", "exit 0\n");
  StandIn standin;
  kill(standin.pid(), SIGSTOP);
  ASSERT_TRUE(vostrel::platform::testing::runUntil(
      [&] { return testsupport::processState(standin.pid()) == 'T'; }));
  vostrel::TarnwickMenu menu(launcher, standin.pid(), "runtime");
  ASSERT_TRUE(vostrel::platform::testing::runUntil([&] { return !menu.isBusy(); }));

  menu.quit();
  EXPECT_TRUE(standin.waitExit()) << "the stopped parent never acted on the quit";
  EXPECT_EQ(standin.received(), std::vector<std::string>{"TERM"});
}

// Quit sends SIGTERM, and SIGCONT only to a parent that is stopped, as a shell does: a
// running parent was sent SIGCONT after every Quit. A later SIGTSTP marks the end: had a
// SIGCONT been sent before it, it would be delivered first (it is the lower number).
TEST(Parent, QuitContinuesOnlyAParentThatIsStopped) {
  struct Case {
    const char* what;
    bool stop;
    std::vector<std::string> received;
  };
  const std::vector<Case> cases = {
      {"running", false, {"TERM", "TSTP"}},
      {"stopped", true, {"TERM", "CONT", "TSTP"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StandIn standin(StandInOptions{.ignoreTerm = true, .catchTerminalKeys = true});
    vostrel::launcher::ParentProcess parent(standin.pid());
    if (c.stop) {
      kill(standin.pid(), SIGSTOP);
      ASSERT_TRUE(vostrel::platform::testing::runUntil(
          [&] { return testsupport::processState(standin.pid()) == 'T'; }));
    }
    EXPECT_EQ(parent.stopped(), c.stop);
    EXPECT_EQ(parent.terminate(), 0);
    // A stopped parent has been resumed: it runs on, and has taken the SIGTERM.
    ASSERT_TRUE(vostrel::platform::testing::runUntil(
        [&] { return !standin.received().empty(); }));
    kill(standin.pid(), SIGTSTP);
    ASSERT_TRUE(vostrel::platform::testing::runUntil(
        [&] { return standin.received().size() >= c.received.size(); }));
    EXPECT_EQ(standin.received(), c.received);
    EXPECT_FALSE(parent.stopped());
  }
}

// In a pid namespace of its own, so that a number can be handed on at will: "Tarnwick"
// starts "Vostrel" and ends before Vostrel has opened its descriptor, and its number
// goes to an unrelated process first. Returns what Vostrel found (see kAdopted...).
constexpr int kAdoptedTheStranger = 1;
constexpr int kNumberNotReused = 2;
constexpr int kNoNamespace = 77;

int handNumberOnBeforeTheDescriptorOpens() {
  int ready[2], go[2];
  if (pipe(ready) != 0 || pipe(go) != 0) return 100;
  const pid_t tarnwick = fork();
  if (tarnwick == 0) {
    const pid_t vostrel = fork();
    if (vostrel == 0) {
      const pid_t ownParent = getppid();
      char c = 'r';
      if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(100);
      const vostrel::launcher::ParentProcess checked(ownParent, ownParent);
      const vostrel::launcher::ParentProcess byNumberAlone(ownParent);
      _exit((checked.probe() == 0 ? kAdoptedTheStranger : 0) |
            (byNumberAlone.probe() != 0 ? kNumberNotReused : 0));
    }
    for (;;) pause();
  }
  char c;
  if (read(ready[0], &c, 1) != 1) return 100;
  kill(tarnwick, SIGKILL);
  waitpid(tarnwick, nullptr, 0);
  // The next process made in this namespace gets Tarnwick's number.
  const int last = open("/proc/sys/kernel/ns_last_pid", O_WRONLY);
  char previous[16];
  int n = 0;
  for (pid_t rest = tarnwick - 1; rest > 0; rest /= 10) previous[n++] = '0' + rest % 10;
  char text[16];
  for (int i = 0; i < n; ++i) text[i] = previous[n - 1 - i];
  if (last < 0 || write(last, text, n) != n) return kNoNamespace;
  close(last);
  const pid_t stranger = fork();
  if (stranger == 0) {
    for (;;) pause();
  }
  if (write(go[1], &c, 1) != 1) return 100;
  // The stranger waits for ever: the first to end is Vostrel, handed to us with Tarnwick's end.
  int status = 0;
  waitpid(-1, &status, 0);
  kill(stranger, SIGKILL);
  if (!WIFEXITED(status)) return 102;
  return stranger == tarnwick ? WEXITSTATUS(status) : kNumberNotReused;
}

TEST(Parent, OwnParentThatEndedBeforeTheDescriptorOpenedIsGoneWhoeverTookItsNumber) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a pid namespace";
  const pid_t outer = fork();
  if (outer == 0) {
    if (unshare(CLONE_NEWPID) != 0) _exit(kNoNamespace);
    const pid_t init = fork();  // pid 1 of the new namespace
    if (init == 0) _exit(handNumberOnBeforeTheDescriptorOpens());
    int status = 0;
    waitpid(init, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 101);
  }
  int status = 0;
  ASSERT_EQ(waitpid(outer, &status, 0), outer);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no pid namespace to be had";
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << (WEXITSTATUS(status) & kAdoptedTheStranger ? "the stranger was taken for the parent; "
                                                    : "")
      << (WEXITSTATUS(status) & kNumberNotReused ? "the number was not reused" : "");
}

TEST(Terminal, OnlyExactlyITermAppChoosesITerm) {
  struct Case {
    const char* value;
    std::string_view bundle;
  };
  const std::vector<Case> cases = {
      {nullptr, vostrel::platform::kTerminalBundle},
      {"", vostrel::platform::kTerminalBundle},
      {"iTerm.app", vostrel::platform::kITermBundle},
      {"iterm.app", vostrel::platform::kTerminalBundle},
      {"ITERM.APP", vostrel::platform::kTerminalBundle},
      {"iTerm.app ", vostrel::platform::kTerminalBundle},
      {"iTerm", vostrel::platform::kTerminalBundle},
      {"Apple_Terminal", vostrel::platform::kTerminalBundle},
      {"tmux", vostrel::platform::kTerminalBundle},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vostrel::terminalBundleIdentifier(c.value), c.bundle)
        << (c.value ? c.value : "(missing)");
  }
  EXPECT_EQ(vostrel::platform::kTerminalBundle, "com.apple.Terminal");
  EXPECT_EQ(vostrel::platform::kITermBundle, "com.googlecode.iterm2");
}

}  // namespace
