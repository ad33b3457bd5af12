// The controller installing an update, and its ticks: scheduled checks and the parent's end.
#include "tests/unit/controller_fixture.h"

namespace {

using namespace controllertest;

class Install : public Controller {
 protected:
  void SetUp() override {
    Controller::SetUp();
    // Set before start(), because the controller runs a check as it starts. Each test here thus
    // begins with 2.3.0 on offer and one launcher call logged.
    launcher.check("2.3.0");
    start();
    settle();
  }
};

TEST_F(Install, CancelRunsNothing) {
  // The index of the button the fixture presses in every alert: 1 is "Cancel", the default 0 is
  // "Install".
  answer = 1;
  entry(4).choose();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].messageText, "Install Tarnwick update?");
  EXPECT_EQ(alerts[0].informativeText,
            "Install the latest signed beta and keep your chats and settings.");
  EXPECT_EQ(alerts[0].buttons, (std::vector<std::string>{"Install", "Cancel"}));
  EXPECT_FALSE(menu->isBusy());
  EXPECT_EQ(launcher.calls().size(), 1u);
  EXPECT_EQ(menu->availableVersion(), "2.3.0");
}

TEST_F(Install, SuccessClearsTheOfferAndSignalsTheParentOnceWithoutAnAlert) {
  launcher.update("installed 2.3.0\n");
  entry(4).choose();
  settle();
  // The signal is logged by another process, so the line may arrive after the run has settled.
  ASSERT_TRUE(vostrel::platform::testing::runUntil([&] { return !parent->received().empty(); }));
  EXPECT_EQ(parent->received(), std::vector<std::string>{"USR1"});
  EXPECT_EQ(alerts.size(), 1u);  // the confirmation only
  // The launcher logs its argument, then the line it reads from standard input: the confirmed
  // install answers "y".
  EXPECT_EQ(launcher.calls(), (std::vector<std::string>{"--check-update", "--update", "stdin:y"}));
  EXPECT_EQ(menu->availableVersion(), "");
  EXPECT_TRUE(menu->installEntry().hidden());
  EXPECT_EQ(menu->installEntry().title(), "Install and Relaunch" + kEllipsis);
  EXPECT_EQ(glyphShapes(*menu), 2);
}

TEST_F(Install, ParentGoneBeforeTheSignalAsksToReopen) {
  launcher.update("installed\n");
  // The gate holds the update run open, so that the parent is certain to be gone before the run
  // succeeds and the signal is due.
  launcher.closeGate();
  entry(4).choose();
  ASSERT_TRUE(menu->isBusy());
  parent->endAndReap();
  launcher.release();
  settle();
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[1].messageText, "Reopen Tarnwick to finish updating");
  EXPECT_EQ(alerts[1].informativeText, "installed");
  EXPECT_EQ(alerts[1].buttons, std::vector<std::string>{"OK"});
  EXPECT_EQ(menu->availableVersion(), "");
  EXPECT_TRUE(menu->installEntry().hidden());
}

TEST_F(Install, FailureKeepsTheOffer) {
  launcher.update("disk full\n", 1);
  entry(4).choose();
  settle();
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[1].messageText, "Update failed");
  EXPECT_EQ(alerts[1].informativeText, "disk full");
  EXPECT_EQ(menu->availableVersion(), "2.3.0");
  EXPECT_FALSE(menu->installEntry().hidden());
  EXPECT_EQ(menu->installEntry().title(), "Install 2.3.0 and Relaunch" + kEllipsis);
  EXPECT_EQ(glyphShapes(*menu), 3);
  EXPECT_TRUE(parent->received().empty());
}

TEST_F(Install, FailureShowsTheOutputWithItsControlsVisible) {
  // ESC and BEL come out as control pictures, CR LF as a plain line feed, and the line end at the
  // very end is dropped.
  launcher.update("error \x1B[31mdisk full\x07\r\nnothing changed\r\n", 1);
  entry(4).choose();
  settle();
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[1].messageText, "Update failed");
  EXPECT_EQ(alerts[1].informativeText,
            "error " + kEscPicture + "[31mdisk full" + kBelPicture + "\nnothing changed");
}

TEST_F(Install, LaunchFailureShowsUpdateFailedBeforeTheActionReturns) {
  {
    // The scope ends right after the call, which puts the shell setting back. There is no
    // settle(): the second alert must already be there when install() returns.
    NoShell noShell;
    menu->install();
  }
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[1].messageText, "Update failed");
  EXPECT_EQ(alerts[1].informativeText, kNoShell);
  EXPECT_FALSE(menu->isBusy());
  EXPECT_EQ(menu->installEntry().title(), "Install 2.3.0 and Relaunch" + kEllipsis);
}

