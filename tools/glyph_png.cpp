// glyph-png OUTDIR: writes the status glyph, and the application's icon, as PNG files:
// the pictures docs/ holds, and no others, so that "glyph-png docs" leaves nothing there
// that git does not know.
//
//   glyph@2x.png                                       the template image as drawn (black)
//   glyph-badge@2x.png                                 the same with the badge dot
//   panel-light@2x.png, panel-dark@2x.png              both glyphs as a light and a dark
//                                                      panel show them (palette colours)
//   contrast-PALETTE-on-RRGGBB.png                     the 16 x 16 and the 22 x 22 items at
//                                                      1x, each without and with the dot,
//                                                      each pixel shown 4 x 4, under a light
//                                                      and a dark palette on #f0f0f0,
//                                                      #808080 and #202020
//   app-icon.png                                       the application's icon at 64, 48,
//                                                      32, 24 and 16 pixels on a light and
//                                                      a dark bar
//
// glyph-png --icons THEMEDIR: writes the application's icon in each size the icon theme
// keeps PNG files in, into a tree laid out as the hicolor theme is
// (THEMEDIR/48x48/apps/vostrel.png), for what draws no SVG.
//
// Needs no display: it runs on Qt's offscreen platform unless QT_QPA_PLATFORM says else.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/qt/render_p.h"
#include "presentation/application_icon.h"
#include "presentation/glyph.h"

