// "Open Tarnwick" under sway, KWin and Plasma focuses the window whose process is an
// ancestor of the parent, native or XWayland, through the compositor's own mechanism
// (sway's IPC whatever its focus_on_window_activation says, KWin's scripting), with
// Vostrel native or on XWayland; never another terminal of the same kind that came
// first. GNOME offers no such mechanism: there an XWayland terminal is raised through X
// (EWMH, which mutter honours), a native one stays where it is.
#include "tests/wayland/wayland_fixture.h"

namespace desktop {
namespace {

class OpenTarnwick : public WaylandTest {};

TEST_P(OpenTarnwick, FocusesTheTerminalThatHostsTheParentAndNoOther) {
  for (const Host host : {nativeTerminal(), Host::xterm}) {
    SCOPED_TRACE(std::string("Tarnwick in ") + nameOf(host));
    // Titles of this round's own: the last round's windows may still be closing.
    const std::string otherTitle = std::string("other ") + nameOf(host);
    const std::string tarnwickTitle = std::string("tarnwick in ") + nameOf(host);
    // The other terminal comes first, so a pick by order alone would take it.
    Child other = window(host, otherTitle);
    const auto otherWindow = session().windowTitled(otherTitle);
    ASSERT_TRUE(otherWindow) << "the other terminal did not show";
    // The stand-in keeps running through "Quit Tarnwick", which marks where a run's
    // actions have all been handled.
    StandIn parent(hostedIn(host, tarnwickTitle, /*ignoreTerm=*/true));
    ASSERT_TRUE(parent.ready()) << "the stand-in did not start in its terminal";
    const auto terminal = session().windowTitled(tarnwickTitle);
    ASSERT_TRUE(terminal) << "the stand-in's terminal did not show";
    EXPECT_EQ(terminal->xwayland, host == Host::xterm);

    ASSERT_TRUE(session().focusAndWait(*otherWindow))
        << "the other terminal did not take the focus:\n"
        << session().describeWindows();

    Vostrel vostrel(session(), parent.pid(), onDesk());
    const ItemView* item = vostrel.item();
    ASSERT_TRUE(item) << "no item registered";
    waitChecked(vostrel, *item);
    const bool raised = !(onGnome() && host == Host::gnomeTerminal);
    const WaylandWindow& expected = raised ? *terminal : *otherWindow;
    ASSERT_TRUE(item->click(kOpen, /*waitForReply=*/true));
    std::optional<Window> focused;
    if (raised) {
      EXPECT_TRUE(eventually([&] {
        focused = session().focusedWindow();
        return focused && focused->handle == terminal->handle;
      })) << "focused: "
          << (focused ? focused->title : std::string("nothing"));
    }

    // Once Quit has reached the parent, Open's request has long been handled: the
    // focus stays where it went.
    ASSERT_TRUE(item->click(kQuit, /*waitForReply=*/true));
    EXPECT_EQ(parent.logOnce(2), (std::vector<std::string>{"ready", "TERM"}));
    focused = session().focusedWindow();
    EXPECT_TRUE(focused && focused->handle == expected.handle)
        << "focused: " << (focused ? focused->title : std::string("nothing")) << ", not "
        << expected.title;
    EXPECT_TRUE(windowsOf(vostrel).empty()) << "Vostrel showed a window";
    EXPECT_SILENT(vostrel);
  }
}

INSTANTIATE_ON_EVERY_DESKTOP(OpenTarnwick);

}  // namespace
}  // namespace desktop
