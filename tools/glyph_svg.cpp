// glyph-svg OUTDIR: writes the status glyph, without and with the badge, as the symbolic
// icons panels recolour (OUTDIR/NAME.svg, NAME the image's own name).
//
// The shapes are the ones the glyph's handler fills, replayed from its recorded paths:
// there is one source of them. The icon is square, as panels ask for, with the canvas
// centred in it; y is flipped, since SVG's grows downwards. Each shape is a <path> filled
// with currentColor and classed ColorScheme-Text, so a KDE panel sets the colour through
// its colour-scheme style sheet and a GTK one through its symbolic-icon style sheet
// (which sets the fill of every path). Hosts that recolour nothing show the grey of the
// style sheet here, which stands out 3:1 from both light and dark panels.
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
#include "presentation/glyph.h"

namespace {

using vostrel::platform::Path;
using vostrel::platform::Point;

constexpr const char* kUnrecolouredGrey = "#808080";

// The handle distance of the four cubic curves that stand for a quarter of an ellipse:
// the same curves Qt's and AppKit's own ovals are made of.
constexpr double kKappa = 0.5522847498;

struct Shape {
  double alpha;
  std::vector<Path::Element> elements;
};

// What the handler fills, in order; colours are of no account in a template image,
// only their alpha.
struct Recorder : vostrel::platform::Canvas {
  double alpha = 1;
  std::vector<Shape> shapes;
  void setFill(vostrel::platform::Color color) override { alpha = color.alpha; }
  void fill(const Path& path) override { shapes.push_back({alpha, path.elements()}); }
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

std::string svg(const vostrel::platform::Image& image) {
  Recorder recorder;
  image.draw(recorder);
  const vostrel::platform::Size size = image.size();
  const double side = std::max(size.width, size.height);
  const Placement at{(side - size.width) / 2, (side - size.height) / 2, size.height,
                     image.flipped()};
  const std::string s = number(side);

  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<!-- Made by glyph-svg from the shapes Vostrel draws its status glyph with. -->\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << s << "\" height=\"" << s
      << "\" viewBox=\"0 0 " << s << " " << s << "\">\n"
      << "  <style type=\"text/css\" id=\"current-color-scheme\">.ColorScheme-Text { color:"
      << kUnrecolouredGrey << "; }</style>\n";
  for (const Shape& shape : recorder.shapes) {
    out << "  <path class=\"ColorScheme-Text\" fill=\"currentColor\"";
    if (shape.alpha < 1)
      out << " fill-opacity=\"" << number(std::clamp(shape.alpha, 0.0, 1.0)) << "\"";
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: glyph-svg OUTDIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    std::fprintf(stderr, "glyph-svg: cannot create %s: %s\n", argv[1], error.message().c_str());
    return 1;
  }
  bool ok = true;
  for (bool hasUpdate : {false, true}) {
    const auto image = vostrel::presentation::makeGlyph(hasUpdate);
    ok &= write(dir / (image->name() + ".svg"), svg(*image));
  }
  return ok ? 0 : 1;
}
