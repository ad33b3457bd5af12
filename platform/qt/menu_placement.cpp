// Where Vostrel's own menu opens: computed from the icon's or the click's place, the
// menu's size and the screen, so the item draws it wherever a panel is.
#include <algorithm>
#include <vector>

#include "platform/qt/menu_placement_p.h"

namespace vostrel::platform::qt {

namespace {

// start, moved as little as needed for length to fit between low and high (from low, where
// it cannot fit).
int along(int start, int length, int low, int high) {
  return std::clamp(start, low, std::max(low, high - length));
}

}  // namespace

QPoint menuOrigin(const QRect& icon, const QSize& menuSize, const QRect& screen) {
  const int w = menuSize.width(), h = menuSize.height();
  const int x = along(icon.left(), w, screen.left(), screen.right() + 1);
  const int y = along(icon.top(), h, screen.top(), screen.bottom() + 1);
  const QPoint below(x, icon.bottom() + 1), above(x, icon.top() - h);
  const QPoint right(icon.right() + 1, y), left(icon.left() - w, y);
  const bool fitsBelow = icon.bottom() + 1 + h <= screen.bottom() + 1;
  const bool fitsAbove = icon.top() - h >= screen.top();
  const bool fitsRight = icon.right() + 1 + w <= screen.right() + 1;
  const bool fitsLeft = icon.left() - w >= screen.left();

  // The panel is on the edge nearest the icon; the menu opens away from it.
  const int toTop = icon.top() - screen.top(), toBottom = screen.bottom() - icon.bottom();
  const int toLeft = icon.left() - screen.left(), toRight = screen.right() - icon.right();
  const int nearest = std::min({toTop, toBottom, toLeft, toRight});
  struct Choice {
    bool fits;
    QPoint at;
  };
  std::vector<Choice> order;
  if (nearest == toTop || nearest == toBottom) {
    const bool top = nearest == toTop;
    order = {{top ? fitsBelow : fitsAbove, top ? below : above},
             {top ? fitsAbove : fitsBelow, top ? above : below},
             {fitsRight, right},
             {fitsLeft, left}};
  } else {
    const bool atLeft = nearest == toLeft;
    order = {{atLeft ? fitsRight : fitsLeft, atLeft ? right : left},
             {atLeft ? fitsLeft : fitsRight, atLeft ? left : right},
             {fitsBelow, below},
             {fitsAbove, above}};
  }
  for (const Choice& choice : order)
    if (choice.fits) return choice.at;
  // Room nowhere: as near the first choice as the screen allows.
  return QPoint(along(order.front().at.x(), w, screen.left(), screen.right() + 1),
                along(order.front().at.y(), h, screen.top(), screen.bottom() + 1));
}

QPoint menuNear(QPoint point, QSize menuSize, const QRect& screen, const QRect& available) {
  const QRect area = available.isEmpty() ? screen : available;
  if (area.contains(point)) return menuOrigin(QRect(point, QSize(1, 1)), menuSize, area);
  const int x = along(point.x(), menuSize.width(), area.left(), area.right() + 1);
  const int y = along(point.y(), menuSize.height(), area.top(), area.bottom() + 1);
  // The panel is on the side of the free area that the point lies beyond.
  if (point.y() < area.top()) return {x, area.top()};
  if (point.y() > area.bottom())
    return {x, std::max(area.top(), area.bottom() + 1 - menuSize.height())};
  if (point.x() < area.left()) return {area.left(), y};
  return {std::max(area.left(), area.right() + 1 - menuSize.width()), y};
}

}  // namespace vostrel::platform::qt
