// The controller: its menu, its checks and what it shows of outside text, quitting.
#include <signal.h>

#include "tests/unit/controller_fixture.h"

namespace {

using namespace controllertest;

// The gate is closed before start() so that the startup check is held open. Only then can the busy
// state and the disabled check entry be read without racing the check's end.
TEST_F(Controller, BuildsTheSevenEntryMenuAndStartsTheSilentCheck) {
  launcher.closeGate();
  start("Runtime R&D \xE2\x80\xA6");
  const auto& entries = menu->statusItem().menu()->entries();
  ASSERT_EQ(entries.size(), 7u);
  // For a separator only the first flag is compared, as the loop moves on before the others. The
  // order of the rows is part of the contract: other tests choose entries by index, 3 for the
  // check and 6 for Quit.
  struct Expected {
    std::string title;
    bool separator, enabled, hidden, action;
  };
  const std::vector<Expected> expected = {
      {"Runtime R&D \xE2\x80\xA6", false, false, false, false},
      {"Open Tarnwick", false, true, false, true},
      {"", true, true, false, false},
      {"Check for Updates" + kEllipsis, false, false, false, true},  // disabled: check running
      {"Install and Relaunch" + kEllipsis, false, true, true, true},
      {"", true, true, false, false},
      {"Quit Tarnwick", false, true, false, true},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& e = *entries[i];
    EXPECT_EQ(e.isSeparator(), expected[i].separator) << i;
    if (expected[i].separator) continue;
    EXPECT_EQ(e.title(), expected[i].title) << i;
    EXPECT_EQ(e.enabled(), expected[i].enabled) << i;
    EXPECT_EQ(e.hidden(), expected[i].hidden) << i;
    EXPECT_EQ(e.hasAction(), expected[i].action) << i;
  }
  // The sizes are in bytes: 17 letters and spaces plus three bytes of kEllipsis make 20, and 20
  // plus three make 23.
  EXPECT_EQ(std::string("Check for Updates" + kEllipsis).size(), 20u);
  EXPECT_EQ(std::string("Install and Relaunch" + kEllipsis).size(), 23u);

  // The cast only serves to reach button() through the const reference; the test reads from the
  // button and changes nothing.
  auto* button = const_cast<vostrel::platform::StatusItem&>(menu->statusItem()).button();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->toolTip(), "Tarnwick Vostrel");
  EXPECT_EQ(button->accessibilityLabel(), "Tarnwick Vostrel");
  // Two shapes are the plain hat, brim and crown. A found update adds the dot as a third, so 2 and
  // 3 tell the two glyphs apart here and in the tests below.
  EXPECT_EQ(glyphShapes(*menu), 2);
  EXPECT_TRUE(menu->isBusy());
  EXPECT_EQ(menu->checkEntry().enabled(), false);

  // Once released, the check ends and its entry comes back. The single recorded call shows that
  // start() launched the check by itself and once, and the empty alert list that a check nobody
  // asked for stays silent.
  launcher.release();
  settle();
  EXPECT_TRUE(menu->checkEntry().enabled());
  EXPECT_EQ(launcher.calls(), std::vector<std::string>{"--check-update"});
  EXPECT_TRUE(alerts.empty());
}

TEST_F(Controller, EmptyRuntimeStillTitlesTheDisabledFirstEntry) {
  // The entry keeps its place at index 0 even with nothing to show, so the indexes of the entries
  // after it do not shift.
  start("");
  EXPECT_EQ(entry(0).title(), "");
  EXPECT_FALSE(entry(0).enabled());
}

TEST_F(Controller, ItemWithoutAButtonGetsNoLabelsAndStillWorks) {
  // This setting belongs to the process, not to the fixture object, so it is put back on the last
  // line for the tests that follow. The checks in between are EXPECTs: a failing ASSERT would
  // return before that line.
  vostrel::platform::testing::setStatusItemsHaveButton(false);
  launcher.check("2.3.0");
  start();
  settle();
  EXPECT_EQ(const_cast<vostrel::platform::StatusItem&>(menu->statusItem()).button(), nullptr);
  EXPECT_EQ(menu->installEntry().title(), "Install 2.3.0 and Relaunch" + kEllipsis);
  EXPECT_FALSE(menu->installEntry().hidden());
  vostrel::platform::testing::setStatusItemsHaveButton(true);
}

