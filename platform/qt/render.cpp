#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/qt/render_p.h"

namespace vostrel::platform::qt {

namespace {

// The outline's reach, at full strength: wherever the palette's text colour is close to
// the panel's own (a dark panel under a light Qt palette, or the other way round), the
// shape still reads by its outline.
constexpr qreal kOutlineRadiusPoints = 1.0;

QColor toQColor(Color color) {
  auto unit = [](double v) { return std::clamp(v, 0.0, 1.0); };
  return QColor::fromRgbF(float(unit(color.red)), float(unit(color.green)), float(unit(color.blue)),
                          float(unit(color.alpha)));
}

QPainterPath toPainterPath(const Path& path) {
  QPainterPath out;
  // NSBezierPath fills with the non-zero winding rule.
  out.setFillRule(Qt::WindingFill);
  for (const Path::Element& e : path.elements()) {
    switch (e.op) {
      case Path::Op::Move:
        out.moveTo(e.to.x, e.to.y);
        break;
      case Path::Op::Line:
        out.lineTo(e.to.x, e.to.y);
        break;
      case Path::Op::Curve:
        out.cubicTo(e.control1.x, e.control1.y, e.control2.x, e.control2.y, e.to.x, e.to.y);
        break;
      case Path::Op::Oval:
        out.addEllipse(QRectF(e.oval.x, e.oval.y, e.oval.width, e.oval.height));
        break;
      case Path::Op::Close:
        out.closeSubpath();
        break;
    }
  }
  return out;
}

class PainterCanvas : public Canvas {
 public:
  explicit PainterCanvas(QPainter& painter) : painter_(painter) {}
  void setFill(Color color) override { fill_ = toQColor(color); }
  void fill(const Path& path) override { painter_.fillPath(toPainterPath(path), fill_); }

 private:
  QPainter& painter_;
  QColor fill_ = Qt::black;
};

QSize pixelSize(const Image& image, qreal scale) {
  // A hair below the next pixel, so 22 points at 1.5 stay 33 pixels.
  return QSize(std::max(1, int(std::ceil(image.size().width * scale - 1e-6))),
               std::max(1, int(std::ceil(image.size().height * scale - 1e-6))));
}

// Renders at scale pixels per point; the result's pixel ratio is left at 1 so callers
// can render at sizes that are no whole multiple of the image.
QImage renderAtScale(const Image& image, qreal scale) {
  QImage out(pixelSize(image, scale), QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter painter(&out);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.scale(scale, scale);
  if (!image.flipped()) {
    // Origin bottom left, y up, as on macOS.
    painter.translate(0, image.size().height);
    painter.scale(1, -1);
  }
  PainterCanvas canvas(painter);
  image.draw(canvas);
  painter.end();
  return out;
}

// The largest alpha within radius pixels of each pixel: the mask grown by radius.
QImage dilatedAlpha(const QImage& source, qreal radius) {
  const int w = source.width(), h = source.height();
  const int r = int(std::ceil(radius));
  std::vector<QPoint> disc;
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx)
      if (dx * dx + dy * dy <= radius * radius + 0.25) disc.emplace_back(dx, dy);

  QImage out(source.size(), QImage::Format_Alpha8);
  for (int y = 0; y < h; ++y) {
    uchar* line = out.scanLine(y);
    for (int x = 0; x < w; ++x) {
      int best = 0;
      for (const QPoint& d : disc) {
        const int sx = x + d.x(), sy = y + d.y();
        if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
        best = std::max(best, qAlpha(reinterpret_cast<const QRgb*>(source.constScanLine(sy))[sx]));
        if (best == 255) break;
      }
      line[x] = uchar(best);
    }
  }
  return out;
}

QImage colorize(const QImage& mask, QColor color) {
  QImage out(mask.size(), QImage::Format_ARGB32_Premultiplied);
  out.fill(color);
  QPainter painter(&out);
  painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
  painter.drawImage(0, 0, mask);
  painter.end();
  return out;
}

QImage panelImageAtScale(const Image& image, qreal scale, const TemplateColors& colors) {
  QImage raw = renderAtScale(image, scale);
  if (!image.isTemplate()) return raw;
  // Only the alpha of a template counts: the glyph in the palette's text colour, inside
  // an outline of the opposite lightness, so it reads on light and dark panels alike.
  QImage outline = colorize(dilatedAlpha(raw, kOutlineRadiusPoints * scale), colors.outline);
  QImage glyph = colorize(raw, colors.glyph);
  QPainter painter(&outline);
  painter.drawImage(0, 0, glyph);
  painter.end();
  return outline;
}

qreal fitScale(QSizeF imageSize, QSizeF box) {
  if (imageSize.width() <= 0 || imageSize.height() <= 0) return 1;
  return std::min(box.width() / imageSize.width(), box.height() / imageSize.height());
}

class ImageIconEngine : public QIconEngine {
 public:
  ImageIconEngine(std::shared_ptr<const Image> image, bool named)
      : image_(std::move(image)), named_(named) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QRectF target = fittedRect(points(), rect);
    const qreal scale = fitScale(points(), target.size()) * dpr;
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter->drawImage(target, render(scale));
    painter->restore();
  }

  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
    return pixelSize(*image_, fitScale(points(), size));
  }

