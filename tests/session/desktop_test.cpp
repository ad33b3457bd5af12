#include "tests/session/desktop_test.h"

#include <algorithm>

namespace desktop {

void DesktopTest::SetUp() {
  std::string missing;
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
  return desktop::menuWhen(item, condition, what);
}

std::vector<MenuEntry> menuWhen(const ItemView& item,
                                const std::function<bool(const std::vector<MenuEntry>&)>& condition,
                                const std::string& what) {
  std::vector<MenuEntry> menu;
  bool held = eventually([&] {
    menu = item.menu();
    return condition(menu);
  });
  EXPECT_TRUE(held) << "the menu never came to " << what << "; it reads:\n" << describe(menu);
  return menu;
}

MenuEntry find(const std::vector<MenuEntry>& menu, const QString& label) {
  for (const auto& entry : menu) {
    if (!entry.separator && entry.label == label) return entry;
  }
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
