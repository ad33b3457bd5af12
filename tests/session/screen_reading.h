#pragma once

#include <QImage>
#include <QRect>
#include <optional>
#include <vector>

#include "tests/session/wayland_session.h"

// What a screenshot tells of a panel that tells nothing else about what it draws:
// where an item is, the rows of its menu, and whether it drew an icon as it was sent.
namespace desktop {

// The bounding box of the pixels in area that differ from background; empty if none.
QRect areaUnlike(const QImage& image, const QRect& area, QRgb background);
// The box of one colour that the point is in: as far as its colour reaches along the
// point's row and column.
QRect boxAround(const QImage& image, QPoint inside);
// The bounding box of the pixels in area that differ between the two images.
QRect changedArea(const QImage& before, const QImage& after, const QRect& area);

// The rows of a menu drawn in frame, top to bottom: each band of text (an entry's
// label, enabled or not) and each separator line. Labels are left empty.
std::vector<PanelMenu::Row> menuRows(const QImage& image, const QRect& frame);

// Where an icon drawn unscaled over the area's background (its commonest colour)
// matches the area best, and by how much the colours differ there on average (0 to 255).
struct IconMatch {
  QPoint at;
  double error = 255;
};
std::optional<IconMatch> bestMatch(const QImage& area, const QImage& icon);

}  // namespace desktop
