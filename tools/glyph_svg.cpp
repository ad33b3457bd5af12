// glyph-svg THEMEDIR: writes Vostrel's icons into THEMEDIR, a tree laid out as the hicolor
// icon theme is: the status glyph, without and with the badge, as the symbolic icons
// panels recolour (THEMEDIR/scalable/status/NAME.svg, NAME the image's own name), and the
// application's icon in its own colours (THEMEDIR/scalable/apps/vostrel.svg).
//
// The shapes are the ones the images' handlers fill, replayed from their recorded paths:
// there is one source of them. The icon is square, as panels ask for, with the canvas
// centred in it; y is flipped, since SVG's grows downwards. In a symbolic icon each shape
// is a <path> filled with currentColor and classed ColorScheme-Text, so a KDE panel sets
// the colour through its colour-scheme style sheet and a GTK one through its
// symbolic-icon style sheet (which sets the fill of every path). Hosts that recolour
// nothing show the grey of the style sheet here, which stands out 3:1 from both light and
// dark panels. In the application's icon each shape is filled with its own colour.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/image.h"
#include "presentation/application_icon.h"
#include "presentation/glyph.h"

namespace {

using vostrel::platform::Path;
using vostrel::platform::Point;

constexpr const char* kUnrecolouredGrey = "#808080";

// The handle distance of the four cubic curves that stand for a quarter of an ellipse:
// the same curves Qt's own ovals are made of.
constexpr double kKappa = 0.5522847498;

struct Shape {
  vostrel::platform::Color color;
  std::vector<Path::Element> elements;
};

// What the handler fills, in order, each in its colour (of a template image only the
// alpha counts).
struct Recorder : vostrel::platform::Canvas {
  vostrel::platform::Color color = vostrel::platform::Color::black();
  std::vector<Shape> shapes;
  void setFill(vostrel::platform::Color fill) override { color = fill; }
  void fill(const Path& path) override { shapes.push_back({color, path.elements()}); }
};

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", value);
  std::string out = text;
  out.erase(out.find_last_not_of('0') + 1);
  if (out.back() == '.') out.pop_back();
  return out == "-0" ? "0" : out;
}

// From the image's points to the square icon's: centred, and y downwards.
struct Placement {
  double dx, dy, height;
  bool flipped;
  std::string operator()(Point p) const {
    const double y = flipped ? p.y : height - p.y;
    return number(p.x + dx) + " " + number(y + dy);
  }
};

std::string pathData(const std::vector<Path::Element>& elements, const Placement& at) {
  std::string d;
  auto add = [&d](const std::string& part) {
    if (!d.empty()) d += ' ';
    d += part;
  };
  for (const Path::Element& e : elements) {
    switch (e.op) {
      case Path::Op::Move:
        add("M" + at(e.to));
        break;
      case Path::Op::Line:
        add("L" + at(e.to));
        break;
      case Path::Op::Curve:
        add("C" + at(e.control1) + " " + at(e.control2) + " " + at(e.to));
        break;
      case Path::Op::Close:
        add("Z");
        break;
      case Path::Op::Oval: {
        const double rx = e.oval.width / 2, ry = e.oval.height / 2;
        const double cx = e.oval.x + rx, cy = e.oval.y + ry;
        const double kx = rx * kKappa, ky = ry * kKappa;
        auto p = [](double x, double y) { return Point{x, y}; };
        add("M" + at(p(cx + rx, cy)));
        add("C" + at(p(cx + rx, cy + ky)) + " " + at(p(cx + kx, cy + ry)) + " " +
            at(p(cx, cy + ry)));
        add("C" + at(p(cx - kx, cy + ry)) + " " + at(p(cx - rx, cy + ky)) + " " +
            at(p(cx - rx, cy)));
        add("C" + at(p(cx - rx, cy - ky)) + " " + at(p(cx - kx, cy - ry)) + " " +
            at(p(cx, cy - ry)));
        add("C" + at(p(cx + kx, cy - ry)) + " " + at(p(cx + rx, cy - ky)) + " " +
            at(p(cx + rx, cy)));
        add("Z");
        break;
      }
    }
  }
  return d;
}

std::string hexColor(vostrel::platform::Color color) {
  auto channel = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", channel(color.red), channel(color.green),
                channel(color.blue));
  return text;
}

// symbolic: every shape in the current colour, for panels to recolour; otherwise each in
// its own.
std::string svg(const vostrel::platform::Image& image, bool symbolic) {
  Recorder recorder;
  image.draw(recorder);
  const vostrel::platform::Size size = image.size();
  const double side = std::max(size.width, size.height);
  const Placement at{(side - size.width) / 2, (side - size.height) / 2, size.height,
                     image.flipped()};
  const std::string s = number(side);

  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<!-- Made by glyph-svg from the shapes Vostrel draws "
      << (symbolic ? "its status glyph" : "its application icon") << " with. -->\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << s << "\" height=\"" << s
      << "\" viewBox=\"0 0 " << s << " " << s << "\">\n";
  if (symbolic)
    out << "  <style type=\"text/css\" id=\"current-color-scheme\">.ColorScheme-Text { color:"
        << kUnrecolouredGrey << "; }</style>\n";
  for (const Shape& shape : recorder.shapes) {
    if (symbolic)
      out << "  <path class=\"ColorScheme-Text\" fill=\"currentColor\"";
    else
      out << "  <path fill=\"" << hexColor(shape.color) << "\"";
    if (shape.color.alpha < 1)
      out << " fill-opacity=\"" << number(std::clamp(shape.color.alpha, 0.0, 1.0)) << "\"";
    out << " d=\"" << pathData(shape.elements, at) << "\"/>\n";
  }
  out << "</svg>\n";
  return out.str();
}

bool write(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (out) return true;
  std::fprintf(stderr, "glyph-svg: cannot write %s: %s\n", file.c_str(), std::strerror(errno));
  return false;
}

bool makeDirectory(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (!error) return true;
  std::fprintf(stderr, "glyph-svg: cannot create %s: %s\n", dir.c_str(), error.message().c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: glyph-svg THEMEDIR\n");
    return 2;
  }
  const std::filesystem::path theme = argv[1];
  const std::filesystem::path status = theme / "scalable/status", apps = theme / "scalable/apps";
  if (!makeDirectory(status) || !makeDirectory(apps)) return 1;
  bool ok = true;
  for (bool hasUpdate : {false, true}) {
    const auto image = vostrel::presentation::makeGlyph(hasUpdate);
    ok &= write(status / (image->name() + ".svg"), svg(*image, /*symbolic=*/true));
  }
  const auto icon = vostrel::presentation::makeApplicationIcon();
  ok &= write(apps / (icon->name() + ".svg"), svg(*icon, /*symbolic=*/false));
  return ok ? 0 : 1;
}
