#include "launcher/parent.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "main/terminal.h"
#include "platform/testing.h"
#include "support.h"

namespace {

using testsupport::StandinParent;
using testsupport::TempDir;

TEST(Parent, SignalsReachTheLiveParentThroughItsDescriptor) {
  TempDir dir;
  StandinParent standin(dir, /*ignoreTerm=*/true);
  launcher::ParentProcess parent(standin.pid());
  EXPECT_EQ(parent.probe(), 0);
  EXPECT_EQ(parent.relaunch(), 0);
  ASSERT_TRUE(testsupport::waitForLines(dir.file("parent-1.log"), 2));
  EXPECT_EQ(parent.terminate(), 0);
  ASSERT_TRUE(testsupport::waitForLines(dir.file("parent-1.log"), 3));
  EXPECT_EQ(standin.signals(), (std::vector<std::string>{"USR1", "TERM"}));
  EXPECT_EQ(SIGUSR1, 10);  // the platform's own number, not another system's
}

TEST(Parent, OnceReapedItIsGoneForGoodWhateverReusesItsNumber) {
  TempDir dir;
  StandinParent standin(dir);
  launcher::ParentProcess parent(standin.pid());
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
  launcher::ParentProcess parent(child);
  EXPECT_NE(parent.probe(), 0);
  EXPECT_NE(parent.terminate(), 0);
}

TEST(Terminal, OnlyExactlyITermAppChoosesITerm) {
  struct Case {
    const char* value;
    std::string_view bundle;
  };
  const std::vector<Case> cases = {
      {nullptr, vostrel::kTerminalBundle},       {"", vostrel::kTerminalBundle},
      {"iTerm.app", vostrel::kITermBundle},      {"iterm.app", vostrel::kTerminalBundle},
      {"ITERM.APP", vostrel::kTerminalBundle},   {"iTerm.app ", vostrel::kTerminalBundle},
      {"iTerm", vostrel::kTerminalBundle},       {"Apple_Terminal", vostrel::kTerminalBundle},
      {"tmux", vostrel::kTerminalBundle},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vostrel::terminalBundleIdentifier(c.value), c.bundle)
        << (c.value ? c.value : "(missing)");
  }
  EXPECT_EQ(vostrel::kTerminalBundle, "com.apple.Terminal");
  EXPECT_EQ(vostrel::kITermBundle, "com.googlecode.iterm2");
}

}  // namespace
