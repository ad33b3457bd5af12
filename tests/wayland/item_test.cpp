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

// The size each panel shows its items at, at scale 1: waybar's configured icon size, the
// size of the icons in Plasma's tray, GNOME's top bar icons.
int iconSizeOf(Panel panel) { return panel == Panel::gnomeShell ? 16 : 22; }

int distance(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                   std::abs(qBlue(a) - qBlue(b))});
}

// The glyph's parts where a pixmap has them: the pixels in the glyph's own colour (that
// of the hat's middle; the outline's is of the other lightness) make two shapes, the hat
// and the dot beside it. The parts are the hat's leftmost pixel (the brim), its topmost
// (the crown) and the dot's middle one; none when the pixmap holds no two such shapes.
struct Part {
  const char* name;
  QPoint at;
};
std::vector<Part> partsOf(const QImage& pixmap) {
  const int w = pixmap.width(), h = pixmap.height();
  QPoint middle;
  int opaque = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (qAlpha(pixmap.pixel(x, y)) < 240) continue;
      middle += QPoint(x, y);
      ++opaque;
    }
  }
  if (!opaque) return {};
  const QRgb glyph = pixmap.pixel(middle / opaque);
  auto inGlyph = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < w && y < h && qAlpha(pixmap.pixel(x, y)) >= 240 &&
           distance(pixmap.pixel(x, y), glyph) <= 64;
  };
  std::vector<bool> seen(std::size_t(w) * h, false);
  std::vector<std::vector<QPoint>> shapes;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (!inGlyph(x, y) || seen[std::size_t(y) * w + x]) continue;
      auto& shape = shapes.emplace_back();
      std::vector<QPoint> open{{x, y}};
      seen[std::size_t(y) * w + x] = true;
      while (!open.empty()) {
        const QPoint p = open.back();
        open.pop_back();
        shape.push_back(p);
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = p.x() + dx, ny = p.y() + dy;
            if (!inGlyph(nx, ny) || seen[std::size_t(ny) * w + nx]) continue;
            seen[std::size_t(ny) * w + nx] = true;
            open.push_back({nx, ny});
          }
        }
      }
    }
  }
  if (shapes.size() < 2) return {};
  std::sort(shapes.begin(), shapes.end(),
            [](const auto& a, const auto& b) { return a.size() > b.size(); });
  const auto& hat = shapes[0];
  auto& dot = shapes[1];
  std::sort(dot.begin(), dot.end(),
            [](QPoint a, QPoint b) { return std::pair(a.y(), a.x()) < std::pair(b.y(), b.x()); });
  auto most = [&](auto less) { return *std::min_element(hat.begin(), hat.end(), less); };
  return {{"the brim", most([](QPoint a, QPoint b) { return a.x() < b.x(); })},
          {"the crown", most([](QPoint a, QPoint b) { return a.y() < b.y(); })},
          {"the dot", dot[dot.size() / 2]}};
}

// What is wrong with the panel's image of the item, against the pixmap drawn at the size
// the panel shows; empty when nothing. GNOME Shell's own image of it must be that pixmap.
// On the screen the pixmap must fit in somewhere as drawn, with the glyph's parts where
// the pixmap has them.
std::string wrongWith(const QImage& shown, const QImage& sent, bool exact) {
  if (exact) {
    if (shown.size() != sent.size()) {
      return "an image of " + std::to_string(shown.width()) + "x" + std::to_string(shown.height());
    }
    int differing = 0;
    for (int y = 0; y < sent.height(); ++y) {
      for (int x = 0; x < sent.width(); ++x) {
        const QRgb a = shown.pixel(x, y), b = sent.pixel(x, y);
        const int off =
            std::max(std::abs(qAlpha(a) - qAlpha(b)), qAlpha(b) > 16 ? distance(a, b) : 0);
        if (off > 8) ++differing;
      }
    }
    return differing ? std::to_string(differing) + " pixels unlike the pixmap's" : "";
  }
  const auto match = bestMatch(shown, sent);
  if (!match || match->error >= 10) {
    return "the pixmap fits in nowhere (off by " + std::to_string(match ? int(match->error) : 255) +
           " on average)";
  }
  const auto parts = partsOf(sent);
  if (parts.empty()) return "the pixmap holds no hat with a dot apart from it";
  for (const auto& [part, at] : parts) {
    if (distance(shown.pixel(match->at + at), sent.pixel(at)) > 64)
      return std::string(part) + " not shown";
  }
  return {};
}

