// Which of Qt's platforms Vostrel runs on under a Wayland compositor, as its alert shows
// it: natively, except on GNOME, whose compositor frames and keeps above only windows
// that come through XWayland; there, through XWayland wherever it answers, unless
// QT_QPA_PLATFORM asks otherwise. On GNOME itself and on sway, which the desktop named
// in the environment makes stand in for it: the choice is Vostrel's, from the session it
// is told of, and the alert shows which it made.
#include "tests/wayland/wayland_fixture.h"

namespace desktop {
namespace {

class QtPlatform : public WaylandTest {};

TEST_P(QtPlatform, OnGnomeTheAlertComesThroughXWaylandUnlessAPlatformIsAskedFor) {
  const std::string xwayland = session().environment().at("DISPLAY");
  const struct {
    const char* desktop;   // XDG_CURRENT_DESKTOP
    const char* platform;  // QT_QPA_PLATFORM; empty: Qt left to choose
    std::string display;   // empty: no X server
    bool throughXWayland;
  } cases[] = {
      {"GNOME", "", xwayland, true}, {"ubuntu:GNOME", "", xwayland, true},
      {"sway", "", xwayland, false}, {"GNOME", "wayland", xwayland, false},
      {"GNOME", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("XDG_CURRENT_DESKTOP=") + c.desktop +
                 " QT_QPA_PLATFORM=" + c.platform + " DISPLAY=" + c.display);
    Running run(session(), {.extraEnv = {{"XDG_CURRENT_DESKTOP", c.desktop},
                                         {"QT_QPA_PLATFORM", c.platform},
                                         {"DISPLAY", c.display}}});
    ASSERT_EQ(run.failure(), "");
    waitChecked(run.vostrel, *run.item);
    // Either way the menu is the panel's: a left click is answered with the error on
    // which a panel opens its own.
    EXPECT_FALSE(run.vostrel.activate());
    ASSERT_TRUE(run.item->click(kCheck));
    const auto alert = alertOf(run.vostrel);
    ASSERT_TRUE(alert) << "no alert came";
    EXPECT_EQ(alert->xwayland, c.throughXWayland) << session().describeWindows();
    ASSERT_TRUE(session().focusAndWait(*alert)) << session().describeWindows();
    ASSERT_TRUE(session().pressKey("Return"));
    EXPECT_TRUE(eventually([&] { return windowsOf(run.vostrel).empty(); }))
        << "Return did not answer the alert:\n"
        << session().describeWindows();
    EXPECT_SILENT(run.vostrel);
  }
}

INSTANTIATE_TEST_SUITE_P(Sway, QtPlatform,
                         ::testing::Values(Desk{Compositor::sway, Panel::waybar, true}),
                         deskName);
INSTANTIATE_TEST_SUITE_P(Gnome, QtPlatform,
                         ::testing::Values(Desk{Compositor::gnome, Panel::gnomeShell, true}),
                         deskName);

}  // namespace
}  // namespace desktop
