// glyph-png OUTDIR: writes the status glyph as PNG files.
//
//   glyph.png, glyph@2x.png, glyph@3x.png              the template image as drawn (black)
//   glyph-badge.png, glyph-badge@2x.png, ...@3x.png    the same with the badge dot
//   panel-light@2x.png, panel-dark@2x.png              both glyphs as a light and a dark
//                                                      panel show them (palette colours)
//   contrast-PALETTE-on-RRGGBB.png                     the 16 x 16 and the 22 x 22 items at
//                                                      1x, each without and with the dot,
//                                                      each pixel shown 4 x 4, under a light
//                                                      and a dark palette on #f0f0f0,
//                                                      #808080 and #202020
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: glyph-png OUTDIR\n");
    return 2;
  }
  qInstallMessageHandler(quietMessages);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);

  QDir dir(QString::fromLocal8Bit(argv[1]));
  if (!dir.mkpath(QStringLiteral("."))) {
    std::fprintf(stderr, "glyph-png: cannot create %s\n", argv[1]);
    return 1;
  }

  bool ok = true;
  for (int ratio = 1; ratio <= 3; ++ratio) {
    const QString suffix = ratio == 1 ? QString() : QStringLiteral("@%1x").arg(ratio);
    ok &= save(vostrel::platform::qt::renderImage(*vostrel::presentation::makeGlyph(false), ratio),
               dir, QStringLiteral("glyph%1.png").arg(suffix));
    ok &= save(vostrel::platform::qt::renderImage(*vostrel::presentation::makeGlyph(true), ratio),
               dir, QStringLiteral("glyph-badge%1.png").arg(suffix));
  }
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
  return ok ? 0 : 1;
}
