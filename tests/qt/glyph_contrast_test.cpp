// The drawn glyph reads on light, mid-grey and dark panels, whatever Qt's palette says:
// at 1x, enough pixels of the 22 x 22 item stand out 3:1 from the panel (WCAG contrast).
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

constexpr int kItem = 22;

// The item as a StatusNotifier host gets it (the icon's 22 x 22 pixmap, the canvas
// centred in it) laid on the panel's colour.
QImage onPanel(const QIcon& icon, QColor panel) {
  QImage shown(kItem, kItem, QImage::Format_ARGB32);
  shown.fill(panel);
  const QPixmap pixmap = icon.pixmap(QSize(kItem, kItem), 1.0);
  QPainter painter(&shown);
  painter.drawPixmap((kItem - pixmap.width()) / 2, (kItem - pixmap.height()) / 2, pixmap);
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
const QColor kPanels[] = {QColor(0xf0, 0xf0, 0xf0), QColor(0x80, 0x80, 0x80),
                          QColor(0x20, 0x20, 0x20)};

// A shape reads by its outline: a 22-point hat has some 70 pixels of edge at 1x.
constexpr int kOutlinePixels = 40;

TEST(GlyphContrast, TheItemStandsOutOnLightMidGreyAndDarkPanelsInEitherPalette) {
  const QPalette original = QApplication::palette();
  for (const Palette& scheme : kPalettes) {
    QPalette palette = original;
    palette.setColor(QPalette::WindowText, scheme.text);
    palette.setColor(QPalette::Window, scheme.window);
    QApplication::setPalette(palette);
    for (bool badge : {false, true}) {
      const QIcon icon = vostrel::platform::qt::makeIcon(vostrel::presentation::makeGlyph(badge));
      for (const QColor& panel : kPanels) {
        SCOPED_TRACE(testing::Message() << scheme.name << " on " << panel.name().toStdString()
                                        << (badge ? " with" : " without") << " badge");
        const int count = pixelsStandingOut(onPanel(icon, panel), panel);
        RecordProperty(
            std::string(scheme.name) + " " + panel.name().toStdString() + (badge ? " badge" : ""),
            count);
        EXPECT_GE(count, kOutlinePixels);
      }
    }
  }
  QApplication::setPalette(original);
}

}  // namespace
