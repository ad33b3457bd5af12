// The panel's own menu of the item, opened by a real pointer click on the item where the
// panel draws it: it shows the entries Vostrel exports, in order (GNOME Shell says their
// labels; elsewhere a screenshot shows its rows and separators), and a choice from it,
// clicked there too, runs.
#include "tests/wayland/wayland_fixture.h"

namespace desktop {
namespace {

const QString kOffer = installTitle(QStringLiteral("2.3.0"));

class HostMenu : public WaylandTest {
 protected:
  void opensAndRunsAChoice(int button) {
    Running run(session(), onDesk({.version = "2.3.0"}));
    ASSERT_EQ(run.failure(), "");
    Vostrel& vostrel = run.vostrel;
    const ItemView* item = run.item;
    waitChecked(vostrel, *item);
    std::vector<MenuEntry> exported;
    ASSERT_TRUE(eventually([&] {
      exported = item->menu();
      return shownIn(exported, kOffer);
    })) << describe(exported);
    std::erase_if(exported, [](const MenuEntry& entry) { return !entry.visible; });
    const auto registration = vostrel.registration();
    ASSERT_TRUE(registration);
    const QString title = item->stringProperty("Title").value_or(QString());

    const auto menu = session().clickItemForMenu(*registration, title, button);
    // What the screen shows, for a look when the menu is not what it should be.
    const auto shot = (session().dir() / "menu.png").string();
    if (auto screen = session().screenshot()) screen->save(QString::fromStdString(shot));
    ASSERT_TRUE(menu) << "no menu of the panel's opened on a click with button " << button
                      << "; the screen: " << shot;
    ASSERT_EQ(menu->rows.size(), exported.size())
        << describe(*menu) << "exported:\n"
        << describe(exported) << "the screen: " << shot;
    std::optional<std::size_t> check;
    for (std::size_t i = 0; i < exported.size(); ++i) {
      SCOPED_TRACE("row " + std::to_string(i));
      EXPECT_EQ(menu->rows[i].separator, exported[i].separator) << describe(*menu);
      if (exported[i].label == kCheck) check = i;
      if (menu->labelled && !exported[i].separator) {
        EXPECT_EQ(menu->rows[i].label, exported[i].label);
        EXPECT_EQ(menu->rows[i].enabled, exported[i].enabled) << exported[i].label.toStdString();
      }
    }
    ASSERT_TRUE(check) << describe(exported);

    // "Check for Updates…", clicked in the panel's menu, checks again and says so.
    ASSERT_TRUE(session().choose(menu->rows[*check]));
    EXPECT_TRUE(eventually([&] { return vostrel.launcherCalls().size() == 2; }))
        << "the choice ran nothing; " << describe(*menu);
    ASSERT_TRUE(alertOf(vostrel)) << "no alert came";
    // Answered as a user would, who clicks it first where it has no focus (GNOME, just
    // after the shell's own menu had the pointer and keyboard).
    ASSERT_TRUE(eventually([&] {
      const auto focused = session().focusedWindow();
      if (focused && focused->pid == vostrel.pid()) return true;
      for (const auto& shown : windowsOf(vostrel)) session().focus(shown);
      return false;
    })) << "the alert takes no focus:\n"
        << session().describeWindows();
    ASSERT_TRUE(session().pressKey("Return"));
    EXPECT_TRUE(eventually([&] { return windowsOf(vostrel).empty(); }))
        << session().describeWindows();
    EXPECT_EQ(vostrel.launcherCalls(),
              (std::vector<std::string>{"--check-update []", "--check-update []"}));
    EXPECT_SILENT(vostrel);
  }
};

// The panel's menu is the menu on a left click: Vostrel's item says it is a menu
// (ItemIsMenu), and a panel that still asks it to activate (Plasma) hears that it will
// not.
TEST_P(HostMenu, ALeftClickOnTheItemOpensThePanelsMenuAndAChoiceFromItRuns) {
  opensAndRunsAChoice(1);
}

TEST_P(HostMenu, ARightClickOnTheItemOpensThePanelsMenuAndAChoiceFromItRuns) {
  opensAndRunsAChoice(3);
}

INSTANTIATE_ON_EVERY_DESKTOP(HostMenu);

}  // namespace
}  // namespace desktop
