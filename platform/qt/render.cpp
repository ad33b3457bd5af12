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
// shape still reads by its outline. Never less than a whole pixel: at 16 pixels a point
// is less than one, and a thinner outline would vanish into the glyph's own edge.
constexpr qreal kOutlineRadiusPoints = 1.0;
constexpr qreal kOutlineLeastPixels = 1.0;

// The sizes a window's icon is shown at, up to a window switcher's.
constexpr int kWindowIconSizes[] = {16, 22, 24, 32, 48, 64, 128};

QColor toQColor(Color color) {
  auto unit = [](double v) { return std::clamp(v, 0.0, 1.0); };
  return QColor::fromRgbF(float(unit(color.red)), float(unit(color.green)), float(unit(color.blue)),
                          float(unit(color.alpha)));
}

QPainterPath toPainterPath(const Path& path) {
  QPainterPath out;
  // Paths fill by the non-zero winding rule: where subpaths overlap, both stay filled.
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

// Draws the image's canvas at scale pixels per point with its top-left corner at origin
// (in pixels) into a transparent image of size pixels, whose pixel ratio is left at 1.
QImage renderInto(const Image& image, QSize size, qreal scale, QPointF origin) {
  QImage out(size, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter painter(&out);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.translate(origin);
  painter.scale(scale, scale);
  if (!image.flipped()) {
    // The image's origin is bottom left, y up (geometry.h); Qt's y grows downward.
    painter.translate(0, image.size().height);
    painter.scale(1, -1);
  }
  PainterCanvas canvas(painter);
  image.draw(canvas);
  painter.end();
  return out;
}

// How much of a pixel the shape must cover (alpha) to grow a whole pixel of outline all
// round it: a sliver of the shape in a pixel grows none of its own, which at 16 pixels
// would fill the crown's dip.
constexpr int kShapeHeld = 64;

// The mask grown by the outline. Each pixel takes the largest alpha within radius
// pixels, and less of it in a soft edge of up to a pixel beyond, so that a radius of 1.8
// pixels draws about that much and not one or two. And it is opaque wherever any of its
// eight neighbours holds kShapeHeld of the shape: a whole pixel at full strength then
// lies between the shape and the panel at every size, also where radius is a pixel and
// the shape's own edge is half covered.
QImage outlineAlpha(const QImage& source, qreal radius) {
  const int w = source.width(), h = source.height();
  // The soft edge beyond radius: none for the least outline, a pixel from two pixels on.
  const qreal fringe = std::clamp(radius - kOutlineLeastPixels, 0.0, 1.0);
  const int r = int(std::ceil(radius + fringe));
  struct Reach {
    int dx, dy;
    qreal weight;
  };
  std::vector<Reach> disc;
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx) {
      const qreal d = std::hypot(qreal(dx), qreal(dy));
      const qreal weight = d <= radius  ? 1.0
                           : fringe > 0 ? std::max(0.0, (radius + fringe - d) / fringe)
                                        : 0.0;
      if (weight > 0) disc.push_back({dx, dy, weight});
    }
  auto alpha = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return 0;
    return qAlpha(reinterpret_cast<const QRgb*>(source.constScanLine(y))[x]);
  };

  QImage out(source.size(), QImage::Format_Alpha8);
  for (int y = 0; y < h; ++y) {
    uchar* line = out.scanLine(y);
    for (int x = 0; x < w; ++x) {
      qreal best = 0;
      for (int dy = -1; dy <= 1 && best < 255; ++dy)
        for (int dx = -1; dx <= 1 && best < 255; ++dx)
          if (alpha(x + dx, y + dy) >= kShapeHeld) best = 255;
      for (std::size_t i = 0; i < disc.size() && best < 255; ++i)
        best = std::max(best, alpha(x + disc[i].dx, y + disc[i].dy) * disc[i].weight);
      line[x] = uchar(std::lround(best));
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

// How an image is fitted into a box of pixels: as large as fits with a template's
// outline all round it (so that nothing of it is cut off at the box's edges), centred.
struct Fit {
  qreal scale = 1;  // pixels per point
  QPointF origin;   // of the canvas's top-left corner, in pixels
  qreal outline = 0;
};

Fit fitInto(const Image& image, QSize box) {
  const qreal w = image.size().width, h = image.size().height;
  Fit fit;
  if (w <= 0 || h <= 0 || box.isEmpty()) return fit;
  fit.scale = std::min(box.width() / w, box.height() / h);
  if (image.isTemplate()) {
    // Room for a point of outline each side, and for the pixel its soft outer edge takes
    // beyond that.
    const qreal points = 2 * kOutlineRadiusPoints, fringe = 2 * 1.0;
    fit.scale =
        std::min((box.width() - fringe) / (w + points), (box.height() - fringe) / (h + points));
    fit.outline = fit.scale * kOutlineRadiusPoints;
    if (fit.outline <= kOutlineLeastPixels) {
      // A pixel of outline has no soft edge beyond it.
      fit.outline = kOutlineLeastPixels;
      const qreal room = 2 * kOutlineLeastPixels;
      fit.scale = std::max(0.0, std::min((box.width() - room) / w, (box.height() - room) / h));
    }
  }
  fit.origin = QPointF((box.width() - w * fit.scale) / 2, (box.height() - h * fit.scale) / 2);
  return fit;
}

QImage panelImage(const Image& image, QSize box, const TemplateColors& colors) {
  const Fit fit = fitInto(image, box);
  QImage raw = renderInto(image, box, fit.scale, fit.origin);
  if (!image.isTemplate()) return raw;
  // Only the alpha of a template counts: the glyph in the palette's text colour, inside
  // an outline of the opposite lightness, so it reads on light and dark panels alike.
  QImage outline = colorize(outlineAlpha(raw, fit.outline), colors.outline);
  QImage glyph = colorize(raw, colors.glyph);
  QPainter painter(&outline);
  painter.drawImage(0, 0, glyph);
  painter.end();
  return outline;
}

class ImageIconEngine : public QIconEngine {
 public:
  ImageIconEngine(std::shared_ptr<const Image> image, bool named)
      : image_(std::move(image)), named_(named) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QSize box(std::max(1, qRound(rect.width() * dpr)),
                    std::max(1, qRound(rect.height() * dpr)));
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter->drawImage(QRectF(rect), render(box));
    painter->restore();
  }

  // The pixmap fills the box asked for: the image is fitted inside it.
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }

  // Qt's StatusNotifierItem asks for each of availableSizes() here and drops every size
  // over 64 pixels, whatever the screen's pixel ratio. So size counts in device-
  // independent pixels here, drawn at the application's pixel ratio as QIcon::pixmap
  // (size) draws: a panel at 3x gets 66 pixels from the handler instead of 44 scaled
  // up. The pixmap's own ratio stays 1, as Qt sends it pixel for pixel.
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    const qreal ratio = std::max<qreal>(1.0, qGuiApp ? qGuiApp->devicePixelRatio() : 1.0);
    return scaledPixmap(size * ratio, mode, state, 1.0);
  }

  // size is in device pixels; scale is the pixel ratio the pixmap is meant for.
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode, QIcon::State, qreal scale) override {
    if (size.isEmpty()) return QPixmap();
    QPixmap pixmap = QPixmap::fromImage(render(size));
    pixmap.setDevicePixelRatio(scale > 0 ? scale : 1.0);
    return pixmap;
  }

  // The squares panels show items in (a template is a panel's glyph), or those windows'
  // icons are shown at; the image keeps its own shape inside them.
  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
    QList<QSize> sizes;
    if (image_->isTemplate())
      for (int side : kPanelSizes) sizes << QSize(side, side);
    else
      for (int side : kWindowIconSizes) sizes << QSize(side, side);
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
  // Each size is drawn once (a template's once for each pair of colours): every window
  // Vostrel makes asks for the application's icon at every size it has.
  QImage render(QSize box) const {
    const TemplateColors colors = templateColors(QGuiApplication::palette());
    const bool tinted = image_->isTemplate();
    for (const Drawn& each : drawn_) {
      if (each.box == box &&
          (!tinted || (each.colors.glyph == colors.glyph && each.colors.outline == colors.outline)))
        return each.image;
    }
    if (drawn_.size() >= kDrawnKept) drawn_.erase(drawn_.begin());
    drawn_.push_back({box, colors, panelImage(*image_, box, colors)});
    return drawn_.back().image;
  }

  struct Drawn {
    QSize box;
    TemplateColors colors;
    QImage image;
  };
  static constexpr std::size_t kDrawnKept = 16;

  std::shared_ptr<const Image> image_;
  bool named_;
  mutable std::vector<Drawn> drawn_;
};

}  // namespace

QImage renderImage(const Image& image, qreal devicePixelRatio) {
  QImage out = renderInto(image, pixelSize(image, devicePixelRatio), devicePixelRatio, {});
  out.setDevicePixelRatio(devicePixelRatio);
  return out;
}

TemplateColors templateColors(const QPalette& palette) {
  QColor glyph = palette.color(QPalette::Active, QPalette::WindowText);
  glyph.setAlpha(255);
  const QColor outline = glyph.lightnessF() > 0.5 ? QColor(Qt::black) : QColor(Qt::white);
  return {glyph, outline};
}

QImage renderForPanel(const Image& image, QSize box, const TemplateColors& colors) {
  if (box.isEmpty()) return QImage();
  return panelImage(image, box, colors);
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

QIcon makeIcon(std::shared_ptr<const Image> image, bool named) {
  if (!image) return QIcon();
  return QIcon(new ImageIconEngine(std::move(image), named));
}

}  // namespace vostrel::platform::qt