  // Qt's StatusNotifierItem asks for each of availableSizes() here and drops every size
  // over 64 pixels, whatever the screen's pixel ratio. So size counts in device-
  // independent pixels here, drawn at the application's pixel ratio as QIcon::pixmap
  // (size) draws: a panel at 3x gets 66 pixels from the handler instead of 44 scaled
  // up. The pixmap's own ratio stays 1, as Qt centres it in a square pixel for pixel.
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    const qreal ratio = std::max<qreal>(1.0, qGuiApp ? qGuiApp->devicePixelRatio() : 1.0);
    return scaledPixmap(size * ratio, mode, state, 1.0);
  }

  // size is in device pixels; scale is the pixel ratio the pixmap is meant for.
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode, QIcon::State, qreal scale) override {
    if (size.isEmpty()) return QPixmap();
    QPixmap pixmap = QPixmap::fromImage(render(fitScale(points(), size)));
    pixmap.setDevicePixelRatio(scale > 0 ? scale : 1.0);
    return pixmap;
  }

  // The squares panels show items in; the image keeps its own shape inside them.
  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
    QList<QSize> sizes;
    for (int side : kPanelSizes) sizes << QSize(side, side);
    return sizes;
  }

  // Qt gives this as the StatusNotifierItem's IconName: a panel that finds the icon in its
  // theme may draw that, recoloured, while the pixmaps above stay for those that do not.
  QString iconName() override {
    if (!named_) return {};
    const QString name = QString::fromStdString(image_->name());
    return themedIconFile(name).isEmpty() ? QString() : name;
  }

  QString key() const override { return QStringLiteral("vostrel-image"); }
  QIconEngine* clone() const override { return new ImageIconEngine(image_, named_); }
  bool isNull() override { return false; }

 private:
  QSizeF points() const { return QSizeF(image_->size().width, image_->size().height); }
  QImage render(qreal scale) const {
    return panelImageAtScale(*image_, scale, templateColors(QGuiApplication::palette()));
  }

  std::shared_ptr<const Image> image_;
  bool named_;
};

}  // namespace

QImage renderImage(const Image& image, qreal devicePixelRatio) {
  QImage out = renderAtScale(image, devicePixelRatio);
  out.setDevicePixelRatio(devicePixelRatio);
  return out;
}

TemplateColors templateColors(const QPalette& palette) {
  QColor glyph = palette.color(QPalette::Active, QPalette::WindowText);
  glyph.setAlpha(255);
  const QColor outline = glyph.lightnessF() > 0.5 ? QColor(Qt::black) : QColor(Qt::white);
  return {glyph, outline};
}

QImage renderForPanel(const Image& image, qreal devicePixelRatio, const TemplateColors& colors) {
  QImage out = panelImageAtScale(image, devicePixelRatio, colors);
  out.setDevicePixelRatio(devicePixelRatio);
  return out;
}

namespace {

// Where the hicolor theme keeps a scalable status icon, under one of its base folders.
QString statusIconIn(const QString& base, const QString& name) {
  return base + QStringLiteral("/hicolor/scalable/status/") + name + QStringLiteral(".svg");
}

bool plainName(const QString& name) {
  return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.startsWith(QLatin1Char('.'));
}

}  // namespace

