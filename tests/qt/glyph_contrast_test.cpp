// The drawn glyph reads on light, mid-grey and dark panels, whatever Qt's palette says:
// in every square a panel asks for, at every pixel ratio, enough pixels of the item stand
// out 3:1 from the panel (WCAG contrast).
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <cmath>

#include "platform/qt/render_p.h"
#include "presentation/glyph.h"

namespace {

// WCAG 2 relative luminance of an opaque sRGB colour.
double luminance(QRgb rgb) {
  auto linear = [](int channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(qRed(rgb)) + 0.7152 * linear(qGreen(rgb)) + 0.0722 * linear(qBlue(rgb));
}

double contrast(QRgb a, QRgb b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The item as a StatusNotifier host gets it (the icon's pixmap for the square it asks
// for, at the panel's pixel ratio) laid on the panel's colour.
QImage onPanel(const QIcon& icon, int side, int ratio, QColor panel) {
  const QPixmap pixmap = icon.pixmap(QSize(side, side), ratio);
  QImage shown(pixmap.size(), QImage::Format_ARGB32);
  shown.fill(panel);
  QImage drawn = pixmap.toImage();
  drawn.setDevicePixelRatio(1);  // laid pixel for pixel
  QPainter painter(&shown);
  painter.drawImage(0, 0, drawn);
  painter.end();
  return shown;
}

int pixelsStandingOut(const QImage& shown, QColor panel) {
  int count = 0;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x)
      if (contrast(shown.pixel(x, y), panel.rgb()) >= 3.0) ++count;
  return count;
}

struct Palette {
  const char* name;
  QColor text;
  QColor window;
};
// Qt's own light palette, and a dark one of the kind desktop themes give.
const Palette kPalettes[] = {{"light palette", QColor(0x00, 0x00, 0x00), QColor(0xef, 0xef, 0xef)},
                             {"dark palette", QColor(0xee, 0xee, 0xee), QColor(0x2a, 0x2e, 0x32)}};
// A light panel, a mid-grey one, and a dark one such as GNOME's top bar.
const QColor kPanels[] = {QColor(0xf0, 0xf0, 0xf0), QColor(0x80, 0x80, 0x80),
                          QColor(0x20, 0x20, 0x20)};

// A shape reads by its outline, which grows with the square: the fewest pixels that must
// stand out in a square of side device pixels. At 16 pixels (GNOME's AppIndicator,
// waybar) the 20-point brim is some 13 pixels wide.
int leastStandingOut(int side) { return side < 22 ? 30 : 50 * side / 22; }

TEST(GlyphContrast, TheItemStandsOutOnLightMidGreyAndDarkPanelsAtEverySizeAndRatio) {
  const QPalette original = QApplication::palette();
  for (const Palette& scheme : kPalettes) {
    QPalette palette = original;
    palette.setColor(QPalette::WindowText, scheme.text);
    palette.setColor(QPalette::Window, scheme.window);
    QApplication::setPalette(palette);
    for (bool badge : {false, true}) {
      const QIcon icon = vostrel::platform::qt::makeIcon(vostrel::presentation::makeGlyph(badge));
      for (int side : {16, 22, 24, 32, 48}) {
        for (int ratio : {1, 2, 3}) {
          for (const QColor& panel : kPanels) {
            SCOPED_TRACE(testing::Message() << scheme.name << " on " << panel.name().toStdString()
                                            << ", " << side << " px at " << ratio << "x"
                                            << (badge ? " with" : " without") << " the dot");
            const QImage shown = onPanel(icon, side, ratio, panel);
            ASSERT_EQ(shown.size(), QSize(side, side) * ratio);
            const int count = pixelsStandingOut(shown, panel);
            if (ratio == 1)
              RecordProperty(std::string(scheme.name) + " " + panel.name().toStdString() + " " +
                                 std::to_string(side) + (badge ? " badge" : ""),
                             count);
            EXPECT_GE(count, leastStandingOut(side * ratio));
          }
        }
      }
    }
  }
  QApplication::setPalette(original);
}

}  // namespace
