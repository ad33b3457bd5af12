#include "presentation/application_icon.h"

#include "presentation/glyph.h"

namespace vostrel::presentation {

using platform::Color;
using platform::Path;
using platform::Point;

namespace {

// A deep blue: white reads on it (5:1), it stands out from a light bar (4.5:1 on #f0f0f0)
// and, less, from a dark one (3:1 on #202020), where the white hat reads in any case.
constexpr Color kSquare{0x2a / 255.0, 0x6c / 255.0, 0xc8 / 255.0, 1};
constexpr Color kHat{1, 1, 1, 1};

// The square's inset from the icon's edges and its corners' radius, in points.
constexpr double kInset = 4;
constexpr double kCorner = 12;

// The handle distance of the cubic curve that stands for a quarter circle.
constexpr double kKappa = 0.5522847498;

Path roundedSquare(double x, double y, double side, double radius) {
  const double k = radius * kKappa, right = x + side, top = y + side;
  Path path;
  path.moveTo({x + radius, y});
  path.lineTo({right - radius, y});
  path.curveTo({right, y + radius}, {right - radius + k, y}, {right, y + radius - k});
  path.lineTo({right, top - radius});
  path.curveTo({right - radius, top}, {right, top - radius + k}, {right - radius + k, top});
  path.lineTo({x + radius, top});
  path.curveTo({x, top - radius}, {x + radius - k, top}, {x, top - radius + k});
  path.lineTo({x, y + radius});
  path.curveTo({x + radius, y}, {x, y + radius - k}, {x + radius - k, y});
  path.close();
  return path;
}

// The glyph's shapes as its handler fills them, scaled and moved onto the icon, all in
// one colour of the icon's own.
class Placed : public platform::Canvas {
 public:
  Placed(platform::Canvas& out, double scale, Point offset, Color color)
      : out_(out), scale_(scale), offset_(offset), color_(color) {}

  void setFill(Color) override {}
  void fill(const Path& path) override {
    out_.setFill(color_);
    Path placed;
    for (const Path::Element& e : path.elements()) {
      switch (e.op) {
        case Path::Op::Move:
          placed.moveTo(at(e.to));
          break;
        case Path::Op::Line:
          placed.lineTo(at(e.to));
          break;
        case Path::Op::Curve:
          placed.curveTo(at(e.to), at(e.control1), at(e.control2));
          break;
        case Path::Op::Close:
          placed.close();
          break;
        case Path::Op::Oval:
          // An oval is a path of its own.
          if (!placed.elements().empty()) out_.fill(placed);
          placed = Path();
          out_.fill(Path::ovalInRect({offset_.x + e.oval.x * scale_, offset_.y + e.oval.y * scale_,
                                      e.oval.width * scale_, e.oval.height * scale_}));
          break;
      }
    }
    if (!placed.elements().empty()) out_.fill(placed);
  }

 private:
  Point at(Point p) const { return {offset_.x + p.x * scale_, offset_.y + p.y * scale_}; }
  platform::Canvas& out_;
  double scale_;
  Point offset_;
  Color color_;
};

// Where the hat goes: the brim (x 1 to 21) across four fifths of the square, the hat
// (y 4.25 to 15.25) in its middle.
constexpr double kHatScale = 2.3;
constexpr Point kHatCentre{11, 9.75};

}  // namespace

std::shared_ptr<platform::Image> makeApplicationIcon() {
  auto image = platform::Image::make(
      kApplicationIconSize, /*flipped=*/false, [](platform::Canvas& canvas, platform::Rect) {
        const double side = kApplicationIconSize.width - 2 * kInset;
        canvas.setFill(kSquare);
        canvas.fill(roundedSquare(kInset, kInset, side, kCorner));
        const Point middle{kApplicationIconSize.width / 2, kApplicationIconSize.height / 2};
        Placed hat(canvas, kHatScale,
                   {middle.x - kHatCentre.x * kHatScale, middle.y - kHatCentre.y * kHatScale},
                   kHat);
        drawGlyph(hat, /*hasUpdate=*/false);
        return true;
      });
  image->setName(kApplicationIconName);
  return image;
}

}  // namespace vostrel::presentation
