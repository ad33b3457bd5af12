// Vostrel lives exactly as long as its parent: it follows the parent's end, and
// "Quit Tarnwick" asks the parent to end rather than ending vostrel itself.
#include <signal.h>

#include "tests/session/desktop_test.h"

namespace desktop {
namespace {

class Lifecycle : public DesktopTest {
 protected:
  // Waits for the start-up check to have answered: quit is refused until then.
  void waitIdle(const Vostrel& vostrel, const ItemView& item) {
    menuWhen(
        item,
        [&](const auto& m) { return !vostrel.launcherCalls().empty() && enabledIn(m, kCheck); },
        "show the start-up check done");
  }

  void expectEndsQuietly(Vostrel& vostrel) {
    auto status = vostrel.process().waitExit();
    ASSERT_TRUE(status) << "vostrel outlived its parent";
    EXPECT_EQ(describeStatus(*status), "exit 0");
    EXPECT_SILENT(vostrel);
  }
};

TEST_F(Lifecycle, EndsWithStatusZeroOnceTheParentHasEnded) {
  Running run(session());
  ASSERT_EQ(run.failure(), "");
  waitIdle(run.vostrel, *run.item);

  run.parent.process().signal(SIGKILL);
  ASSERT_TRUE(run.parent.process().waitExit());
  expectEndsQuietly(run.vostrel);
}

TEST_F(Lifecycle, QuitSendsTheParentOneTermAndVostrelFollowsIt) {
  Running run(session());
  ASSERT_EQ(run.failure(), "");
  waitIdle(run.vostrel, *run.item);

  ASSERT_TRUE(run.item->click(kQuit, /*waitForReply=*/true));
  ASSERT_TRUE(run.parent.process().waitExit()) << "the parent was not asked to end";
  EXPECT_EQ(run.parent.log(), (std::vector<std::string>{"ready", "TERM"}));
  expectEndsQuietly(run.vostrel);
}

TEST_F(Lifecycle, QuitDuringACheckSendsNothingAndIsNotRemembered) {
  Running run(session(), {.gate = true});
  ASSERT_EQ(run.failure(), "");

  // The start-up check waits at the gate while Quit is chosen; the click has been
  // handled before the check is let go.
  ASSERT_TRUE(eventually([&] { return run.vostrel.launcherCalls().size() == 1; }));
  ASSERT_TRUE(run.item->click(kQuit, /*waitForReply=*/true));
  ASSERT_TRUE(run.vostrel.release());
  waitIdle(run.vostrel, *run.item);
  EXPECT_EQ(run.parent.log(), std::vector<std::string>{"ready"});
  EXPECT_FALSE(run.vostrel.process().poll()) << "vostrel ended";

  ASSERT_TRUE(run.item->click(kQuit, /*waitForReply=*/true));
  ASSERT_TRUE(run.parent.process().waitExit()) << "the parent was not asked to end";
  EXPECT_EQ(run.parent.log(), (std::vector<std::string>{"ready", "TERM"}));
  expectEndsQuietly(run.vostrel);
}

}  // namespace
}  // namespace desktop
