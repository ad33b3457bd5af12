// The item in waybar's tray under sway and KWin: there whenever the panel is, with its
// glyph, update dot and menu, and a left click that opens no window of the wrong kind.
#include <QDBusMessage>
#include <algorithm>

#include "tests/wayland/wayland_fixture.h"

namespace desktop {
namespace {

const QString kOffer = installTitle(QStringLiteral("2.3.0"));

// The glyph's brim and crown, and the dot in the top-right, in the largest pixmap.
void expectGlyphWithDot(const ItemView& item) {
  EXPECT_TRUE(eventually([&] { return showsDot(item) == true; })) << "no dot in the top-right";
  auto pixmaps = item.iconPixmaps();
  ASSERT_FALSE(pixmaps.empty()) << "no icon pixmaps";
  auto largest = *std::max_element(pixmaps.begin(), pixmaps.end(),
                                   [](const auto& a, const auto& b) { return a.width < b.width; });
  ASSERT_GE(largest.width, 22);
  ASSERT_EQ(largest.width, largest.height);
  const QImage image = largest.image();
  EXPECT_GT(glyphAlpha(image, 3, 7.5), 128) << "brim, left";
  EXPECT_GT(glyphAlpha(image, 11, 12), 128) << "crown";
  EXPECT_LT(glyphAlpha(image, 1, 16), 16) << "top-left corner";
  EXPECT_GT(glyphAlpha(image, 20, 15), 128) << "dot";
}

// How many items the watcher holds for this process: never two.
int itemsOf(const WaylandSession& session, pid_t pid) {
  int count = 0;
  for (const QString& entry : session.registeredItems()) {
    const QString service = entry.left(entry.indexOf('/'));
    auto call =
        QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "GetConnectionUnixProcessID");
    call << service;
    auto reply = session.bus().call(call, QDBus::Block, 5000);
    if (!reply.arguments().isEmpty() && reply.arguments().first().toUInt() == uint(pid)) ++count;
  }
  return count;
}

class Item : public WaylandTest {};

TEST_P(Item, ComesWithThePanelThereFirstWithGlyphDotAndTheSevenEntries) {
  WaylandRunning run(session(), native(), {.version = "2.3.0"});
  ASSERT_EQ(run.failure(), "");
  WaylandVostrel& vostrel = run.vostrel;
  const ItemView* item = run.item;
  auto tip = item->toolTip();
  ASSERT_TRUE(tip);
  EXPECT_EQ(tip->title, "Tarnwick Vostrel");
  std::vector<MenuEntry> menu;
  ASSERT_TRUE(eventually([&] {
    menu = item->menu();
    return shownIn(menu, kOffer) && enabledIn(menu, kCheck);
  })) << describe(menu);
  expectSevenEntries(menu, QStringLiteral("bundled runtime 1.2"), QStringLiteral("2.3.0"));
  expectGlyphWithDot(*item);
  EXPECT_EQ(itemsOf(session(), vostrel.pid()), 1);
  EXPECT_SILENT(vostrel);
}

class LatePanel : public WaylandTest {
 protected:
  bool panelFirst() const override { return false; }
};

TEST_P(LatePanel, ItemComesWithThePanelAndOnceAgainAfterItRestarts) {
  WaylandParent parent(session());
  ASSERT_TRUE(parent.ready());
  VostrelOptions options;
  options.version = "2.3.0";
  WaylandVostrel vostrel(session(), parent.pid(), native(), options);
  // Running without a panel: its start-up check has reached the launcher.
  ASSERT_TRUE(eventually([&] { return !vostrel.launcherCalls().empty(); }));
  EXPECT_FALSE(vostrel.process().poll()) << "vostrel ended without a panel";

  for (const char* when : {"waybar came late", "waybar restarted"}) {
    SCOPED_TRACE(when);
    if (std::string(when) == "waybar restarted") session().stopPanel();
    ASSERT_TRUE(session().startPanel()) << "waybar did not start";
    const ItemView* item = vostrel.item();
    ASSERT_TRUE(item) << "no item registered";
    // With the state it had: the update found before is still offered.
    std::vector<MenuEntry> menu;
    ASSERT_TRUE(eventually([&] {
      menu = item->menu();
      return shownIn(menu, kOffer);
    })) << describe(menu);
    expectSevenEntries(menu, QStringLiteral("bundled runtime 1.2"), QStringLiteral("2.3.0"));
    expectGlyphWithDot(*item);
    EXPECT_EQ(itemsOf(session(), vostrel.pid()), 1);
  }
  EXPECT_SILENT(vostrel);
}

// A left click, as hosts that do not read ItemIsMenu send it (Activate; Plasma 5's tray),
// is answered with an error, on which such a host opens its own menu, and opens no window:
// Vostrel's own menu would become a toplevel window under a Wayland compositor (and open
// mid-screen through XWayland, where the pointer over the panel is unknown to the X
// server). A choice that follows shows its alert, and with it every window the click
// might have opened.
TEST_P(Item, ALeftClickLeavesTheMenuToTheHostAndOpensNoWindow) {
  WaylandRunning run(session(), native());
  ASSERT_EQ(run.failure(), "");
  WaylandVostrel& vostrel = run.vostrel;
  const ItemView* item = run.item;
  waitChecked(vostrel, *item);
  EXPECT_EQ(item->property("ItemIsMenu"), QVariant(true));
  const QDBusMessage reply = item->callItem(QStringLiteral("Activate"), {10, 10});
  EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
  EXPECT_EQ(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.NotSupported"))
      << reply.errorMessage().toStdString();
  ASSERT_TRUE(item->click(kCheck));
  const auto alert = vostrel.alert();
  ASSERT_TRUE(alert) << "no alert came";
  // The click was answered before the choice was made: a window it opened is on
  // the compositor's record before the alert is.
  const auto shown = vostrel.windows();
  ASSERT_EQ(shown.size(), 1u) << "the left click opened a window besides the alert";
  if (!native()) {
    // A menu is an X window the compositor does not manage: asked of X too.
    auto mapped = session().run(
        {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(vostrel.pid())});
    EXPECT_EQ(lines(mapped.value_or("")).size(), 1u) << mapped.value_or("(none)");
  }
  EXPECT_SILENT(vostrel);
}

INSTANTIATE_TEST_SUITE_P(Desks, Item, ::testing::ValuesIn(allDesks()), deskName);
INSTANTIATE_TEST_SUITE_P(Desks, LatePanel, ::testing::ValuesIn(allDesks()), deskName);

}  // namespace
}  // namespace desktop
