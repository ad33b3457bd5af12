// The desktop around Vostrel failing: the panel restarting or coming late, only an
// XEmbed tray, the X server or the session bus ending, runtime labels a panel may not
// expect. The built vostrel in a private desktop that each test starts itself.
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/faults/desktop_parts.h"
#include "tests/session/desktop_test.h"

namespace desktop {
namespace {

const QString kOffer = installTitle(QStringLiteral("2.3.0"));

// Whether any process started by pid still runs.
bool hasChildren(pid_t pid) { return !support::proc::childrenOf(pid, /*living=*/true).empty(); }

class DesktopFaults : public DesktopTest {
 protected:
  // Waits until the start-up check has answered and the menu shows its state.
  std::vector<MenuEntry> waitOffered(const ItemView& item) {
    return menuWhen(
        item, [](const auto& m) { return shownIn(m, kOffer) && enabledIn(m, kCheck); },
        "offer 2.3.0 with the check done");
  }
  // Runs vostrel with options beside a fresh parent, lets look at its item, then ends
  // the parent.
  void besideAParent(const VostrelOptions& options,
                     const std::function<void(const ItemView&)>& look) {
    Running run(session(), options);
    ASSERT_EQ(run.failure(), "");
    look(*run.item);
    parentEnds(run.parent, run.vostrel);
  }
  // The parent ends; vostrel, if it carried on, follows with status 0 and silence.
  void parentEnds(StandIn& parent, Vostrel& vostrel) {
    parent.process().signal(SIGKILL);
    ASSERT_TRUE(parent.process().waitExit());
    const auto status = vostrel.process().waitExit();
    ASSERT_TRUE(status) << "vostrel outlived its parent";
    EXPECT_TRUE(WIFEXITED(*status)) << describeStatus(*status);
    EXPECT_SILENT(vostrel);
  }
};

TEST_F(DesktopFaults, PanelThatRestartsGetsTheItemBackWithItsCurrentState) {
  Running run(session(), {.version = "2.3.0", .gate = true});
  ASSERT_EQ(run.failure(), "");
  menuWhen(
      *run.item, [](const auto& m) { return !m.empty() && !shownIn(m, kOffer); },
      "show the check still running");

  // The panel goes; while it is away the start-up check finds 2.3.0.
  session().stopPanel();
  ASSERT_TRUE(run.vostrel.release());
  ASSERT_TRUE(eventually([&] { return !hasChildren(run.vostrel.pid()); }))
      << "the check never ended";
  ASSERT_TRUE(session().startPanel());

  run.item = run.vostrel.item();
  ASSERT_TRUE(run.item) << "the item did not come back";
  auto menu = waitOffered(*run.item);
  EXPECT_EQ(menu.size(), 7u) << describe(menu);
  EXPECT_EQ(showsDot(*run.item), true);
  EXPECT_EQ(run.item->toolTip() ? run.item->toolTip()->title : QString(), "Tarnwick Vostrel");
  EXPECT_FALSE(run.vostrel.process().poll()) << "vostrel ended with the panel";
  parentEnds(run.parent, run.vostrel);
}

class DesktopFaultsWithoutPanel : public DesktopFaults {
 protected:
  SessionOptions sessionOptions() const override { return {.panel = false}; }
};

TEST_F(DesktopFaultsWithoutPanel, PanelThatComesOnlyLaterStillGetsTheItem) {
  StandIn parent(baseEnvironment());
  ASSERT_TRUE(parent.ready());
  VostrelOptions options;
  options.version = "2.3.0";
  Vostrel vostrel(session(), parent.pid(), options);
  ASSERT_TRUE(eventually([&] { return vostrel.launcherCalls().size() == 1; }));
  EXPECT_FALSE(vostrel.process().poll()) << "vostrel ended without a panel";

  ASSERT_TRUE(session().startPanel());
  const ItemView* item = vostrel.item();
  ASSERT_TRUE(item) << "no item once the panel came";
  auto menu = waitOffered(*item);
  EXPECT_EQ(menu.size(), 7u) << describe(menu);
  EXPECT_EQ(showsDot(*item), true);
  parentEnds(parent, vostrel);
}

TEST_F(DesktopFaultsWithoutPanel, XEmbedTrayDocksTheItem) {
  if (!XEmbedTray::available()) GTEST_SKIP() << "trayer is not installed";
  XEmbedTray tray(session());
  ASSERT_NE(tray.panel(), "") << "trayer did not show its panel";

  StandIn parent(baseEnvironment());
  ASSERT_TRUE(parent.ready());
  Vostrel vostrel(session(), parent.pid());
  // Docked: a window of vostrel's inside the tray's panel.
  auto docked = [&] { return tray.dockedOf(vostrel.pid()) != 0; };
  EXPECT_TRUE(eventually(docked)) << "vostrel's icon never docked in trayer";
  EXPECT_FALSE(vostrel.process().poll()) << "vostrel ended";
  parentEnds(parent, vostrel);
}

// Losing the X server or the session bus may end vostrel, quietly and without a core
// dump; if it carries on, it still follows its parent.
class DesktopPartEnds : public DesktopFaults {
 protected:
  void partEnds(const std::string& part) {
    Running run(session(), {.version = "2.3.0"});
    ASSERT_EQ(run.failure(), "");
    waitOffered(*run.item);

    ASSERT_TRUE(crash(part)) << part << " is not this test's";
    if (const auto status = run.vostrel.process().waitExit(5s)) {
      EXPECT_TRUE(WIFEXITED(*status)) << describeStatus(*status);
      EXPECT_SILENT(run.vostrel);
      RecordProperty("outcome", "vostrel ended: " + describeStatus(*status));
    } else {
      RecordProperty("outcome", "vostrel carried on");
      parentEnds(run.parent, run.vostrel);
    }
  }
};

TEST_F(DesktopPartEnds, XServer) { partEnds("Xvfb"); }
TEST_F(DesktopPartEnds, SessionBus) { partEnds("dbus-daemon"); }

TEST_F(DesktopFaults, RuntimeLabelsReachThePanelWhole) {
  struct Case {
    std::string name, label;
    QString shown;
  };
  // The label heads the menu on one line: controls as their pictures, a tab as a space,
  // a long one cut after 95 characters.
  const std::vector<Case> cases = {
      {"control characters and line feeds", "one\ntwo\r\n\tthree \x1B[31m",
       QStringLiteral("one\u240Atwo\u240D\u240A three \u241B[31m")},
      {"not UTF-8", "\xFF runtime \xC0\xAF", QStringLiteral("\uFFFD runtime \uFFFD\uFFFD")},
      {"as long as an argument may be", std::string(32 * 4096 - 1, 'r'),
       QString(95, QLatin1Char('r')) + QStringLiteral("\u2026")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VostrelOptions options;
    options.label = c.label;
    besideAParent(options, [&](const ItemView& item) {
      auto menu = menuWhen(
          item, [](const auto& m) { return enabledIn(m, kCheck); }, "show the start-up check done");
      ASSERT_EQ(menu.size(), 7u) << describe(menu);
      EXPECT_EQ(menu[0].label, c.shown);
      EXPECT_FALSE(menu[0].enabled);
    });
  }
}

// A version goes to the panel with its controls as pictures (D-Bus strings end at a
// NUL, which would cut the title short) and, where it can change direction, isolated:
// the title always ends as " and Relaunch…".
TEST_F(DesktopFaults, OutsideVersionsReachThePanelVisibleAndTheTitleKeepsItsEnd) {
  struct Case {
    std::string name, version;
    QString shown;
  };
  const std::vector<Case> cases = {
      {"NUL", std::string("2.3.0\0evil", 10), QStringLiteral("2.3.0\u2400evil")},
      {"override", "2.3.0\xE2\x80\xAEtxt.exe", QStringLiteral("\u20682.3.0\u202Etxt.exe\u2069")},
      {"nothing visible", "\xE2\x80\x8B", QStringLiteral("U+200B")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VostrelOptions options;
    options.version = c.version;
    besideAParent(options, [&](const ItemView& item) {
      const QString title = installTitle(c.shown);
      auto menu = menuWhen(
          item, [&](const auto& m) { return shownIn(m, title) && enabledIn(m, kCheck); },
          "offer the version as shown");
      EXPECT_EQ(find(menu, title).label, title) << describe(menu);
    });
  }
}

}  // namespace
}  // namespace desktop
