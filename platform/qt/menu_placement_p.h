#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Where Vostrel's own menu opens on screen: beside the item's icon, or beside the point a
// host gives with a click, never over a panel and kept on the screen.
namespace vostrel::platform::qt {

// Where a menu of menuSize opens for an item whose icon is at icon on screen (global
// coordinates): beside the icon, away from the screen edge the icon's panel is on
// (below an icon at the top, above one at the bottom, beside one at either side),
// on the other side where there is no room, and kept on the screen.
QPoint menuOrigin(const QRect& icon, const QSize& menuSize, const QRect& screen);

// Where Vostrel's own menu of menuSize opens for a click the host places at point
// (global coordinates) on screen, whose area free of panels is available: a point on a
// panel (outside available) puts the menu at the edge of the free area beside it, never
// over the panel; a point in the free area opens the menu beside it, away from the
// nearest screen edge (menuOrigin). Always on the free area, where it fits.
QPoint menuNear(QPoint point, QSize menuSize, const QRect& screen, const QRect& available);

}  // namespace vostrel::platform::qt
