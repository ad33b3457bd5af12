#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/TarnwickMenu.h"
#include "platform/image.h"
#include "platform/testing.h"
#include "presentation/shown_text.h"
#include "tests/unit/support.h"

namespace {

using platform::testing::ShownAlert;
using testsupport::readLines;
using testsupport::StandIn;
using testsupport::StandInOptions;
using testsupport::TempDir;

const std::string kEllipsis = "\xE2\x80\xA6";

// Counts the fills of an image, so a test can tell the glyph with its dot (three
// shapes) from the one without (two).
struct FillCounter : platform::Canvas {
  int fills = 0;
  void setFill(platform::Color) override {}
  void fill(const platform::Path&) override { ++fills; }
};

int glyphShapes(const vostrel::TarnwickMenu& menu) {
  auto* button = const_cast<platform::StatusItem&>(menu.statusItem()).button();
  if (!button || !button->image()) return -1;
  FillCounter counter;
  button->image()->draw(counter);
  return counter.fills;
}

// A launcher script driven by files in its folder: what --check-update and --update
// print and exit with, and a gate (a FIFO) that holds a run until the test opens it.
class Launcher {
 public:
  explicit Launcher(const TempDir& dir) : dir_(dir) {
    path_ = dir.write("launcher.sh",
                      "d=$(dirname \"$0\")\n"
                      "echo \"$1\" >> \"$d/calls\"\n"
                      "[ -p \"$d/gate\" ] && read x < \"$d/gate\"\n"
                      "case \"$1\" in\n"
                      "  --check-update) cat \"$d/check.out\" 2>/dev/null\n"
                      "    exit $(cat \"$d/check.status\" 2>/dev/null || echo 0);;\n"
                      "  --update) read line; echo \"stdin:$line\" >> \"$d/calls\"\n"
                      "    cat \"$d/update.out\" 2>/dev/null\n"
                      "    exit $(cat \"$d/update.status\" 2>/dev/null || echo 0);;\n"
                      "esac\n"
                      "exit 64\n");
  }
  const std::string& path() const { return path_; }
  void check(const std::string& output, int status = 0) {
    dir_.write("check.out", output);
    dir_.write("check.status", std::to_string(status));
  }
  void update(const std::string& output, int status = 0) {
    dir_.write("update.out", output);
    dir_.write("update.status", std::to_string(status));
  }
  void closeGate() { mkfifo(dir_.file("gate").c_str(), 0600); }
  // Puts a line into the gate and removes its name. The FIFO is held open for reading and
  // writing here, so the line waits in it for a run that has not reached the gate yet,
  // and a run that opens it later still finds a writer instead of blocking for good.
  void release() {
    const auto gate = dir_.file("gate");
    if (held_ >= 0) close(held_);
    held_ = open(gate.c_str(), O_RDWR | O_NONBLOCK);
    if (held_ >= 0 && write(held_, "go\n", 3) < 0) {
    }
    unlink(gate.c_str());
  }
  ~Launcher() {
    if (held_ >= 0) close(held_);
  }
  std::vector<std::string> calls() const { return readLines(dir_.file("calls")); }

 private:
  const TempDir& dir_;
  std::string path_;
  int held_ = -1;
};

class Controller : public ::testing::Test {
 protected:
  void SetUp() override {
    // The controller's own tick must never fire here; the tick has its own tests.
    platform::testing::setTimeScale(1e6);
    platform::testing::setStatusItemsHaveButton(true);
    platform::testing::onAlertShown([this](const ShownAlert& alert) {
      alerts.push_back(alert);
      platform::testing::pressAlertButton(answer);
    });
    platform::testing::onTerminate([this] { ++terminations; });
    parent = std::make_unique<StandIn>();
  }
  void TearDown() override {
    platform::testing::onAlertShown(nullptr);
    platform::testing::onTerminate(nullptr);
    platform::testing::setTimeScale(1);
    // Runs still outstanding complete into an expired controller and are dropped.
    if (menu) settle();
    menu.reset();
  }

  void start(const std::string& runtime = "Runtime 1.0") {
    menu = std::make_unique<vostrel::TarnwickMenu>(launcher.path(), parent->pid(), runtime);
  }
  // Waits until no run is outstanding.
  void settle() {
    ASSERT_TRUE(platform::testing::runUntil([&] { return !menu->isBusy(); }));
  }
  // Waits until the launcher has been called n times and the last run has completed.
  void settleAfterCalls(std::size_t n) {
    ASSERT_TRUE(platform::testing::runUntil(
        [&] { return launcher.calls().size() >= n && !menu->isBusy(); }));
  }
  platform::MenuEntry& entry(std::size_t index) {
    return *menu->statusItem().menu()->entries().at(index);
  }

