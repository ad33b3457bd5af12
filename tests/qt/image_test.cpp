// The glyph's pixels at each pixel ratio, its template colours, and the icon that
// draws it on demand.
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <cmath>

#include "platform/qt/render_p.h"
#include "presentation/glyph.h"

namespace {

constexpr double kHeight = vostrel::presentation::kGlyphSize.height;

// The pixel holding point (x, y): y grows upwards in points, rows grow downwards.
QRgb pixelAt(const QImage& image, double x, double y, int ratio) {
  return image.pixel(int(std::floor(x * ratio)), int(std::floor((kHeight - y) * ratio)));
}

enum class Expect { Filled, Clear };

struct Probe {
  const char* where;
  double x, y;
  Expect plain;   // without the badge
  Expect badged;  // with it
  int minRatio = 1;
};

const Probe kProbes[] = {
    {"inside the brim's lens", 11, 8, Expect::Filled, Expect::Filled},
    {"low in the lens", 11, 5.5, Expect::Filled, Expect::Filled},
    {"inside the crown", 11, 12, Expect::Filled, Expect::Filled},
    {"crown near its left shoulder", 8, 13, Expect::Filled, Expect::Filled},
    {"just below the dip", 11, 13.5, Expect::Filled, Expect::Filled},
    // At ratio 1 the pixel above the dip still holds a sliver of the crown's edge.
    {"above the dip at x 11", 11, 14.6, Expect::Clear, Expect::Clear, 2},
    {"between the shoulders above y 15", 11, 15.5, Expect::Clear, Expect::Clear},
    {"above the right shoulder", 14, 16.5, Expect::Clear, Expect::Clear},
    {"the badge dot", 20, 15, Expect::Clear, Expect::Filled},
    {"beside the crown, over the brim", 17.5, 11.5, Expect::Clear, Expect::Clear},
    {"bottom left corner", 0.5, 0.5, Expect::Clear, Expect::Clear},
    {"top left", 2, 14, Expect::Clear, Expect::Clear},
    {"top right corner", 21.5, 17.5, Expect::Clear, Expect::Clear},
    {"top middle", 11, 17.5, Expect::Clear, Expect::Clear},
};

TEST(GlyphPixels, ShapesLandWhereTheyBelongAtEveryPixelRatio) {
  for (int ratio = 1; ratio <= 3; ++ratio) {
    for (bool badge : {false, true}) {
      const QImage image =
          vostrel::platform::qt::renderImage(*vostrel::presentation::makeGlyph(badge), ratio);
      ASSERT_EQ(image.size(), QSize(22 * ratio, 18 * ratio));
      EXPECT_EQ(image.devicePixelRatio(), ratio);
      for (const Probe& probe : kProbes) {
        if (ratio < probe.minRatio) continue;
        SCOPED_TRACE(testing::Message() << probe.where << " at ratio " << ratio
                                        << (badge ? " with" : " without") << " badge");
        const QRgb pixel = pixelAt(image, probe.x, probe.y, ratio);
        if ((badge ? probe.badged : probe.plain) == Expect::Filled) {
          EXPECT_EQ(qAlpha(pixel), 255);
          // Filled in black, as drawn.
          EXPECT_EQ(qRed(pixel) | qGreen(pixel) | qBlue(pixel), 0);
        } else {
          EXPECT_EQ(qAlpha(pixel), 0);
        }
      }
    }
  }
}

TEST(GlyphPixels, TheBadgeIsFixedWhenTheImageIsMade) {
  auto badged = vostrel::presentation::makeGlyph(true);
  const QImage first = vostrel::platform::qt::renderImage(*badged, 2);
  // Whatever is made or drawn later, the image keeps its own dot.
  auto plain = vostrel::presentation::makeGlyph(false);
  const QImage plainImage = vostrel::platform::qt::renderImage(*plain, 2);
  const QImage again = vostrel::platform::qt::renderImage(*badged, 2);
  EXPECT_EQ(qAlpha(pixelAt(again, 20, 15, 2)), 255);
  EXPECT_EQ(qAlpha(pixelAt(plainImage, 20, 15, 2)), 0);
  EXPECT_EQ(again, first);
  EXPECT_TRUE(badged->isTemplate());
}

QPalette paletteWithText(QColor text) {
  QPalette palette = QApplication::palette();
  palette.setColor(QPalette::WindowText, text);
  return palette;
}

// The glyph as a panel shows it in a square of side device pixels, as one of the two
// layers it is made of: the glyph alone (black), or its outline alone (white).
enum class Layer { Glyph, Outline };
QImage panelLayer(bool badge, int side, Layer layer) {
  const vostrel::platform::qt::TemplateColors colors =
      layer == Layer::Glyph ? vostrel::platform::qt::TemplateColors{Qt::black, Qt::transparent}
                            : vostrel::platform::qt::TemplateColors{Qt::transparent, Qt::white};
  return vostrel::platform::qt::renderForPanel(*vostrel::presentation::makeGlyph(badge),
                                               QSize(side, side), colors)
      .convertToFormat(QImage::Format_ARGB32);
}

int alphaAt(const QImage& image, int x, int y) {
  if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) return 0;
  return qAlpha(image.pixel(x, y));
}