QString installedIconFolder(const QString& name) {
  if (!plainName(name) || !QCoreApplication::instance()) return {};
  const QString folder =
      QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/icons")).canonicalPath();
  if (folder.isEmpty() || !QFileInfo(statusIconIn(folder, name)).isFile()) return {};
  return folder;
}

QString themedIconFile(const QString& name) {
  if (!plainName(name)) return {};
  // The icon theme's base directories, in its order: ~/.icons, then each data directory.
  QStringList bases{QDir::homePath() + QStringLiteral("/.icons")};
  for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
    bases << data + QStringLiteral("/icons");
  for (const QString& base : bases) {
    const QString file = statusIconIn(base, name);
    if (QFileInfo(file).isFile()) return file;
  }
  const QString installed = installedIconFolder(name);
  return installed.isEmpty() ? QString() : statusIconIn(installed, name);
}

QImage renderSquare(const Image& image, int side, const TemplateColors& colors) {
  const QSizeF points(image.size().width, image.size().height);
  QImage drawn = panelImageAtScale(image, fitScale(points, QSizeF(side, side)), colors);
  QImage square(side, side, QImage::Format_ARGB32_Premultiplied);
  square.fill(Qt::transparent);
  QPainter painter(&square);
  painter.drawImage((side - drawn.width()) / 2, (side - drawn.height()) / 2, drawn);
  painter.end();
  return square;
}

QIcon makeIcon(std::shared_ptr<const Image> image, bool named) {
  if (!image) return QIcon();
  return QIcon(new ImageIconEngine(std::move(image), named));
}

QRectF fittedRect(QSizeF imageSize, const QRectF& box) {
  const qreal scale = fitScale(imageSize, box.size());
  const QSizeF size = imageSize * scale;
  return QRectF(box.x() + (box.width() - size.width()) / 2,
                box.y() + (box.height() - size.height()) / 2, size.width(), size.height());
}

QPoint menuOrigin(const QRect& icon, const QSize& menuSize, const QRect& screen) {
  const int w = menuSize.width(), h = menuSize.height();
  auto along = [](int start, int length, int low, int high) {
    return std::clamp(start, low, std::max(low, high - length));
  };
  const int x = along(icon.left(), w, screen.left(), screen.right() + 1);
  const int y = along(icon.top(), h, screen.top(), screen.bottom() + 1);
  const QPoint below(x, icon.bottom() + 1), above(x, icon.top() - h);
  const QPoint right(icon.right() + 1, y), left(icon.left() - w, y);
  const bool fitsBelow = icon.bottom() + 1 + h <= screen.bottom() + 1;
  const bool fitsAbove = icon.top() - h >= screen.top();
  const bool fitsRight = icon.right() + 1 + w <= screen.right() + 1;
  const bool fitsLeft = icon.left() - w >= screen.left();

  // The panel is on the edge nearest the icon; the menu opens away from it.
  const int toTop = icon.top() - screen.top(), toBottom = screen.bottom() - icon.bottom();
  const int toLeft = icon.left() - screen.left(), toRight = screen.right() - icon.right();
  const int nearest = std::min({toTop, toBottom, toLeft, toRight});
  struct Choice {
    bool fits;
    QPoint at;
  };
  std::vector<Choice> order;
  if (nearest == toTop || nearest == toBottom) {
    const bool top = nearest == toTop;
    order = {{top ? fitsBelow : fitsAbove, top ? below : above},
             {top ? fitsAbove : fitsBelow, top ? above : below},
             {fitsRight, right},
             {fitsLeft, left}};
  } else {
    const bool atLeft = nearest == toLeft;
    order = {{atLeft ? fitsRight : fitsLeft, atLeft ? right : left},
             {atLeft ? fitsLeft : fitsRight, atLeft ? left : right},
             {fitsBelow, below},
             {fitsAbove, above}};
  }
  for (const Choice& choice : order)
    if (choice.fits) return choice.at;
  // Room nowhere: as near the first choice as the screen allows.
  return QPoint(along(order.front().at.x(), w, screen.left(), screen.right() + 1),
                along(order.front().at.y(), h, screen.top(), screen.bottom() + 1));
}

}  // namespace vostrel::platform::qt