// The pixmaps as a panel that shows its items at side pixels may draw them: the one of
// that size as it is, a larger one scaled down (waybar draws the largest it is sent).
struct Drawn {
  int from;  // the side of the pixmap sent
  QImage image;
};
std::vector<Drawn> drawnAt(const std::vector<IconPixmap>& pixmaps, int side) {
  std::vector<Drawn> drawn;
  for (const auto& pixmap : pixmaps) {
    if (pixmap.width < side || pixmap.height < side) continue;
    const QImage image = pixmap.image();
    drawn.push_back({pixmap.width, pixmap.width == side
                                       ? image
                                       : image.scaled(side, side, Qt::IgnoreAspectRatio,
                                                      Qt::SmoothTransformation)});
  }
  return drawn;
}

class Item : public WaylandTest {
 protected:
  // The panel shows the glyph with its dot as one of the pixmaps sent, drawn at the
  // size it shows its items at, where the panel itself says the item is. GNOME Shell
  // takes the one of its size as it is.
  void expectDrawnByThePanel(const Vostrel& vostrel, const ItemView& item) {
    const auto registration = vostrel.registration();
    ASSERT_TRUE(registration) << "the item left the watcher";
    const QString title = item.stringProperty("Title").value_or(QString());
    const int size = iconSizeOf(GetParam().panel);
    const bool exact = GetParam().panel == Panel::gnomeShell;
    std::vector<Drawn> sent = drawnAt(item.iconPixmaps(), size);
    if (exact) std::erase_if(sent, [&](const Drawn& drawn) { return drawn.from != size; });
    ASSERT_FALSE(sent.empty()) << "no pixmap of " << size << " pixels or more";
    std::optional<QImage> shown;
    std::string wrong;
    // The panel redraws the item as the newest pixmaps come.
    const bool drawn = eventually([&] {
      shown = session().itemImage(*registration, title);
      wrong = shown ? "" : "it shows no item";
      for (std::size_t i = 0; shown && i < sent.size(); ++i) {
        const std::string off = wrongWith(*shown, sent[i].image, exact);
        if (off.empty()) return true;
        wrong += (i ? "; from " : "from ") + std::to_string(sent[i].from) + ": " + off;
      }
      return false;
    });
    if (drawn) return;
    const auto dir = session().dir();
    if (shown) shown->save(QString::fromStdString((dir / "item-shown.png").string()));
    for (const auto& [from, image] : sent) {
      image.save(
          QString::fromStdString((dir / ("item-sent-" + std::to_string(from) + ".png")).string()));
    }
    ADD_FAILURE() << "the panel does not show the glyph as sent at " << size << " pixels: " << wrong
                  << "; what it shows: " << (dir / "item-shown.png") << ", what was sent, drawn at "
                  << size << ": " << (dir / "item-sent-*.png");
  }
};

TEST_P(Item, ComesWithThePanelThereFirstWithGlyphDotAndTheSevenEntries) {
  Running run(session(), onDesk({.version = "2.3.0"}));
  ASSERT_EQ(run.failure(), "");
  Vostrel& vostrel = run.vostrel;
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
  StandIn parent(inSession(session()));
  ASSERT_TRUE(parent.ready());
  VostrelOptions options;
  options.version = "2.3.0";
  Vostrel vostrel(session(), parent.pid(), onDesk(options));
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
  Running run(session(), onDesk());
  ASSERT_EQ(run.failure(), "");
  Vostrel& vostrel = run.vostrel;
  const ItemView* item = run.item;
  waitChecked(vostrel, *item);
  EXPECT_EQ(item->property("ItemIsMenu"), QVariant(true));
  const QDBusMessage reply = item->callItem(QStringLiteral("Activate"), {10, 10});
  EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
  EXPECT_EQ(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.NotSupported"))
      << reply.errorMessage().toStdString();
  ASSERT_TRUE(item->click(kCheck));
  const auto alert = alertOf(vostrel);
  ASSERT_TRUE(alert) << "no alert came";
  // The click was answered before the choice was made: a window it opened is on
  // the compositor's record before the alert is.
  const auto shown = windowsOf(vostrel);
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
