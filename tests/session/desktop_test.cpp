/*
 * Starts and ends the private X session around a test and gives tests their checks on a tray menu.
 * A menu is read through an ItemView until a condition holds or the deadline passes, and the
 * resulting list of entries goes to the lookups and the entry-by-entry comparison. Those work on
 * that copy alone and ask the bus nothing more.
 */
#include "tests/session/desktop_test.h"

#include <algorithm>

namespace desktop {

void DesktopTest::SetUp() {
  std::string missing;
  // The skip returns from SetUp with session_ still null, and GoogleTest then leaves out the test
  // body, so session() is not dereferenced.
  if (!X11Session::available(&missing)) {
    GTEST_SKIP() << missing << " is not installed; the desktop tests need Xvfb and dbus-daemon";
  }
  session_ = std::make_unique<X11Session>(sessionOptions());
  ASSERT_EQ(session_->failure(), "");
}

void DesktopTest::TearDown() { session_.reset(); }

std::vector<MenuEntry> DesktopTest::menuWhen(
    const ItemView& item, const std::function<bool(const std::vector<MenuEntry>&)>& condition,
    const std::string& what) {
  // The qualified name picks the free function; unqualified, the call would find this member again
  // and recurse without end.
  return desktop::menuWhen(item, condition, what);
}

std::vector<MenuEntry> menuWhen(const ItemView& item,
                                const std::function<bool(const std::vector<MenuEntry>&)>& condition,
                                const std::string& what) {
  // Kept outside the lambda so that the last menu read is still there for the failure message and
  // the return value.
  std::vector<MenuEntry> menu;
  bool held = eventually([&] {
    menu = item.menu();
    return condition(menu);
  });
  EXPECT_TRUE(held) << "the menu never came to " << what << "; it reads:\n" << describe(menu);
  return menu;
}

void expectSevenEntries(const std::vector<MenuEntry>& menu, const QString& runtimeLabel,
                        const QString& offered) {
  struct Row {
    QString label;
    bool separator, enabled, visible;
  };
  // With nothing offered the fifth entry must still exist under its plain title, only hidden.
  const bool offer = !offered.isEmpty();
  const std::vector<Row> expected = {
      {runtimeLabel, false, false, true},
      {kOpen, false, true, true},
      {{}, true, true, true},
      {kCheck, false, true, true},
      {offer ? installTitle(offered) : kInstall, false, true, offer},
      {{}, true, true, true},
      {kQuit, false, true, true},
  };
  // Ends this function on a wrong count, which keeps menu[i] below within range.
  ASSERT_EQ(menu.size(), expected.size()) << describe(menu);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i + 1));
    EXPECT_EQ(menu[i].separator, expected[i].separator);
    EXPECT_EQ(menu[i].visible, expected[i].visible);
    if (expected[i].separator) continue;
    EXPECT_EQ(menu[i].label, expected[i].label);
    // Qt reports a hidden entry as disabled too, whatever it was set to.
    if (expected[i].visible) {
      EXPECT_EQ(menu[i].enabled, expected[i].enabled);
    }
  }
}

MenuEntry find(const std::vector<MenuEntry>& menu, const QString& label) {
  for (const auto& entry : menu) {
    if (!entry.separator && entry.label == label) return entry;
  }
  // A non-fatal failure: the caller carries on with a default entry.
  ADD_FAILURE() << "no entry \"" << label.toStdString() << "\" in\n" << describe(menu);
  return {};
}

bool enabledIn(const std::vector<MenuEntry>& menu, const QString& label) {
  return std::any_of(menu.begin(), menu.end(), [&](const MenuEntry& entry) {
    return !entry.separator && entry.label == label && entry.enabled;
  });
}

bool shownIn(const std::vector<MenuEntry>& menu, const QString& label) {
  return std::any_of(menu.begin(), menu.end(), [&](const MenuEntry& entry) {
    return !entry.separator && entry.label == label && entry.visible;
  });
}

}  // namespace desktop
