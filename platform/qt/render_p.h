#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPalette>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <memory>

#include "platform/image.h"

// Pixels of platform::Image, for the status item, the tests and tools/glyph-png.
namespace vostrel::platform::qt {

// The image as its handler draws it (the glyph: black on transparent), at
// devicePixelRatio: size() points become size() * ratio pixels, rows growing downward.
QImage renderImage(const Image& image, qreal devicePixelRatio);

// The two colours a template image is shown in: the glyph itself and its outline.
struct TemplateColors {
  QColor glyph;
  QColor outline;
};
// Taken from palette: its window text colour, and an opaque outline of the opposite
// lightness (black or white).
TemplateColors templateColors(const QPalette& palette);

// The image as the panel shows it. A template image's alpha mask is filled with
// colors.glyph over a one-point outline in colors.outline; other images are left as drawn.
QImage renderForPanel(const Image& image, qreal devicePixelRatio, const TemplateColors& colors);

// The square sizes, in device-independent pixels, that panels show their items at.
inline constexpr int kPanelSizes[] = {16, 22, 24, 32, 48};

// The image as a panel's item shows it: fitted and centred in a square of side pixels,
// drawn for that size (a template image in colors), the rest transparent.
QImage renderSquare(const Image& image, int side, const TemplateColors& colors);

// An icon that draws image on demand, at whatever size and pixel ratio is asked for,
// in the colours of the application's palette at the time of drawing. With named, its
// name is the image's while the icon theme has an icon of that name (themedIconFile);
// otherwise it has none, and a panel shows what it draws.
QIcon makeIcon(std::shared_ptr<const Image> image, bool named = true);

// The file of the scalable status icon called name in the hicolor theme, which every
// icon theme falls back to, as a panel finds it (~/.icons, then XDG_DATA_HOME and
// XDG_DATA_DIRS, then the installed tree's icon folder, which Vostrel tells the panel
// of); empty when there is none.
QString themedIconFile(const QString& name);

// The icon folder of the tree Vostrel runs from (PREFIX/share/icons beside PREFIX/bin,
// as the install lays it out) when it holds the status icon called name; else empty.
QString installedIconFolder(const QString& name);

// Where an image of imageSize points lands inside box: as large as fits, centred,
// aspect ratio kept.
QRectF fittedRect(QSizeF imageSize, const QRectF& box);

// Where a menu of menuSize opens for an item whose icon is at icon on screen (global
// coordinates): beside the icon, away from the screen edge the icon's panel is on
// (below an icon at the top, above one at the bottom, beside one at either side),
// on the other side where there is no room, and kept on the screen.
QPoint menuOrigin(const QRect& icon, const QSize& menuSize, const QRect& screen);

}  // namespace vostrel::platform::qt