  TempDir dir;
  Launcher launcher{dir};
  std::unique_ptr<StandIn> parent;
  std::unique_ptr<vostrel::TarnwickMenu> menu;
  std::vector<ShownAlert> alerts;
  std::size_t answer = 0;
  int terminations = 0;
};

TEST_F(Controller, BuildsTheSevenEntryMenuAndStartsTheSilentCheck) {
  launcher.closeGate();
  start("Runtime R&D \xE2\x80\xA6");
  const auto& entries = menu->statusItem().menu()->entries();
  ASSERT_EQ(entries.size(), 7u);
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
    EXPECT_EQ(e.keyEquivalent(), "") << i;
  }
  EXPECT_EQ(std::string("Check for Updates" + kEllipsis).size(), 20u);
  EXPECT_EQ(std::string("Install and Relaunch" + kEllipsis).size(), 23u);

  auto* button = const_cast<platform::StatusItem&>(menu->statusItem()).button();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->toolTip(), "Tarnwick Vostrel");
  EXPECT_EQ(button->accessibilityLabel(), "Tarnwick Vostrel");
  EXPECT_EQ(glyphShapes(*menu), 2);
  EXPECT_TRUE(menu->isBusy());
  EXPECT_EQ(menu->checkEntry().enabled(), false);

  launcher.release();
  settle();
  EXPECT_TRUE(menu->checkEntry().enabled());
  EXPECT_EQ(launcher.calls(), std::vector<std::string>{"--check-update"});
  EXPECT_TRUE(alerts.empty());
}

TEST_F(Controller, EmptyRuntimeStillTitlesTheDisabledFirstEntry) {
  start("");
  EXPECT_EQ(entry(0).title(), "");
  EXPECT_FALSE(entry(0).enabled());
}

TEST_F(Controller, ItemWithoutAButtonGetsNoLabelsAndStillWorks) {
  platform::testing::setStatusItemsHaveButton(false);
  launcher.check("2.3.0");
  start();
  settle();
  EXPECT_EQ(const_cast<platform::StatusItem&>(menu->statusItem()).button(), nullptr);
  EXPECT_EQ(menu->installEntry().title(), "Install 2.3.0 and Relaunch" + kEllipsis);
  EXPECT_FALSE(menu->installEntry().hidden());
  platform::testing::setStatusItemsHaveButton(true);
}

TEST_F(Controller, SilentCheckThatFindsAVersionShowsTheBadgeAndEntryWithoutAnAlert) {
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
  const auto imageBefore = const_cast<platform::StatusItem&>(menu->statusItem()).button()->image();

  // A failing scheduled check keeps the found update on offer and redraws nothing.
  launcher.check("network down", 1);
  menu->check(false);
  settleAfterCalls(2);
  EXPECT_TRUE(alerts.empty());
  EXPECT_EQ(menu->availableVersion(), "2.3.0");
  EXPECT_EQ(menu->installEntry().title(), "Install 2.3.0 and Relaunch" + kEllipsis);
  EXPECT_EQ(const_cast<platform::StatusItem&>(menu->statusItem()).button()->image(), imageBefore);
}

TEST_F(Controller, InteractiveCheckReportsEachOutcome) {
  struct Case {
    std::string output;
    int status;
    std::string detail;
    std::string available;  // after the check, starting from "2.3.0"
  };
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
    alerts.clear();

    launcher.check(c.output, c.status);
    entry(3).choose();
    ASSERT_TRUE(platform::testing::runUntil([&] { return !alerts.empty(); })) << c.detail;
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

// How outside text shows: control pictures, U+FFFD, and the directional isolates.
const std::string kNulPicture = "\xE2\x90\x80";                  // U+2400
const std::string kBelPicture = "\xE2\x90\x87";                  // U+2407
const std::string kLfPicture = "\xE2\x90\x8A";                   // U+240A
const std::string kCrPicture = "\xE2\x90\x8D";                   // U+240D
const std::string kEscPicture = "\xE2\x90\x9B";                  // U+241B
const std::string kDelPicture = "\xE2\x90\xA1";                  // U+2421
const std::string kReplacement = "\xEF\xBF\xBD";                 // U+FFFD
const std::string kFirstStrong = "\xE2\x81\xA8";                 // U+2068 FIRST STRONG ISOLATE
const std::string kPopIsolate = "\xE2\x81\xA9";                  // U+2069 POP DIRECTIONAL ISOLATE
const std::string kOverride = "\xE2\x80\xAE";                    // U+202E RIGHT-TO-LEFT OVERRIDE
const std::string kRightToLeftIsolate = "\xE2\x81\xA7";          // U+2067
const std::string kHebrew = "\xD7\x92\xD7\xA8\xD7\xA1\xD7\x94";  // four Hebrew letters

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
  const std::vector<Case> cases = {
      {"plain", "2.3.0", "2.3.0"},
      {"pre-release", "1.4.0-beta.2", "1.4.0-beta.2"},
      {"NUL", std::string("2.3.0\0evil", 10), "2.3.0" + kNulPicture + "evil"},
      {"ESC and BEL", "2.3.0\x1B[31m\x07", "2.3.0" + kEscPicture + "[31m" + kBelPicture},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "2.3.0",
       "2.3.0"},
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
    ASSERT_TRUE(platform::testing::runUntil([&] { return !alerts.empty(); }));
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
  const std::string huge = "first line\n" + std::string(4 << 20, 'x') + "\nlast line";
  struct Case {
    std::string name, printed, shown;
  };
  const std::vector<Case> cases = {
      {"lines and controls",
       std::string("one\r\ntwo\rthree\n\tfour\x1B[0m\0five\xC2\x85six\xEF\xBB\xBF", 37),
       "one\ntwo\nthree\n\tfour" + kEscPicture + "[0m" + kNulPicture + "five\nsix"},
      {"a mebibyte", huge,
       huge.substr(0, presentation::kDetailEnd) + "\n" + kEllipsis + "\n" +
           huge.substr(huge.size() - presentation::kDetailEnd)},
  };
  start();
  settle();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    alerts.clear();
    launcher.check(c.printed, 1);
    menu->checkNow();
    ASSERT_TRUE(platform::testing::runUntil([&] { return !alerts.empty(); }));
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
  platform::testing::runUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(launcher.calls().size(), 1u);
  EXPECT_TRUE(alerts.empty());
  EXPECT_TRUE(parent->received().empty());
}

