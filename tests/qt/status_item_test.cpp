// The status item and its button: what is set is read back.
#include "platform/status_item.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "platform/qt/running_apps_p.h"
#include "platform/running_apps.h"
#include "presentation/glyph.h"
#include "support.h"

namespace {

TEST(StatusItem, ButtonStateReadsBackAndTheApplicationKeepsItsName) {
  // Its destructor puts the hooks back even when the ASSERT below leaves the test early.
  qttest::HookReset reset;
  // Read before the label is set, so the last check compares with whatever name the test program
  // had.
  const QString name = QCoreApplication::applicationName();
  auto item = vostrel::platform::StatusItem::create();
  auto menu = vostrel::platform::Menu::make();
  menu->addEntry(vostrel::platform::MenuEntry::make("Quit Tarnwick"));
  item->setMenu(menu);
  EXPECT_EQ(item->menu(), menu.get());

  vostrel::platform::StatusButton* button = item->button();
  // Fatal, unlike the other checks, because the lines below dereference the button.
  ASSERT_NE(button, nullptr);
  auto glyph = vostrel::presentation::makeGlyph(true);
  button->setImage(glyph);
  button->setToolTip("Tarnwick Vostrel");
  button->setAccessibilityLabel("Tarnwick Vostrel");
  EXPECT_EQ(button->image(), glyph);
  EXPECT_EQ(button->toolTip(), "Tarnwick Vostrel");
  EXPECT_EQ(button->accessibilityLabel(), "Tarnwick Vostrel");
  // The label is the item's own Title: the application keeps its name.
  EXPECT_EQ(QCoreApplication::applicationName(), name);
}

TEST(StatusItem, ItemsMadeWhileButtonsAreOffHaveNone) {
  qttest::HookReset reset;
  vostrel::platform::testing::setStatusItemsHaveButton(false);
  auto without = vostrel::platform::StatusItem::create();
  EXPECT_EQ(without->button(), nullptr);
  // A missing button does not stop the item from taking a menu.
  without->setMenu(vostrel::platform::Menu::make());
  EXPECT_NE(without->menu(), nullptr);
  // The setting is tried on a newly made item; the earlier one is not looked at again.
  vostrel::platform::testing::setStatusItemsHaveButton(true);
  EXPECT_NE(vostrel::platform::StatusItem::create()->button(), nullptr);
}

TEST(RunningApplications, NoneForUnknownIdentifiersOrWithoutX11) {
  EXPECT_TRUE(
      vostrel::platform::runningApplicationsWithBundleIdentifier("com.example.Other", getpid())
          .empty());
  const char* display = getenv("DISPLAY");
  // Copied because the pointer from getenv need not stay valid once the variable is unset; after
  // that, display only tells whether there was a value.
  const std::string saved = display ? display : "";
  unsetenv("DISPLAY");
  EXPECT_TRUE(
      vostrel::platform::runningApplicationsWithBundleIdentifier("com.apple.Terminal", getpid())
          .empty());
  EXPECT_FALSE(vostrel::platform::RunningApplication::Impl::make(
                   {vostrel::platform::qt::Mechanism::ewmh, getpid(), "xterm", {1}})
                   .activate(true));
  // Reached even after a failed check, since EXPECT does not return. A DISPLAY that was unset at
  // the start simply stays unset.
  if (display) setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
