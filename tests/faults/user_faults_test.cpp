// Faults that only an unprivileged Vostrel meets, with a parent or a launcher script
// that belongs to root: the parent exists but may not be signalled, or the script may
// not be read. The test runs as root and starts Vostrel, or a controller, as nobody.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/faults/faults.h"

namespace faults {
namespace {

class AsUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!canSwitchUser()) GTEST_SKIP() << "needs root to run Vostrel as " << kUnprivileged;
    openToAll(dir);
  }
  std::string script(const std::string& name, const std::string& body, mode_t mode = 0644) {
    const auto path = dir / name;
    support::writeFile(path, body);
    chmod(path.c_str(), mode);
    return path.string();
  }
  std::vector<std::string> report(const Finished& run) {
    std::vector<std::string> lines;
    std::istringstream text(run.out);
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

  TempDir dir{"as-user"};
};

TEST_F(AsUser, ParentThatMayNotBeSignalledCountsAsGoneAndVostrelEnds) {
  StandIn parent;  // root's
  ASSERT_TRUE(parent.ready());
  const auto launcher = script("launcher.sh", "echo 2.3.0\n");

  // The first tick's probe is refused, and Vostrel ends on its own with status 0.
  const Finished vostrel = run(
      {program("vostrel"), launcher, std::to_string(parent.pid()), "runtime"}, dir, kUnprivileged);
  ASSERT_TRUE(vostrel.status) << "vostrel outlived a parent it may not signal";
  EXPECT_EQ(support::describeStatus(*vostrel.status), "exit 0");
  EXPECT_EQ(vostrel.out, "");
  EXPECT_EQ(vostrel.err, "");
  EXPECT_EQ(parent.log(), std::vector<std::string>{"ready"});
}

TEST_F(AsUser, RelaunchSignalThatIsRefusedAsksToReopen) {
  StandIn parent;  // root's
  ASSERT_TRUE(parent.ready());
  const auto launcher = script("launcher.sh",
                               "case \"$1\" in\n"
                               "  --check-update) echo 2.3.0;;\n"
                               "  --update) read answer; echo \"installed ($answer)\";;\n"
                               "esac\n");

  const Finished controller = run({program("fault-controller"), launcher,
                                   std::to_string(parent.pid()), "settle", "install", "tick"},
                                  dir, kUnprivileged);
  ASSERT_TRUE(exitedNormally(controller.status)) << controller.err;
  EXPECT_EQ(report(controller),
            (std::vector<std::string>{
                "alert\tInstall Tarnwick update?\tInstall the latest signed beta and keep your "
                "chats and settings.",
                "alert\tReopen Tarnwick to finish updating\tinstalled (y)",
                "terminate",
                "available\t",
                "busy\t0",
            }));
  EXPECT_EQ(parent.log(), std::vector<std::string>{"ready"});
}

TEST_F(AsUser, UnreadableLauncherIsTheShellsOwnFailure) {
  StandIn parent({.user = kUnprivileged});
  ASSERT_TRUE(parent.ready());
  const auto launcher = script("launcher.sh", "echo 2.3.0\n", 0600);

  // The silent check at start-up fails unseen; the one chosen from the menu shows why.
  const Finished controller = run({program("fault-controller"), launcher,
                                   std::to_string(parent.pid()), "settle", "check", "tick"},
                                  dir, kUnprivileged);
  ASSERT_TRUE(exitedNormally(controller.status)) << controller.err;
  EXPECT_EQ(report(controller), (std::vector<std::string>{
                                    "alert\tTarnwick updates\t/bin/sh: 0: cannot open " + launcher +
                                        ": Permission denied",
                                    "available\t",
                                    "busy\t0",
                                }));
  EXPECT_EQ(parent.log(), std::vector<std::string>{"ready"});
}

}  // namespace
}  // namespace faults
