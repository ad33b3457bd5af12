// The symbolic icons the build makes from the glyph's shapes: the same shapes as the
// drawn glyph, in the form panels recolour; and the icon's name, given only while the
// icon theme has the icon.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "platform/qt/render_p.h"
#include "presentation/glyph.h"
#include "support.h"
#include "tests/qt/svg_support.h"

namespace {

using svgtest::Icon;
using svgtest::parsePath;
using svgtest::readIcon;

const QString kStatusDir = QStringLiteral(VOSTREL_ICON_DATA_DIR "/icons/hicolor/scalable/status");

constexpr int kScale = 4;

QImage rasterise(const std::vector<QPainterPath>& paths, double side) {
  QImage out(int(side * kScale), int(side * kScale), QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter painter(&out);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.scale(kScale, kScale);
  for (const QPainterPath& path : paths) painter.fillPath(path, Qt::black);
  painter.end();
  return out;
}

// The drawn glyph on the same square canvas: centred, as panels get its pixmaps.
QImage drawnOnSquare(bool hasUpdate, double side) {
  QImage glyph =
      vostrel::platform::qt::renderImage(*vostrel::presentation::makeGlyph(hasUpdate), kScale);
  glyph.setDevicePixelRatio(1);  // placed pixel for pixel
  QImage out(int(side * kScale), int(side * kScale), QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter painter(&out);
  painter.drawImage(QPoint((out.width() - glyph.width()) / 2, (out.height() - glyph.height()) / 2),
                    glyph);
  painter.end();
  return out;
}

TEST(SymbolicIcon, HasTheDrawnGlyphsShapesInTheFormPanelsRecolour) {
  for (bool hasUpdate : {false, true}) {
    const QString name = QString::fromLatin1(hasUpdate ? vostrel::presentation::kUpdateGlyphIconName
                                                       : vostrel::presentation::kGlyphIconName);
    SCOPED_TRACE(name.toStdString());
    EXPECT_EQ(QString::fromStdString(vostrel::presentation::makeGlyph(hasUpdate)->name()), name);
    const auto icon = readIcon(kStatusDir + QLatin1Char('/') + name + QStringLiteral(".svg"));
    ASSERT_TRUE(icon) << "not made, or no well-formed SVG";
    EXPECT_EQ(icon->side, 22);

    // One path per shape filled, each taking the current colour, as KDE sets it through
    // its colour-scheme class and GTK through the fill of every path.
    ASSERT_EQ(icon->data.size(), hasUpdate ? 3u : 2u);
    EXPECT_TRUE(icon->styleSheet.contains(QStringLiteral(".ColorScheme-Text")));
    for (const QString& c : icon->pathClasses) EXPECT_EQ(c, u"ColorScheme-Text");
    for (const QString& f : icon->pathFills) EXPECT_EQ(f, u"currentColor");
    EXPECT_TRUE(icon->unexpected.isEmpty()) << icon->unexpected.join(u',').toStdString();

    std::vector<QPainterPath> paths;
    for (const QString& d : icon->data) {
      const auto path = parsePath(d);
      ASSERT_TRUE(path) << d.toStdString();
      paths.push_back(*path);
    }
    // Pixel for pixel the glyph as drawn (y flipped, centred), but for antialiasing.
    const QImage fromIcon = rasterise(paths, icon->side);
    const QImage drawn = drawnOnSquare(hasUpdate, icon->side);
    ASSERT_EQ(fromIcon.size(), drawn.size());
    int differing = 0, covered = 0;
    for (int y = 0; y < drawn.height(); ++y) {
      for (int x = 0; x < drawn.width(); ++x) {
        const int a = qAlpha(fromIcon.pixel(x, y)), b = qAlpha(drawn.pixel(x, y));
        if (b > 128) ++covered;
        if (std::abs(a - b) > 48) ++differing;
      }
    }
    EXPECT_GT(covered, 2000);
    EXPECT_LE(differing, 8) << "of " << drawn.width() * drawn.height() << " pixels";
  }
}

// Points the icon theme's base directories at dirs of the test's own, and back.
struct ThemeDirs {
  QTemporaryDir home, data;
  QByteArray savedHome = qgetenv("HOME"), savedDataHome = qgetenv("XDG_DATA_HOME"),
             savedDataDirs = qgetenv("XDG_DATA_DIRS");
  explicit ThemeDirs(const QString& dataDirs) {
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/share")).toLocal8Bit());
    qputenv("XDG_DATA_DIRS", dataDirs.toLocal8Bit());
  }
  ~ThemeDirs() {
    qputenv("HOME", savedHome);
    savedDataHome.isNull() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", savedDataHome);
    savedDataDirs.isNull() ? qunsetenv("XDG_DATA_DIRS") : qputenv("XDG_DATA_DIRS", savedDataDirs);
  }
};

TEST(SymbolicIcon, TheIconIsNamedOnlyWhileTheThemeHasIt) {
  const QString built = QStringLiteral(VOSTREL_ICON_DATA_DIR);
  const QIcon plain = vostrel::platform::qt::makeIcon(vostrel::presentation::makeGlyph(false));
  const QIcon badged = vostrel::platform::qt::makeIcon(vostrel::presentation::makeGlyph(true));
  {
    ThemeDirs dirs(QStringLiteral("/nonexistent"));
    EXPECT_EQ(plain.name(), QString());
    EXPECT_EQ(badged.name(), QString());
    // A name that is no plain file name finds nothing.
    EXPECT_EQ(vostrel::platform::qt::themedIconFile(QStringLiteral("../status/vostrel-symbolic")),
              QString());
  }
  {
    ThemeDirs dirs(QStringLiteral("/nonexistent:") + built);
    EXPECT_EQ(plain.name(), u"vostrel-symbolic");
    EXPECT_EQ(badged.name(), u"vostrel-update-symbolic");
    EXPECT_EQ(vostrel::platform::qt::themedIconFile(plain.name()),
              built + QStringLiteral("/icons/hicolor/scalable/status/vostrel-symbolic.svg"));
    // The drawn image is still there for hosts that use pixmaps.
    EXPECT_EQ(plain.pixmap(QSize(22, 18), 1.0).size(), QSize(22, 18));
  }
  {
    // Installed for one user only: under ~/.icons, as the theme also looks.
    ThemeDirs dirs(QStringLiteral("/nonexistent"));
    const QString mine = dirs.home.path() + QStringLiteral("/.icons/hicolor/scalable/status");
    ASSERT_TRUE(QDir().mkpath(mine));
    ASSERT_TRUE(QFile::copy(kStatusDir + QStringLiteral("/vostrel-symbolic.svg"),
                            mine + QStringLiteral("/vostrel-symbolic.svg")));
    EXPECT_EQ(plain.name(), u"vostrel-symbolic");
    EXPECT_EQ(badged.name(), QString());
  }
}

}  // namespace