TEST_F(Controller, SilentCheckThatFindsAVersionShowsTheBadgeAndEntryWithoutAnAlert) {
  // The padding is there to be trimmed: the two spaces and the line feed must be gone from both
  // the stored version and the title.
  launcher.check("  2.3.0\n");
  start();
  settle();
  EXPECT_TRUE(alerts.empty());
  EXPECT_EQ(menu->availableVersion(), "2.3.0");
  EXPECT_FALSE(menu->installEntry().hidden());
  EXPECT_EQ(menu->installEntry().title(), "Install 2.3.0 and Relaunch" + kEllipsis);
  EXPECT_EQ(glyphShapes(*menu), 3);
}

TEST_F(Controller, FailedSilentCheckChangesNothingVisible) {
  launcher.check("2.3.0");
  start();
  settle();
  const auto imageBefore =
      const_cast<vostrel::platform::StatusItem&>(menu->statusItem()).button()->image();

  // A failing scheduled check keeps the found update on offer and redraws nothing.
  launcher.check("network down", 1);
  menu->check(false);
  // Two calls, because the startup check was the first. The failing check has to have run before
  // the assertions mean anything, since they all expect the state from before it.
  settleAfterCalls(2);
  EXPECT_TRUE(alerts.empty());
  EXPECT_EQ(menu->availableVersion(), "2.3.0");
  EXPECT_EQ(menu->installEntry().title(), "Install 2.3.0 and Relaunch" + kEllipsis);
  EXPECT_EQ(const_cast<vostrel::platform::StatusItem&>(menu->statusItem()).button()->image(),
            imageBefore);
}

TEST_F(Controller, InteractiveCheckReportsEachOutcome) {
  struct Case {
    std::string output;
    int status;
    std::string detail;
    std::string available;  // after the check, starting from "2.3.0"
  };
  // Success with no output means up to date and withdraws the earlier offer, so "2.3.0" becomes
  // "". Success with output replaces it, here by "2.4.0". Failure says nothing about versions:
  // "2.3.0" stays and the trimmed output becomes the detail, which may be empty.
  const std::vector<Case> cases = {
      {"", 0, "Tarnwick is up to date.", ""},
      {"2.4.0\n", 0, "Tarnwick 2.4.0 is available.", "2.4.0"},
      {"boom\nline two\n", 1, "boom\nline two", "2.3.0"},
      {"", 1, "", "2.3.0"},
  };
  launcher.check("2.3.0");
  start();
  settle();
  for (const auto& c : cases) {
    // Back to a known update before each case.
    launcher.check("2.3.0");
    menu->check(false);
    settle();
    // Cleared after the silent check has settled, so that alerts[0] below can only come from the
    // check chosen in the menu.
    alerts.clear();

    launcher.check(c.output, c.status);
    entry(3).choose();
    ASSERT_TRUE(vostrel::platform::testing::runUntil([&] { return !alerts.empty(); })) << c.detail;
    EXPECT_EQ(alerts[0].messageText, "Tarnwick updates");
    EXPECT_EQ(alerts[0].informativeText, c.detail);
    EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_FALSE(menu->isBusy());
    EXPECT_TRUE(menu->checkEntry().enabled());
    EXPECT_EQ(menu->availableVersion(), c.available);
    EXPECT_EQ(menu->installEntry().hidden(), c.available.empty());
    EXPECT_EQ(glyphShapes(*menu), c.available.empty() ? 2 : 3);
  }
}