namespace {

using vostrel::platform::qt::TemplateColors;

struct Panel {
  const char* name;
  QColor background;
  QColor text;
};

// A strip of panel with the plain glyph and the badged one, as the tray would show them:
// each the 22-point square a panel asks for, drawn at ratio.
QImage panelStrip(const Panel& panel, qreal ratio) {
  QPalette palette;
  palette.setColor(QPalette::WindowText, panel.text);
  palette.setColor(QPalette::Window, panel.background);
  const TemplateColors colors = vostrel::platform::qt::templateColors(palette);

  const int pad = 4, item = 22;
  QImage strip(QSize(int((pad * 3 + item * 2) * ratio), int((pad * 2 + item) * ratio)),
               QImage::Format_ARGB32_Premultiplied);
  strip.setDevicePixelRatio(ratio);
  strip.fill(panel.background);
  QPainter painter(&strip);
  for (int i = 0; i < 2; ++i) {
    QImage image = vostrel::platform::qt::renderForPanel(*vostrel::presentation::makeGlyph(i == 1),
                                                         QSize(item, item) * ratio, colors);
    image.setDevicePixelRatio(ratio);
    painter.drawImage(QPointF(pad + i * (item + pad), pad), image);
  }
  painter.end();
  return strip;
}

// The items at 1x as a tray shows them, at 16 and at 22 pixels, without and with the
// dot, on a panel whose colour need not match the palette, each pixel enlarged so the
// outline can be seen.
QImage contrastStrip(QColor text, QColor background) {
  QPalette palette;
  palette.setColor(QPalette::WindowText, text);
  const TemplateColors colors = vostrel::platform::qt::templateColors(palette);
  const int sides[] = {16, 16, 22, 22};
  const int tallest = 22, pad = 3, zoom = 4;
  int width = pad;
  for (int side : sides) width += side + pad;
  QImage strip(QSize(width, pad * 2 + tallest), QImage::Format_ARGB32_Premultiplied);
  strip.fill(background);
  QPainter painter(&strip);
  int x = pad;
  for (int i = 0; i < 4; ++i) {
    const QImage image = vostrel::platform::qt::renderForPanel(
        *vostrel::presentation::makeGlyph(i % 2 == 1), QSize(sides[i], sides[i]), colors);
    painter.drawImage(QPoint(x, pad + (tallest - sides[i]) / 2), image);
    x += sides[i] + pad;
  }
  painter.end();
  return strip.scaled(strip.size() * zoom, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// The application's icon as title bars, task bars and window switchers show it, on a
// light and on a dark one.
QImage appIconStrip() {
  const int sides[] = {64, 48, 32, 24, 16};
  const int pad = 8;
  int width = pad;
  for (int side : sides) width += side + pad;
  const QColor bars[] = {QColor(0xf0, 0xf0, 0xf0), QColor(0x2a, 0x2e, 0x32)};
  const int row = 64 + 2 * pad;
  QImage strip(QSize(width, row * 2), QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&strip);
  const auto icon = vostrel::presentation::makeApplicationIcon();
  for (int i = 0; i < 2; ++i) {
    painter.fillRect(0, i * row, width, row, bars[i]);
    int x = pad;
    for (int side : sides) {
      painter.drawImage(QPoint(x, i * row + pad + (64 - side) / 2),
                        vostrel::platform::qt::renderForPanel(*icon, QSize(side, side), {}));
      x += side + pad;
    }
  }
  painter.end();
  return strip;
}

// The sizes of the hicolor theme's PNG folders that applications' icons go in.
constexpr int kThemeSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// Qt's chatter (no runtime directory and the like) is of no use here.
void quietMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtCriticalMsg || type == QtFatalMsg)
    std::fprintf(stderr, "glyph-png: %s\n", qPrintable(message));
}

bool save(const QImage& image, const QDir& dir, const QString& name) {
  if (image.save(dir.filePath(name), "PNG")) return true;
  std::fprintf(stderr, "glyph-png: cannot write %s\n", qPrintable(dir.filePath(name)));
  return false;
}

bool writeThemeIcons(const QDir& theme) {
  const auto icon = vostrel::presentation::makeApplicationIcon();
  bool ok = true;
  for (int side : kThemeSizes) {
    const QString folder = QStringLiteral("%1x%1/apps").arg(side);
    if (!theme.mkpath(folder)) {
      std::fprintf(stderr, "glyph-png: cannot create %s\n", qPrintable(theme.filePath(folder)));
      return false;
    }
    const QImage image = vostrel::platform::qt::renderForPanel(*icon, QSize(side, side), {});
    ok &= save(image, QDir(theme.filePath(folder)),
               QString::fromLatin1(icon->name().c_str()) + QStringLiteral(".png"));
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const bool themeIcons = argc == 3 && std::string(argv[1]) == "--icons";
  if (argc != 2 && !themeIcons) {
    std::fprintf(stderr, "usage: glyph-png OUTDIR\n       glyph-png --icons THEMEDIR\n");
    return 2;
  }
  qInstallMessageHandler(quietMessages);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);

  QDir dir(QString::fromLocal8Bit(argv[argc - 1]));
  if (!dir.mkpath(QStringLiteral("."))) {
    std::fprintf(stderr, "glyph-png: cannot create %s\n", argv[argc - 1]);
    return 1;
  }
  if (themeIcons) return writeThemeIcons(dir) ? 0 : 1;

  bool ok = true;
  ok &= save(vostrel::platform::qt::renderImage(*vostrel::presentation::makeGlyph(false), 2), dir,
             QStringLiteral("glyph@2x.png"));
  ok &= save(vostrel::platform::qt::renderImage(*vostrel::presentation::makeGlyph(true), 2), dir,
             QStringLiteral("glyph-badge@2x.png"));
  const Panel panels[] = {{"light", QColor(0xee, 0xee, 0xee), QColor(0x20, 0x20, 0x20)},
                          {"dark", QColor(0x2a, 0x2e, 0x32), QColor(0xee, 0xee, 0xee)}};
  for (const Panel& panel : panels)
    ok &= save(panelStrip(panel, 2), dir, QStringLiteral("panel-%1@2x.png").arg(panel.name));

  const struct {
    const char* name;
    QColor text;
  } palettes[] = {{"light", QColor(0x00, 0x00, 0x00)}, {"dark", QColor(0xee, 0xee, 0xee)}};
  for (const auto& palette : palettes)
    for (QRgb background : {0xf0f0f0u, 0x808080u, 0x202020u})
      ok &= save(contrastStrip(palette.text, QColor(background)), dir,
                 QStringLiteral("contrast-%1-on-%2.png")
                     .arg(QLatin1String(palette.name))
                     .arg(background, 6, 16, QLatin1Char('0')));
  ok &= save(appIconStrip(), dir, QStringLiteral("app-icon.png"));
  return ok ? 0 : 1;
}