TEST_F(Install, WhileInstallingOnlyOpenStillActs) {
  launcher.closeGate();
  entry(4).choose();
  ASSERT_TRUE(menu->isBusy());
  EXPECT_TRUE(menu->checkEntry().enabled());  // untouched by an install
  EXPECT_FALSE(menu->installEntry().hidden());
  entry(3).choose();
  entry(4).choose();
  entry(6).choose();
  menu->check(false);
  entry(1).choose();  // no X11 here: finds no terminal, and says nothing
  // Still just the confirmation. The launcher calls compared at the end show that none of these
  // actions started a run either.
  EXPECT_EQ(alerts.size(), 1u);
  launcher.release();
  settle();
  ASSERT_TRUE(vostrel::platform::testing::runUntil([&] { return !parent->received().empty(); }));
  EXPECT_EQ(parent->received(), std::vector<std::string>{"USR1"});
  EXPECT_EQ(launcher.calls(), (std::vector<std::string>{"--check-update", "--update", "stdin:y"}));
}

TEST_F(Install, NothingToInstallDoesNothing) {
  // An empty answer from the check withdraws the offer made in SetUp, so install() does not even
  // ask for confirmation.
  launcher.check("");
  menu->check(false);
  settle();
  menu->install();
  EXPECT_EQ(alerts.size(), 0u);
}

// Nothing is started in SetUp, so a test can close the gate before the start-up check. Ticks are
// called by hand, as the fixture's time scale keeps the controller's own from firing.
class Ticks : public Controller {};

TEST_F(Ticks, ScheduledChecksFallEvery900SecondsOfTicks) {
  start();
  settle();
  vostrel::Tick tick(menu->weak());
  std::vector<std::int64_t> checksAt;
  // A tick counts 2 seconds, so 1350 ticks make 2700, and the checks fall at ticks 450, 900 and
  // 1350.
  for (int i = 1; i <= 1350; ++i) {
    tick();
    if (menu->isBusy()) {
      checksAt.push_back(tick.elapsed());
      // Each run must end before the ticks go on, since a check that falls due while one is
      // outstanding is skipped.
      settle();
    }
  }
  EXPECT_EQ(checksAt, (std::vector<std::int64_t>{900, 1800, 2700}));
  // The start-up check and the three scheduled ones.
  EXPECT_EQ(launcher.calls().size(), 4u);
  EXPECT_EQ(terminations, 0);
}

TEST_F(Ticks, ScheduledCheckFallingWhileBusyIsSkipped) {
  launcher.closeGate();
  start();
  vostrel::Tick tick(menu->weak());
  for (int i = 0; i < 450; ++i) tick();  // the 900-second check meets the start-up run
  launcher.release();
  settle();
  // The missed check is dropped, not made up for once the run ends; the next one falls at 1800
  // seconds, after 450 more ticks.
  EXPECT_EQ(launcher.calls().size(), 1u);
  for (int i = 0; i < 450; ++i) tick();
  settleAfterCalls(2);
  EXPECT_EQ(launcher.calls().size(), 2u);
}

TEST_F(Ticks, ParentGoneEndsVostrelAtTheNextTickEvenWhileBusy) {
  launcher.closeGate();
  start();
  vostrel::Tick tick(menu->weak());
  tick();
  EXPECT_EQ(terminations, 0);
  parent->endAndReap();
  tick();
  EXPECT_EQ(terminations, 1);
  // Two ticks but only 2 seconds: the tick that finds the parent gone ends before it counts its
  // time.
  EXPECT_EQ(tick.elapsed(), 2);
  // Lets the held start-up run finish, as TearDown waits until the controller is no longer busy.
  launcher.release();
}

// A zombie took the probe until its own parent reaped it, and Vostrel stayed so long.
TEST_F(Ticks, ParentThatEndedEndsVostrelAtTheNextTickBeforeItIsReaped) {
  start();
  settle();
  vostrel::Tick tick(menu->weak());
  tick();
  parent->process().signal(SIGKILL);  // this test is its parent, and does not reap it yet
  // SIGKILL takes effect some time after it is sent, so wait for the zombie state before the tick.
  ASSERT_TRUE(vostrel::platform::testing::runUntil(
      [&] { return testsupport::processState(parent->pid()) == 'Z'; }));
  tick();
  EXPECT_EQ(terminations, 1);
  // Still a zombie, so the termination cannot have depended on the parent being reaped.
  EXPECT_EQ(testsupport::processState(parent->pid()), 'Z');
}

TEST_F(Ticks, TickAfterTheControllerIsGoneDoesNothing) {
  start();
  settle();
  vostrel::Tick tick(menu->weak());
  // The tick holds the controller weakly, so this reset leaves it nothing to act on.
  menu.reset();
  parent->endAndReap();  // a probe now would terminate
  tick();
  EXPECT_EQ(terminations, 0);
  // An expired controller stops the tick before it counts any time.
  EXPECT_EQ(tick.elapsed(), 0);
}

}  // namespace
