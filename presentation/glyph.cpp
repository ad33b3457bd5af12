#include "presentation/glyph.h"

#include "presentation/shown_text.h"

namespace vostrel::presentation {

namespace {
constexpr const char* kInstallPlain = "Install and Relaunch\u2026";
constexpr const char* kInstallBefore = "Install ";
constexpr const char* kInstallAfter = " and Relaunch\u2026";
}  // namespace

std::string installEntryTitle(const std::string& available) {
  if (available.empty()) return kInstallPlain;
  return kInstallBefore + shownLine(available, kVersionShown) + kInstallAfter;
}

using platform::Path;
using platform::Point;

namespace {

// A lens from x 1 to x 21. The lower edge is symmetric; the upper one is not (its
// second control point sits at x 3), and the path ends where it began without a close.
Path brim() {
  Path path;
  path.moveTo({1, 8});
  path.curveTo({21, 8}, {4, 3}, {18, 3});
  path.curveTo({1, 8}, {20, 11}, {3, 11});
  return path;
}

// Stands on the brim, up to y 15 at both shoulders with a dip to y 14 at x 11.
Path crown() {
  Path path;
  path.moveTo({5, 8});
  path.lineTo({7, 15});
  path.curveTo({11, 14}, {9, 16}, {9, 14});
  path.curveTo({15, 15}, {13, 14}, {13, 16});
  path.lineTo({17, 8});
  path.close();
  return path;
}

// Top-right corner: right edge on the image's edge, top edge one point below the top.
Path badge() { return Path::ovalInRect({18, 13, 4, 4}); }

}  // namespace

void drawGlyph(platform::Canvas& canvas, bool hasUpdate) {
  canvas.setFill(platform::Color::black());
  canvas.fill(brim());
  canvas.setFill(platform::Color::black());
  canvas.fill(crown());
  if (hasUpdate) {
    canvas.setFill(platform::Color::black());
    canvas.fill(badge());
  }
}

std::shared_ptr<platform::Image> makeGlyph(bool hasUpdate) {
  auto image = platform::Image::make(kGlyphSize, /*flipped=*/false,
                                     [hasUpdate](platform::Canvas& canvas, platform::Rect) {
                                       drawGlyph(canvas, hasUpdate);
                                       return true;
                                     });
  image->setTemplate(true);
  image->setName(hasUpdate ? kUpdateGlyphIconName : kGlyphIconName);
  return image;
}

}  // namespace vostrel::presentation
