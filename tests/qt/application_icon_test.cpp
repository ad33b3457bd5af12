// The application's icon: drawn from the glyph's shapes on a coloured square that reads on
// light and dark bars; the files the build makes of it (the scalable SVG and the PNG
// sizes), which are that drawing; and the desktop entry that names it, under the name the
// program gives its windows.
#include "presentation/application_icon.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <cmath>
#include <map>

#include "platform/qt/render_p.h"
#include "tests/qt/svg_support.h"
#include "tests/support/child.h"

namespace {

const QString kData = QStringLiteral(VOSTREL_ICON_DATA_DIR);
const QString kTheme = kData + QStringLiteral("/icons/hicolor");

QImage drawn(int side) {
  return vostrel::platform::qt::renderForPanel(*vostrel::presentation::makeApplicationIcon(),
                                               QSize(side, side), {})
      .convertToFormat(QImage::Format_ARGB32);
}

// WCAG 2 contrast ratio of two opaque colours.
double contrast(QColor a, QColor b) {
  auto luminance = [](QColor c) {
    auto linear = [](double v) {
      return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
  };
  const double x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

QColor over(QRgb pixel, QColor bar) {
  const double a = qAlpha(pixel) / 255.0;
  return QColor(int(qRed(pixel) * a + bar.red() * (1 - a)),
                int(qGreen(pixel) * a + bar.green() * (1 - a)),
                int(qBlue(pixel) * a + bar.blue() * (1 - a)));
}

// The hat stands out from its square, and the square from light and dark bars, at the
// sizes task bars and title bars use.
TEST(ApplicationIcon, TheHatReadsOnItsSquareAndTheSquareOnLightAndDarkBars) {
  const QColor bars[] = {QColor(0xf0, 0xf0, 0xf0), QColor(0x20, 0x20, 0x20),
                         QColor(0x31, 0x36, 0x3b)};
  for (int side : {16, 24, 32, 48, 256}) {
    SCOPED_TRACE(side);
    const QImage icon = drawn(side);
    ASSERT_EQ(icon.size(), QSize(side, side));
    // The square's colour below the hat, halfway across; the hat's in the brim's middle.
    const QColor square = icon.pixelColor(side / 2, side * 13 / 16);
    const QColor hat = icon.pixelColor(side / 2, side * 5 / 8);
    EXPECT_EQ(qAlpha(icon.pixel(side / 2, side * 13 / 16)), 255);
    EXPECT_GE(contrast(hat, square), 4.5)
        << hat.name().toStdString() << " on " << square.name().toStdString();
    // Its corners are clear, as a rounded square's are.
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);
    for (const QColor& bar : bars) {
      SCOPED_TRACE(bar.name().toStdString());
      int standingOut = 0;
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
          if (contrast(over(icon.pixel(x, y), bar), bar) >= 3.0) ++standingOut;
      // The square, on a light bar; on a dark one at least the hat.
      EXPECT_GE(standingOut, side * side / 6);
    }
  }
}

// The SVG the theme holds is the drawn icon: its shapes in their own colours, pixel for
// pixel but for antialiasing.
TEST(ApplicationIcon, TheScalableIconIsTheDrawnOneInItsOwnColours) {
  const auto icon = svgtest::readIcon(kTheme + QStringLiteral("/scalable/apps/vostrel.svg"));
  ASSERT_TRUE(icon) << "not made, or no well-formed SVG";
  EXPECT_EQ(icon->side, vostrel::presentation::kApplicationIconSize.width);
  EXPECT_TRUE(icon->unexpected.isEmpty()) << icon->unexpected.join(u',').toStdString();
  // The square, then the hat's brim and crown.
  ASSERT_EQ(icon->data.size(), 3u);
  constexpr int kScale = 4;
  const int side = int(icon->side) * kScale;
  QImage fromFile(side, side, QImage::Format_ARGB32_Premultiplied);
  fromFile.fill(Qt::transparent);
  QPainter painter(&fromFile);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.scale(kScale, kScale);
  for (std::size_t i = 0; i < icon->data.size(); ++i) {
    const auto path = svgtest::parsePath(icon->data[i]);
    ASSERT_TRUE(path) << icon->data[i].toStdString();
    const QColor fill(icon->pathFills[qsizetype(i)]);
    ASSERT_TRUE(fill.isValid()) << icon->pathFills[qsizetype(i)].toStdString();
    painter.fillPath(*path, fill);
  }
  painter.end();
  const QImage image = fromFile.convertToFormat(QImage::Format_ARGB32);
  const QImage reference = drawn(side);
  int differing = 0;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const QRgb a = image.pixel(x, y), b = reference.pixel(x, y);
      if (std::abs(qAlpha(a) - qAlpha(b)) + std::abs(qRed(a) - qRed(b)) +
              std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) >
          96)
        ++differing;
    }
  EXPECT_LE(differing, side * 4) << "of " << side * side << " pixels";
}

// For what draws no SVG: a PNG file in each size the theme keeps, each the icon drawn for
// that size.
TEST(ApplicationIcon, ThePngFilesAreTheIconDrawnForEachSize) {
  for (int side : {16, 22, 24, 32, 48, 64, 128, 256}) {
    SCOPED_TRACE(side);
    const QImage file(kTheme + QStringLiteral("/%1x%1/apps/vostrel.png").arg(side));
    ASSERT_FALSE(file.isNull()) << "not made";
    EXPECT_EQ(file.convertToFormat(QImage::Format_ARGB32), drawn(side));
  }
}

// The desktop entry Wayland compositors find by the windows' app id: named as the program
// names itself, not shown in menus (it is started by Tarnwick), with the icon the theme
// has.
TEST(ApplicationIcon, TheDesktopEntryIsNamedByTheAppIdAndNamesTheIcon) {
  const QString name = QGuiApplication::desktopFileName();
  EXPECT_EQ(name, u"vostrel");
  const QString file = kData + QStringLiteral("/applications/") + name + QStringLiteral(".desktop");
  ASSERT_TRUE(QFile::exists(file)) << file.toStdString();
  QSettings entry(file, QSettings::IniFormat);
  entry.beginGroup(QStringLiteral("Desktop Entry"));
  const std::map<QString, QString> expected = {
      {QStringLiteral("Type"), QStringLiteral("Application")},
      {QStringLiteral("Name"), QStringLiteral("Vostrel")},
      {QStringLiteral("Icon"), QString::fromLatin1(vostrel::presentation::kApplicationIconName)},
      {QStringLiteral("Exec"), QStringLiteral("vostrel")},
      {QStringLiteral("NoDisplay"), QStringLiteral("true")},
      {QStringLiteral("Terminal"), QStringLiteral("false")},
  };
  for (const auto& [key, value] : expected)
    EXPECT_EQ(entry.value(key).toString(), value) << key.toStdString();
  const QString icon = entry.value(QStringLiteral("Icon")).toString();
  EXPECT_TRUE(
      QFile::exists(kTheme + QStringLiteral("/scalable/apps/") + icon + QStringLiteral(".svg")));
  EXPECT_TRUE(
      QFile::exists(kTheme + QStringLiteral("/48x48/apps/") + icon + QStringLiteral(".png")));
  // As the desktop's own tools read it, where they are installed.
  if (support::installed("desktop-file-validate")) {
    const auto said =
        support::runTool({"desktop-file-validate", file.toStdString()}, support::baseEnvironment());
    EXPECT_TRUE(said) << "desktop-file-validate rejects it";
    EXPECT_EQ(said.value_or(""), "") << "desktop-file-validate warns";
  }
}

}  // namespace