// The string constructor with a count repeats a single byte; this repeats a whole multi-byte
// character. A two-byte piece taken 100 times gives 100 characters in 200 bytes.
std::string repeated(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// A version is kept exactly as the check printed it; where it is shown (the install
// entry, the sentence of the check's alert) its controls are visible, a long one is cut,
// and one that can change direction is isolated so the fixed text around it stays put.
TEST_F(Controller, OutsideVersionIsShownOnOneLineVisibleBoundedAndIsolated) {
  struct Case {
    std::string name, printed, shown;
  };
  // The bound counts characters, not bytes: 63 are kept and the ellipsis is the 64th, so a hundred
  // two-byte letters are cut after 126 bytes. An override counts as one of the 63, leaving room
  // for 62 letters, while the isolating pair and the ellipsis after it are added on top. An
  // isolate left open is closed first, hence two pops at the end of that case, and a stray pop is
  // dropped. The NUL case gives its length, 5 + 1 + 4 = 10, because a plain literal would end at
  // the NUL.
  const std::vector<Case> cases = {
      {"plain", "2.3.0", "2.3.0"},
      {"pre-release", "1.4.0-beta.2", "1.4.0-beta.2"},
      {"NUL", std::string("2.3.0\0evil", 10), "2.3.0" + kNulPicture + "evil"},
      {"ESC and BEL", "2.3.0\x1B[31m\x07", "2.3.0" + kEscPicture + "[31m" + kBelPicture},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "2.3.0",
       "2.3.0"},
      {"a byte-order mark alone", "\xEF\xBB\xBF", "U+FEFF"},
      {"a zero-width space alone", "\xE2\x80\x8B", "U+200B"},
      {"C1 and DEL",
       "2.3.0\xC2\x9B"
       "1m\x7F",
       "2.3.0" + kReplacement + "1m" + kDelPicture},
      {"tab and line breaks", "2.3.0\tbeta\nrc\r\n1",
       "2.3.0 beta" + kLfPicture + "rc" + kCrPicture + kLfPicture + "1"},
      {"override", "2.3.0" + kOverride + "txt.exe",
       kFirstStrong + "2.3.0" + kOverride + "txt.exe" + kPopIsolate},
      {"right-to-left letters", kHebrew + " 2", kFirstStrong + kHebrew + " 2" + kPopIsolate},
      {"stray pop before an override", kPopIsolate + kOverride + "evil",
       kFirstStrong + kOverride + "evil" + kPopIsolate},
      {"isolate left open", "2.3" + kRightToLeftIsolate + kHebrew,
       kFirstStrong + "2.3" + kRightToLeftIsolate + kHebrew + kPopIsolate + kPopIsolate},
      {"a mebibyte", std::string(1 << 20, 'x'), std::string(63, 'x') + kEllipsis},
      {"long, two bytes a character", repeated("\xC3\xA9", 100),
       repeated("\xC3\xA9", 63) + kEllipsis},
      {"long override", kOverride + std::string(100, 'x'),
       kFirstStrong + kOverride + std::string(62, 'x') + kPopIsolate + kEllipsis},
  };
  start();
  settle();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    alerts.clear();
    launcher.check(c.printed);
    menu->checkNow();
    ASSERT_TRUE(vostrel::platform::testing::runUntil([&] { return !alerts.empty(); }));
    // The stored version is compared with the raw output, even for the mebibyte: cleaning and
    // cutting apply to the shown text alone.
    EXPECT_EQ(menu->availableVersion(), c.printed);
    EXPECT_FALSE(menu->installEntry().hidden());
    EXPECT_EQ(menu->installEntry().title(), "Install " + c.shown + " and Relaunch" + kEllipsis);
    EXPECT_EQ(alerts[0].informativeText, "Tarnwick " + c.shown + " is available.");
  }
}

TEST_F(Controller, RuntimeLabelIsShownOnOneLineVisibleBoundedAndIsolated) {
  struct Case {
    std::string name, label, shown;
  };
  // The label has a larger bound than a version: 95 characters and the ellipsis. A tab becomes one
  // space, whereas line breaks become pictures so that the entry stays on one line. Each byte that
  // cannot be decoded gets its own replacement, so C0 AF yields two.
  const std::vector<Case> cases = {
      {"plain", "Runtime R&D \xE2\x80\xA6", "Runtime R&D \xE2\x80\xA6"},
      {"tab", "Python\t3.12", "Python 3.12"},
      {"control characters and line feeds", "one\ntwo\r\n\tthree \x1B[31m",
       "one" + kLfPicture + "two" + kCrPicture + kLfPicture + " three " + kEscPicture + "[31m"},
      {"not UTF-8", "\xFF runtime \xC0\xAF",
       kReplacement + " runtime " + kReplacement + kReplacement},
      {"override", kOverride + "runtime", kFirstStrong + kOverride + "runtime" + kPopIsolate},
      {"long", std::string(200, 'r'), std::string(95, 'r') + kEllipsis},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The label is given at the start, so each case needs a controller of its own. The title is
    // read before settling: it does not depend on the startup check. The old controller is
    // destroyed before the next one starts.
    start(c.label);
    EXPECT_EQ(entry(0).title(), c.shown);
    EXPECT_FALSE(entry(0).enabled());
    settle();
    menu.reset();
  }
}

