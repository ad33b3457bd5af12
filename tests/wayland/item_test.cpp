// The item in the panel (waybar's tray under sway and KWin, Plasma's own panel, GNOME
// Shell's top bar): there whenever the panel is, with its glyph, update dot and menu,
// drawn by the panel as sent, and a left click that opens no window of the wrong kind.
#include <QDBusMessage>
#include <algorithm>

#include "tests/session/screen_reading.h"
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

// The pixmap size each panel asks for at scale 1: waybar's configured icon size, the
// size of the icons in Plasma's tray, GNOME's top bar icons.
int iconSizeOf(Panel panel) { return panel == Panel::gnomeShell ? 16 : 22; }

int distance(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                   std::abs(qBlue(a) - qBlue(b))});
}

// What is wrong with the panel's image of the item, against the pixmap of the size it
// asks for; empty when nothing. GNOME Shell's own image of it must be that pixmap. On
// the screen the pixmap must fit in somewhere as drawn at its size (a panel that scales a
// larger one down, as waybar does, comes close), with the glyph's brim and crown and the
// update dot where the pixmap has them.
std::string wrongWith(const QImage& shown, const QImage& sent, bool exact) {
  if (exact) {
    if (shown.size() != sent.size()) {
      return "an image of " + std::to_string(shown.width()) + "x" + std::to_string(shown.height());
    }
    int differing = 0;
    for (int y = 0; y < sent.height(); ++y) {
      for (int x = 0; x < sent.width(); ++x) {
        const QRgb a = shown.pixel(x, y), b = sent.pixel(x, y);
        const int off = std::max(std::abs(qAlpha(a) - qAlpha(b)), qAlpha(b) > 16 ? distance(a, b) : 0);
        if (off > 8) ++differing;
      }
    }
    return differing ? std::to_string(differing) + " pixels unlike the pixmap's" : "";
  }
  const auto match = bestMatch(shown, sent);
  if (!match || match->error >= 10) {
    return "the pixmap fits in nowhere (off by " +
           std::to_string(match ? int(match->error) : 255) + " on average)";
  }
  const double scale = sent.width() / 22.0;
  const double top = (sent.height() - 18.0 * scale) / 2;
  const struct {
    const char* part;
    double x, y;
  } parts[] = {{"the brim", 3, 7.5}, {"the crown", 11, 12}, {"the dot", 20, 15}};
  for (const auto& [part, x, y] : parts) {
    const QPoint at(int(x * scale), int(top + (18 - y) * scale));
    if (distance(shown.pixel(match->at + at), sent.pixel(at)) > 64) return std::string(part) + " not shown";
  }
  return {};
}

class Item : public WaylandTest {
 protected:
  // The panel shows the glyph with its dot as one of the pixmaps sent, the one of the
  // size it asks for, where the panel itself says the item is.
  void expectDrawnByThePanel(const WaylandVostrel& vostrel, const ItemView& item) {
    const auto registration = vostrel.registration();
    ASSERT_TRUE(registration) << "the item left the watcher";
    const QString title = item.stringProperty("Title").value_or(QString());
    const int size = iconSizeOf(GetParam().panel);
    QImage sent;
    for (const auto& pixmap : item.iconPixmaps()) {
      if (pixmap.width == size) sent = pixmap.image();
    }
    ASSERT_FALSE(sent.isNull()) << "no pixmap of " << size << " pixels";
    std::optional<QImage> shown;
    std::string wrong;
    // The panel redraws the item as the newest pixmaps come.
    const bool drawn = eventually([&] {
      shown = session().itemImage(*registration, title);
      wrong = shown ? wrongWith(*shown, sent, GetParam().panel == Panel::gnomeShell)
                    : "it shows no item";
      return wrong.empty();
    });
    if (shown) shown->save(QString::fromStdString((session().dir() / "item-shown.png").string()));
    EXPECT_TRUE(drawn) << "the panel does not show the " << size << "-pixel glyph as sent: "
                       << wrong << "; what it shows: " << (session().dir() / "item-shown.png");
  }
};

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
  expectDrawnByThePanel(vostrel, *item);
  EXPECT_EQ(session().itemsOfProcess(vostrel.pid()).size(), 1u);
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

  for (const char* when : {"the panel came late", "the panel restarted"}) {
    SCOPED_TRACE(when);
    if (std::string(when) == "the panel restarted") session().stopPanel();
    ASSERT_TRUE(session().startPanel()) << nameOf(GetParam().panel) << " did not start";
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
    EXPECT_EQ(session().itemsOfProcess(vostrel.pid()).size(), 1u);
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

INSTANTIATE_ON_EVERY_DESKTOP(Item);
INSTANTIATE_ON_EVERY_DESKTOP(LatePanel);

}  // namespace
}  // namespace desktop
