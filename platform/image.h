#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/geometry.h"

// Vector images drawn on demand by a handler, as the toolkit needs pixels.
namespace vostrel::platform {

// A Bezier path: a recorded list of operations, so any canvas (and a test) can replay it.
class Path {
 public:
  enum class Op { Move, Line, Curve, Oval, Close };
  struct Element {
    Op op;
    Point to;        // Move, Line, Curve: the end point
    Point control1;  // Curve only
    Point control2;  // Curve only
    Rect oval;       // Oval only: the rectangle the oval is inscribed in
    friend bool operator==(const Element&, const Element&) = default;
  };

  void moveTo(Point to);
  void lineTo(Point to);
  // End point first, then the first and the second control point.
  void curveTo(Point to, Point control1, Point control2);
  void close();
  static Path ovalInRect(Rect rect);

  const std::vector<Element>& elements() const { return elements_; }
  friend bool operator==(const Path&, const Path&) = default;

 private:
  std::vector<Element> elements_;
};

struct Color {
  double red = 0, green = 0, blue = 0, alpha = 1;
  static Color black() { return {0, 0, 0, 1}; }
  friend bool operator==(const Color&, const Color&) = default;
};

// What a drawing handler draws on.
class Canvas {
 public:
  virtual ~Canvas() = default;
  virtual void setFill(Color color) = 0;
  virtual void fill(const Path& path) = 0;
};

// An image of a size in points whose pixels come from a handler, called whenever the
// toolkit renders it (at any pixel ratio). flipped false: origin bottom left, y up.
class Image {
 public:
  using Handler = std::function<bool(Canvas&, Rect)>;

  static std::shared_ptr<Image> make(Size size, bool flipped, Handler handler);

  Size size() const { return size_; }
  bool flipped() const { return flipped_; }
  void setTemplate(bool isTemplate) { template_ = isTemplate; }
  bool isTemplate() const { return template_; }
  // The name of an icon of the same shapes in the desktop's icon theme, which a panel
  // may draw in its own colours where the theme has it; empty when there is none.
  void setName(std::string name) { name_ = std::move(name); }
  const std::string& name() const { return name_; }

  // Runs the handler on canvas with the image's own bounds; returns its verdict.
  bool draw(Canvas& canvas) const;

  // Everything that makes the image's pixels: its size, kind and name, and what its
  // handler draws, in order. Two images with equal recordings look the same everywhere.
  struct Recording {
    struct Fill {
      Color color;
      Path path;
      friend bool operator==(const Fill&, const Fill&) = default;
    };
    Size size;
    bool flipped = false;
    bool isTemplate = false;
    std::string name;
    std::vector<Fill> fills;
    bool drawn = false;  // the handler's verdict
    friend bool operator==(const Recording&, const Recording&) = default;
  };
  Recording record() const;

 private:
  Image(Size size, bool flipped, Handler handler);
  Size size_;
  bool flipped_;
  bool template_ = false;
  std::string name_;
  Handler handler_;
};

}  // namespace vostrel::platform