// The shell cannot be started while this lives: exec fails as for a missing /bin/sh.
class NoShell {
 public:
  NoShell() { launcher::testing::setShell("/nonexistent/sh"); }
  ~NoShell() { launcher::testing::setShell(""); }
};

const std::string kNoShell = "Could not start /nonexistent/sh: No such file or directory";

TEST_F(Controller, CheckThatCannotLaunchCompletesInsideTheCall) {
  launcher.check("2.3.0");
  start();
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
  EXPECT_EQ(menu->availableVersion(), "2.3.0");
}

TEST_F(Controller, StartupCheckThatCannotLaunchLeavesTheControllerIdle) {
  {
    NoShell noShell;
    start();
  }
  EXPECT_FALSE(menu->isBusy());
  EXPECT_TRUE(menu->checkEntry().enabled());
  EXPECT_TRUE(alerts.empty());
}

class Install : public Controller {
 protected:
  void SetUp() override {
    Controller::SetUp();
    launcher.check("2.3.0");
    start();
    settle();
  }
};

TEST_F(Install, CancelRunsNothing) {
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
  ASSERT_TRUE(platform::testing::runUntil([&] { return !parent->received().empty(); }));
  EXPECT_EQ(parent->received(), std::vector<std::string>{"USR1"});
  EXPECT_EQ(alerts.size(), 1u);  // the confirmation only
  EXPECT_EQ(launcher.calls(), (std::vector<std::string>{"--check-update", "--update", "stdin:y"}));
  EXPECT_EQ(menu->availableVersion(), "");
  EXPECT_TRUE(menu->installEntry().hidden());
  EXPECT_EQ(menu->installEntry().title(), "Install and Relaunch" + kEllipsis);
  EXPECT_EQ(glyphShapes(*menu), 2);
}

TEST_F(Install, ParentGoneBeforeTheSignalAsksToReopen) {
  launcher.update("installed\n");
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
  EXPECT_EQ(alerts.size(), 1u);
  launcher.release();
  settle();
  ASSERT_TRUE(platform::testing::runUntil([&] { return !parent->received().empty(); }));
  EXPECT_EQ(parent->received(), std::vector<std::string>{"USR1"});
  EXPECT_EQ(launcher.calls(), (std::vector<std::string>{"--check-update", "--update", "stdin:y"}));
}

TEST_F(Install, NothingToInstallDoesNothing) {
  launcher.check("");
  menu->check(false);
  settle();
  menu->install();
  EXPECT_EQ(alerts.size(), 0u);
}

TEST_F(Controller, QuitWhenIdleSendsOneTerminateAndStays) {
  parent = std::make_unique<StandIn>(StandInOptions{.ignoreTerm = true});
  start();
  settle();
  entry(6).choose();
  ASSERT_TRUE(platform::testing::runUntil([&] { return !parent->received().empty(); }));
  platform::testing::runUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(parent->received(), std::vector<std::string>{"TERM"});
  EXPECT_EQ(terminations, 0);
}

class Ticks : public Controller {};

TEST_F(Ticks, ScheduledChecksFallEvery900SecondsOfTicks) {
  start();
  settle();
  vostrel::Tick tick(menu->weak());
  std::vector<std::int64_t> checksAt;
  for (int i = 1; i <= 1350; ++i) {
    tick();
    if (menu->isBusy()) {
      checksAt.push_back(tick.elapsed());
      settle();
    }
  }
  EXPECT_EQ(checksAt, (std::vector<std::int64_t>{900, 1800, 2700}));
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
  EXPECT_EQ(tick.elapsed(), 2);
  launcher.release();
}

TEST_F(Ticks, TickAfterTheControllerIsGoneDoesNothing) {
  start();
  settle();
  vostrel::Tick tick(menu->weak());
  menu.reset();
  parent->endAndReap();  // a probe now would terminate
  tick();
  EXPECT_EQ(terminations, 0);
  EXPECT_EQ(tick.elapsed(), 0);
}

}  // namespace
