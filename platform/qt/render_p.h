#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPalette>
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

// The image as a panel shows it in a box of box pixels (a panel's square, at its pixel
// ratio): fitted whole and centred. A template image's alpha mask is filled with
// colors.glyph over an outline in colors.outline, a point wide and never less than a
// pixel, all of it inside the box; other images are left as drawn.
QImage renderForPanel(const Image& image, QSize box, const TemplateColors& colors);

// The square sizes, in device-independent pixels, that panels show their items at.
inline constexpr int kPanelSizes[] = {16, 22, 24, 32, 48};

// An icon that draws image on demand, at whatever size and pixel ratio is asked for, as
// renderForPanel draws it into the whole size asked for, in the colours of the
// application's palette at the time of drawing. With named, its name is the image's
// while the icon theme has an icon of that name (themedIconFile); otherwise it has none,
// and a panel shows what it draws.
QIcon makeIcon(std::shared_ptr<const Image> image, bool named = true);

// The file of the scalable status icon called name in the hicolor theme, which every
// icon theme falls back to, as a panel finds it (~/.icons, then XDG_DATA_HOME and
// XDG_DATA_DIRS, then the installed tree's icon folder, which Vostrel tells the panel
// of); empty when there is none.
QString themedIconFile(const QString& name);

// The icon folder of the tree Vostrel runs from (PREFIX/share/icons beside PREFIX/bin,
// as the install lays it out) when it holds the status icon called name; else empty.
QString installedIconFolder(const QString& name);

}  // namespace vostrel::platform::qt