// Pixels of outline beyond the glyph's edge from (x, y) on, a step of (dx, dy) at a
// time: past what holds any of the glyph, up to the first pixel of no outline or the
// square's edge.
int outlineRun(const QImage& glyph, const QImage& outline, int x, int y, int dx, int dy) {
  while (alphaAt(glyph, x, y) > 0) x += dx, y += dy;
  int run = 0;
  for (; alphaAt(outline, x, y) > 0 && alphaAt(glyph, x, y) == 0; x += dx, y += dy) ++run;
  return run;
}

struct Box {
  int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;
  void add(int x, int y) {
    left = std::min(left, x), top = std::min(top, y);
    right = std::max(right, x), bottom = std::max(bottom, y);
  }
  bool empty() const { return right < 0; }
};

// The outline never vanishes into the glyph's edge, nor is it cut off at the square's
// edge: in every square a panel asks for, at every pixel ratio, each pixel that holds any
// of the glyph has full outline under it, one that holds a quarter of it or more has full
// outline all round it too, inside the square, and the outline reaches as far beyond the
// brim's right tip as beyond its left, and beyond the dot on its right (at the square's
// edge) as above it.
TEST(GlyphPixels, TheOutlineIsAWholePixelAtFullStrengthAllRoundAndNothingIsCutOff) {
  for (int side : {16, 22, 24, 32, 48}) {
    for (int ratio = 1; ratio <= 3; ++ratio) {
      const int pixels = side * ratio;
      const QImage plain = panelLayer(false, pixels, Layer::Glyph);
      for (bool badge : {false, true}) {
        SCOPED_TRACE(testing::Message() << side << " px at " << ratio << "x"
                                        << (badge ? " with" : " without") << " the dot");
        const QImage glyph = badge ? panelLayer(true, pixels, Layer::Glyph) : plain;
        const QImage outline = panelLayer(badge, pixels, Layer::Outline);
        ASSERT_EQ(glyph.size(), QSize(pixels, pixels));
        ASSERT_EQ(outline.size(), glyph.size());
        int bare = 0, inked = 0;
        Box hat, dot;
        for (int y = 0; y < pixels; ++y) {
          for (int x = 0; x < pixels; ++x) {
            const int held = alphaAt(glyph, x, y);
            if (held == 0) continue;
            ++inked;
            if (alphaAt(outline, x, y) < 255) ++bare;
            for (int dy = -1; dy <= 1 && held >= 64; ++dy)
              for (int dx = -1; dx <= 1; ++dx)
                if (alphaAt(outline, x + dx, y + dy) < 255) ++bare;
            if (alphaAt(plain, x, y) > 0)
              hat.add(x, y);
            else if (alphaAt(glyph, x, y) > 128)
              dot.add(x, y);
          }
        }
        EXPECT_GT(inked, pixels * pixels / 8);
        EXPECT_EQ(bare, 0) << "pixels of the glyph next to less than full outline";

        // Beyond the brim's two tips, on the rows where the glyph reaches furthest.
        ASSERT_FALSE(hat.empty());
        int leftRow = -1, rightRow = -1;
        for (int y = 0; y < pixels; ++y) {
          if (leftRow < 0 && alphaAt(plain, hat.left, y) > 0) leftRow = y;
          if (rightRow < 0 && alphaAt(plain, hat.right, y) > 0) rightRow = y;
        }
        const int beyondLeft = outlineRun(glyph, outline, hat.left, leftRow, -1, 0);
        const int beyondRight = outlineRun(glyph, outline, hat.right, rightRow, 1, 0);
        EXPECT_GE(beyondLeft, 1);
        EXPECT_NEAR(beyondRight, beyondLeft, 1);
        if (!badge) continue;
        ASSERT_FALSE(dot.empty()) << "no dot";
        const int middleRow = (dot.top + dot.bottom) / 2, middleColumn = (dot.left + dot.right) / 2;
        const int right = outlineRun(glyph, outline, dot.right, middleRow, 1, 0);
        const int above = outlineRun(glyph, outline, middleColumn, dot.top, 0, -1);
        EXPECT_GE(right, 1);
        EXPECT_NEAR(right, above, 1) << "the dot's outline is cut off on its right";
      }
    }
  }
}