// A failure's output is shown as the detail with its lines and tabs, every other control
// visible; a long one by its beginning and its end: the alert is never handed more.
TEST_F(Controller, FailureOutputIsShownWithItsLinesVisibleAndBounded) {
  // This makes 11 + 4194304 + 10 bytes, all ASCII, so cutting by bytes in the expected value
  // cannot split a character.
  const std::string huge = "first line\n" + std::string(4 << 20, 'x') + "\nlast line";
  struct Case {
    std::string name, printed, shown;
  };
  // The length 37 is given to carry the text past its NUL. CR LF, a lone CR and the C1 line break
  // C2 85 each become one line feed, the tab stays, and the byte-order mark at the end disappears.
  // The long text keeps kDetailEnd bytes at either end, with the ellipsis on a line between them.
  const std::vector<Case> cases = {
      {"lines and controls",
       std::string("one\r\ntwo\rthree\n\tfour\x1B[0m\0five\xC2\x85six\xEF\xBB\xBF", 37),
       "one\ntwo\nthree\n\tfour" + kEscPicture + "[0m" + kNulPicture + "five\nsix"},
      {"a mebibyte", huge,
       huge.substr(0, vostrel::presentation::kDetailEnd) + "\n" + kEllipsis + "\n" +
           huge.substr(huge.size() - vostrel::presentation::kDetailEnd)},
  };
  start();
  settle();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    alerts.clear();
    launcher.check(c.printed, 1);
    menu->checkNow();
    ASSERT_TRUE(vostrel::platform::testing::runUntil([&] { return !alerts.empty(); }));
    EXPECT_EQ(alerts[0].messageText, "Tarnwick updates");
    EXPECT_EQ(alerts[0].informativeText, c.shown);
  }
}

TEST_F(Controller, ChecksAndQuitChosenWhileBusyDoNothing) {
  launcher.closeGate();
  start();
  ASSERT_TRUE(menu->isBusy());
  menu->checkNow();
  menu->check(false);
  menu->quit();
  launcher.release();
  settle();
  // The condition never holds, so this just runs the loop for 50 ms. A request that had been
  // queued instead of dropped would show up in that time as a second call, an alert or a signal to
  // the parent.
  vostrel::platform::testing::runUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(launcher.calls().size(), 1u);
  EXPECT_TRUE(alerts.empty());
  EXPECT_TRUE(parent->received().empty());
}

TEST_F(Controller, CheckThatCannotLaunchCompletesInsideTheCall) {
  launcher.check("2.3.0");
  start();
  // The startup check has to be over first, because checkNow() does nothing while the controller
  // is busy.
  settle();
  {
    NoShell noShell;
    menu->checkNow();
  }
  ASSERT_EQ(alerts.size(), 1u) << "the alert must have run before checkNow returned";
  EXPECT_EQ(alerts[0].messageText, "Tarnwick updates");
  EXPECT_EQ(alerts[0].informativeText, kNoShell);
  EXPECT_FALSE(menu->isBusy());
  EXPECT_TRUE(menu->checkEntry().enabled());
  // A check that never ran counts as a failed one: the update found earlier stays on offer.
  EXPECT_EQ(menu->availableVersion(), "2.3.0");
}

TEST_F(Controller, StartupCheckThatCannotLaunchLeavesTheControllerIdle) {
  {
    NoShell noShell;
    // The failure is delivered while start() is still running, so there is nothing to settle. The
    // controller must not be left busy by a completion that arrives this early, or every later
    // check and Quit would be ignored.
    start();
  }
  EXPECT_FALSE(menu->isBusy());
  EXPECT_TRUE(menu->checkEntry().enabled());
  EXPECT_TRUE(alerts.empty());
}

TEST_F(Controller, QuitWhenIdleSendsOneTerminateAndStays) {
  parent = std::make_unique<StandIn>(StandInOptions{.ignoreTerm = true});
  start();
  settle();
  entry(6).choose();
  ASSERT_TRUE(vostrel::platform::testing::runUntil([&] { return !parent->received().empty(); }));
  // A marker after it, with the controller's loop running meanwhile: a TERM sent before
  // the marker is logged before it (of two standard signals pending, Linux delivers the
  // lower-numbered first, and SIGTERM's is below SIGCONT's).
  ASSERT_EQ(kill(parent->pid(), SIGCONT), 0);
  ASSERT_TRUE(vostrel::platform::testing::runUntil([&] { return parent->received().size() >= 2; }));
  EXPECT_EQ(parent->received(), (std::vector<std::string>{"TERM", "CONT"}));
  EXPECT_EQ(terminations, 0);
}

}  // namespace
