// Alerts under sway, KWin, Plasma and GNOME: they open in front with the focus while
// another terminal has it (the compositor's own record of the focused window), stay
// above it, come forward again on a click on the item or a menu choice, and are
// answered from the keyboard. GNOME lets no program raise or keep above a native window
// of its own: there a native alert opens focused (mutter focuses new windows) and no
// more; through XWayland it does all of it (mutter honours the X11 requests).
#include "tests/wayland/wayland_fixture.h"

namespace desktop {
namespace {

const QString kOffer = installTitle(QStringLiteral("2.3.0"));

class Alerts : public WaylandTest {};

TEST_P(Alerts, CheckAndInstallOpenFocusedInFrontOfAnotherTerminalAndComeForwardOnAClick) {
  // The other terminal: foot on sway; on KWin an XWayland xterm (the test window would
  // do as well, but the focus moves between a native and an X11 client there).
  Child other = window(onSway() ? Host::foot : Host::xterm, "other-terminal");
  const auto otherWindow = session().windowTitled("other-terminal");
  ASSERT_TRUE(otherWindow) << "the other terminal did not show";

  WaylandRunning run(session(), native(), {.version = "2.3.0"});
  ASSERT_EQ(run.failure(), "");
  WaylandParent& parent = run.parent;
  WaylandVostrel& vostrel = run.vostrel;
  const ItemView* item = run.item;
  waitChecked(vostrel, *item);
  ASSERT_TRUE(eventually([&] { return shownIn(item->menu(), kOffer); }));

  struct Case {
    QString entry;
    std::string key;  // what answers it
    std::vector<std::string> launcherCalls;
    std::vector<std::string> parentLog;
  };
  const std::vector<Case> cases = {
      // "2.3.0 is available": OK.
      {kCheck, "Return", {"--check-update []", "--check-update []"}, {"ready"}},
      // The confirmation: Escape cancels, Return installs and signals the parent.
      {kOffer, "Escape", {"--check-update []", "--check-update []"}, {"ready"}},
      {kOffer,
       "Return",
       {"--check-update []", "--check-update []", "--update [790a]"},
       {"ready", "USR1"}},
  };
  const bool raisable = !(onGnome() && native());
  for (const auto& [entry, key, calls, parentLog] : cases) {
    SCOPED_TRACE(entry.toStdString() + ", answered with " + key);
    ASSERT_TRUE(session().focusAndWait(*otherWindow))
        << "the other terminal did not take the focus:\n"
        << session().describeWindows();

    ASSERT_TRUE(item->click(entry));
    auto alert = vostrel.alert();
    ASSERT_TRUE(alert) << "no alert came";
    std::optional<Window> focused;
    EXPECT_TRUE(eventually([&] {
      focused = session().focusedWindow();
      return focused && focused->pid == vostrel.pid();
    })) << "the alert opened without the focus; focused: "
        << (focused ? focused->title : std::string("nothing")) << "\n"
        << session().describeWindows();
    // In front of tiled windows (sway floats it) or kept above (KWin, GNOME's X11).
    const auto shown = vostrel.windows();
    ASSERT_EQ(shown.size(), 1u);
    if (raisable) {
      EXPECT_TRUE(onSway() ? shown.front().floating : shown.front().keptAbove)
          << "the alert may go behind other windows";
    }

    // The user turns to the other terminal; a click on the item brings the alert back.
    ASSERT_TRUE(session().focusAndWait(*otherWindow)) << session().describeWindows();
    ASSERT_TRUE(vostrel.activate());
    if (raisable) {
      EXPECT_TRUE(eventually([&] {
        focused = session().focusedWindow();
        return focused && focused->pid == vostrel.pid();
      })) << "a click on the item left the alert behind:\n"
          << session().describeWindows();
    }
    // So does a menu choice, which is dropped while the alert runs (it runs nothing: the
    // launcher's calls and the parent's log are checked below).
    if (raisable) {
      ASSERT_TRUE(session().focusAndWait(*otherWindow)) << session().describeWindows();
    }
    ASSERT_TRUE(item->click(kOpen, /*waitForReply=*/true));
    // Where it stays behind, the user clicks it to answer it.
    if (!raisable) {
      ASSERT_TRUE(session().focusAndWait(shown.front()));
    }
    EXPECT_TRUE(eventually([&] {
      focused = session().focusedWindow();
      return focused && focused->pid == vostrel.pid();
    })) << "a dropped menu choice left the alert behind:\n"
        << session().describeWindows();

    ASSERT_TRUE(session().pressKey(key));
    EXPECT_TRUE(eventually([&] { return vostrel.windows().empty(); }))
        << key << " did not answer the alert:\n"
        << session().describeWindows();
    EXPECT_EQ(parent.logOnce(parentLog.size()), parentLog);
    EXPECT_EQ(vostrel.launcherCalls(), calls);
  }
  EXPECT_FALSE(vostrel.process().poll()) << "vostrel ended";
  EXPECT_SILENT(vostrel);
}

INSTANTIATE_ON_EVERY_DESKTOP(Alerts);

}  // namespace
}  // namespace desktop
