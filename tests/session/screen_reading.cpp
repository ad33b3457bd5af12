/*
 * Finds menus, icons and changes in screenshots purely by comparing pixel colours. Two colours
 * differ by their largest channel difference, and each search sets its own tolerance for that.
 * Menu rows and icon matches are judged against the commonest colour of their area, taken as the
 * background. No state is kept between calls.
 */
#include "tests/session/screen_reading.h"

#include <algorithm>
#include <cstdlib>
#include <map>

namespace desktop {
namespace {

// Alpha is ignored. (10, 20, 30) and (12, 50, 30) are 30 apart, from the green channel.
int channelDistance(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                   std::abs(qBlue(a) - qBlue(b))});
}

// The colour most of the area has: a menu's background.
QRgb commonColour(const QImage& image, const QRect& area) {
  // Alpha is forced to opaque, so that equal colours count as one. On a tie the lowest colour
  // value wins, as the map is sorted and only a higher count replaces the best.
  std::map<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
  }
  QRgb best = 0;
  int most = -1;
  for (const auto& [colour, count] : counts) {
    if (count > most) {
      best = colour;
      most = count;
    }
  }
  return best;
}

}  // namespace

// Gives the bounding box of the differing pixels, or a null rectangle when there are none.
QRect areaUnlike(const QImage& image, const QRect& area, QRgb background) {
  QRect found;
  const QRect inside = area & image.rect();
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) {
      if (channelDistance(image.pixel(x, y), background) > 24) found |= QRect(x, y, 1, 1);
    }
  }
  return found;
}

// Walks from inside along four straight lines, each ending before the first pixel unlike the
// starting one. Text on those lines would end the walk early, so the point needs a clear path to
// the edges.
QRect boxAround(const QImage& image, QPoint inside) {
  if (!image.rect().contains(inside)) return {};
  const QRgb colour = image.pixel(inside);
  auto same = [&](int x, int y) { return channelDistance(image.pixel(x, y), colour) <= 8; };
  int left = inside.x(), right = inside.x(), top = inside.y(), bottom = inside.y();
  while (left > 0 && same(left - 1, inside.y())) --left;
  while (right + 1 < image.width() && same(right + 1, inside.y())) ++right;
  while (top > 0 && same(inside.x(), top - 1)) --top;
  while (bottom + 1 < image.height() && same(inside.x(), bottom + 1)) ++bottom;
  return QRect(QPoint(left, top), QPoint(right, bottom));
}

QRect changedArea(const QImage& before, const QImage& after, const QRect& area) {
  QRect found;
  // Only pixels that both images have are compared.
  const QRect inside = area & before.rect() & after.rect();
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) {
      if (channelDistance(before.pixel(x, y), after.pixel(x, y)) > 8) found |= QRect(x, y, 1, 1);
    }
  }
  return found;
}

// Classes each pixel line as blank, text or separator and turns runs of one kind into rows, top to
// bottom. Labels and the enabled state are not read.
std::vector<PanelMenu::Row> menuRows(const QImage& image, const QRect& frame) {
  // Away from the menu's border and rounded corners.
  const QRect inner = frame.adjusted(6, 3, -6, -3) & image.rect();
  std::vector<PanelMenu::Row> rows;
  if (inner.width() < 8 || inner.height() < 8) return rows;
  const QRgb background = commonColour(image, inner);
  enum class Kind { blank, text, line };
  auto kindOf = [&](int y) {
    int strong = 0;
    std::map<QRgb, int> others;
    for (int x = inner.left(); x <= inner.right(); ++x) {
      const QRgb pixel = image.pixel(x, y) | 0xff000000u;
      const int distance = channelDistance(pixel, background);
      if (distance > 48) ++strong;
      if (distance > 6) ++others[pixel];
    }
    // A separator crosses most of the menu in one colour; letters are of many shades.
    for (const auto& [colour, count] : others) {
      // Three quarters of the width: 150 pixels of one colour when inner is 200 wide.
      if (count * 4 >= inner.width() * 3) return Kind::line;
    }
    // A single strong pixel is taken for noise.
    return strong >= 2 ? Kind::text : Kind::blank;
  };
  int start = -1;
  Kind current = Kind::blank;
  auto close = [&](int end) {
    if (current == Kind::blank || start < 0) return;
    // end is exclusive: a band from 10 to 20 is 10 high and centred on 14.
    const int height = end - start;
    // A text band is as tall as letters; a separator a pixel or two.
    if ((current == Kind::text && height >= 4) || (current == Kind::line && height <= 3)) {
      PanelMenu::Row row;
      row.separator = current == Kind::line;
      row.centre = QPoint(frame.center().x(), (start + end - 1) / 2);
      rows.push_back(row);
    }
  };
  for (int y = inner.top(); y <= inner.bottom(); ++y) {
    const Kind kind = kindOf(y);
    if (kind != current) {
      close(y);
      current = kind;
      start = y;
    }
  }
  // Closes a band that reaches the last line, which no change of kind would end.
  close(inner.bottom() + 1);
  return rows;
}

// Tries every position of the icon within area and keeps the lowest mean error, the first one on a
// tie. Even a poor best is returned, so the caller must judge error.
std::optional<IconMatch> bestMatch(const QImage& area, const QImage& icon) {
  if (icon.isNull() || area.width() < icon.width() || area.height() < icon.height()) {
    return std::nullopt;
  }
  const QImage argb = icon.convertToFormat(QImage::Format_ARGB32);
  const QRgb background = commonColour(area, area.rect());
  IconMatch best;
  for (int top = 0; top + argb.height() <= area.height(); ++top) {
    for (int left = 0; left + argb.width() <= area.width(); ++left) {
      // Opaque pixels show the icon's own colour, clear ones the panel; edges that are
      // blended count for nothing.
      long total = 0, counted = 0;
      for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
          const QRgb want = argb.pixel(x, y);
          const int alpha = qAlpha(want);
          if (alpha > 16 && alpha < 240) continue;
          total += channelDistance(area.pixel(left + x, top + y), alpha >= 240 ? want : background);
          ++counted;
        }
      }
      // With no pixel counted, the error is 255, the largest a mean can be.
      const double error = counted ? double(total) / double(counted) : 255;
      if (error < best.error) best = {QPoint(left, top), error};
    }
  }
  return best;
}

}  // namespace desktop