TEST(TemplateColours, TheMaskTakesThePaletteTextColourInsideAContrastingOutline) {
  const struct {
    const char* name;
    QColor text;
    int outlineGrey;
  } schemes[] = {{"light scheme", QColor(0x20, 0x20, 0x20), 255},
                 {"dark scheme", QColor(0xee, 0xee, 0xee), 0}};
  auto glyph = vostrel::presentation::makeGlyph(true);
  for (const auto& scheme : schemes) {
    SCOPED_TRACE(scheme.name);
    const auto colors = vostrel::platform::qt::templateColors(paletteWithText(scheme.text));
    EXPECT_EQ(colors.glyph.rgb(), scheme.text.rgb());
    for (int ratio = 1; ratio <= 3; ++ratio) {
      SCOPED_TRACE(ratio);
      const int side = 22 * ratio;
      const QImage image = vostrel::platform::qt::renderForPanel(*glyph, QSize(side, side), colors)
                               .convertToFormat(QImage::Format_ARGB32);
      ASSERT_EQ(image.size(), QSize(side, side));
      // The middle of the crown, low down: the text colour, opaque.
      const QImage mask = panelLayer(true, side, Layer::Glyph);
      const int x = side / 2;
      int y = side * 5 / 8;
      const QRgb inside = image.pixel(x, y);
      EXPECT_EQ(qAlpha(inside), 255);
      EXPECT_EQ(QColor(inside).rgb(), scheme.text.rgb());
      // Up the middle to the crown's dip and just beyond: the outline at full strength,
      // so the shape reads even on a panel of the glyph's own colour.
      while (y > 0 && qAlpha(mask.pixel(x, y)) > 0) --y;
      const QRgb outline = image.pixel(x, y);
      EXPECT_EQ(qAlpha(outline), 255);
      EXPECT_NEAR(qRed(outline), scheme.outlineGrey, 64);
      // Far from the glyph nothing is drawn.
      for (QPoint corner : {QPoint(0, 0), QPoint(side - 1, side - 1), QPoint(0, side - 1)})
        EXPECT_EQ(qAlpha(image.pixel(corner)), 0);
    }
  }
}

TEST(TemplateColours, AnImageThatIsNoTemplateKeepsItsOwnColours) {
  auto image = vostrel::platform::Image::make(
      {4, 4}, false, [](vostrel::platform::Canvas& canvas, vostrel::platform::Rect) {
        canvas.setFill({1, 0, 0, 1});
        canvas.fill(vostrel::platform::Path::ovalInRect({0, 0, 4, 4}));
        return true;
      });
  const auto colors = vostrel::platform::qt::templateColors(paletteWithText(Qt::white));
  const QImage shown = vostrel::platform::qt::renderForPanel(*image, QSize(8, 8), colors);
  EXPECT_EQ(QColor(shown.pixel(4, 4)).rgb(), QColor(Qt::red).rgb());
  // Fitted into the whole box, with no outline to make room for.
  EXPECT_EQ(qAlpha(shown.pixel(1, 4)), 255);
}

TEST(GlyphIcon, DrawsOnDemandAtEachPixelRatioInTheCurrentPalette) {
  const QPalette original = QApplication::palette();
  QIcon icon = vostrel::platform::qt::makeIcon(vostrel::presentation::makeGlyph(false));
  EXPECT_FALSE(icon.isNull());
  // The squares panels use; each is drawn at the pixel ratio asked for.
  EXPECT_EQ(icon.availableSizes(),
            (QList<QSize>{{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}}));
  // An image of its own colours is a window's icon: up to a window switcher's size.
  const QIcon own = vostrel::platform::qt::makeIcon(vostrel::platform::Image::make(
      {8, 8}, false, [](vostrel::platform::Canvas&, vostrel::platform::Rect) { return true; }));
  EXPECT_EQ(own.availableSizes().back(), QSize(128, 128));

  for (int ratio = 1; ratio <= 3; ++ratio) {
    SCOPED_TRACE(ratio);
    const QPixmap pixmap = icon.pixmap(QSize(22, 18), ratio);
    EXPECT_EQ(pixmap.size(), QSize(22 * ratio, 18 * ratio));
    EXPECT_EQ(pixmap.devicePixelRatio(), ratio);
  }
  // A square request (as a StatusNotifier host makes) gets the whole square.
  EXPECT_EQ(icon.pixmap(QSize(22, 22), 1.0).size(), QSize(22, 22));

  // The same icon follows a change of the palette the next time it is drawn.
  const QColor texts[] = {QColor(0x11, 0x22, 0x33), QColor(0xdd, 0xee, 0xcc)};
  for (const QColor& text : texts) {
    QApplication::setPalette(paletteWithText(text));
    const QImage image = icon.pixmap(QSize(22, 22), 1.0).toImage();
    EXPECT_EQ(QColor(image.pixel(11, 12)).rgb(), text.rgb());
  }
  QApplication::setPalette(original);
}

}  // namespace
