/*
 * Checks two placement functions with plain rectangles: menuOrigin, given an icon, and menuNear,
 * given a point and the free area of the screen. Each test walks a table of cases and compares the
 * exact top-left corner, then checks separately that the whole menu lies where it may.
 */
#include <gtest/gtest.h>

#include "platform/qt/menu_placement_p.h"

namespace {

// Beside the item's icon, as an XEmbed tray shows it.
TEST(MenuPlacement, OpensBesideTheIconAwayFromItsPanelAndStaysOnTheScreen) {
  const QRect screen(0, 0, 1280, 1024);
  const QSize menu(200, 180);
  const struct {
    const char* where;
    QRect icon;
    // The menu's expected top-left corner. In the first row y is 2 + 22 = 24, just under the icon,
    // and x is pulled back from 1250 to 1280 - 200 = 1080.
    QPoint origin;
    QRect screen;
  } cases[] = {
      {"panel at the top, icon at the right end", {1250, 2, 22, 22}, {1080, 24}, screen},
      {"panel at the top, icon at the left end", {4, 2, 22, 22}, {4, 24}, screen},
      {"panel at the bottom", {600, 1000, 22, 22}, {600, 820}, screen},
      {"panel at the left edge", {1, 500, 22, 22}, {23, 500}, screen},
      {"panel at the right edge, low down", {1257, 900, 22, 22}, {1057, 844}, screen},
      // No room below or above the icon: beside it.
      {"a screen too short", {100, 100, 22, 22}, {122, 100}, {0, 0, 1280, 300}},
      // On a second screen to the right of the first.
      {"a screen at an offset", {2530, 2, 22, 22}, {2360, 24}, {1280, 0, 1280, 1024}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    const QPoint origin = vostrel::platform::qt::menuOrigin(c.icon, menu, c.screen);
    EXPECT_EQ(origin, c.origin);
    const QRect placed(origin, menu);
    // QRect covers pixels, so touching is no overlap: an icon at y 2, 22 high, ends at row 23 and
    // a menu may start at 24.
    EXPECT_FALSE(placed.intersects(c.icon)) << "over the icon";
    EXPECT_TRUE(c.screen.contains(placed)) << "off the screen";
  }
  // Too large for any side: kept on the screen all the same.
  const QRect tiny(0, 0, 150, 150);
  // A 140-pixel menu on a 150-pixel screen has to cover this icon, so only containment is checked.
  EXPECT_TRUE(tiny.contains(QRect(
      vostrel::platform::qt::menuOrigin({60, 2, 22, 22}, {140, 140}, tiny), QSize(140, 140))));
}

// Beside a click a host places.
TEST(MenuNear, OpensBesideThePointAndNeverOverAPanel) {
  const QRect screen(0, 0, 1000, 800);
  const QSize menu(200, 150);
  const struct {
    const char* what;
    QRect available;
    QPoint point;
    // One pixel below the point where that fits. At y 780 it would end past 800, so it goes above:
    // 780 - 150 = 630.
    QPoint at;
  } cases[] = {
      {"a point in the free area", QRect(0, 30, 1000, 770), QPoint(300, 200), QPoint(300, 201)},
      {"a point on a top panel", QRect(0, 30, 1000, 770), QPoint(500, 10), QPoint(500, 30)},
      {"a point on a top panel at the right", QRect(0, 30, 1000, 770), QPoint(990, 10),
       QPoint(800, 30)},
      {"a point on a bottom panel", QRect(0, 0, 1000, 770), QPoint(500, 790), QPoint(500, 620)},
      {"a point on a left panel", QRect(40, 0, 960, 800), QPoint(20, 400), QPoint(40, 400)},
      {"a point on a right panel", QRect(0, 0, 960, 800), QPoint(980, 400), QPoint(760, 400)},
      {"near the bottom of the free area", QRect(0, 30, 1000, 770), QPoint(500, 780),
       QPoint(500, 630)},
      {"no panel known", QRect(), QPoint(500, 5), QPoint(500, 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QPoint at = vostrel::platform::qt::menuNear(c.point, menu, screen, c.available);
    EXPECT_EQ(at, c.at);
    // An empty QRect contains nothing, so the case without a known panel checks the position
    // alone.
    if (!c.available.isEmpty()) {
      EXPECT_TRUE(c.available.contains(QRect(at, menu)));
    }
  }
}

}  // namespace
