/*
 * Keeps a path as a list of operations and an image as a handler run afresh on each draw; record()
 * sends that handler through draw() to a canvas that stores fills instead of making pixels.
 */
#include "platform/image.h"

namespace vostrel::platform {

void Path::moveTo(Point to) { elements_.push_back({Op::Move, to, {}, {}, {}}); }

void Path::lineTo(Point to) { elements_.push_back({Op::Line, to, {}, {}, {}}); }

void Path::curveTo(Point to, Point control1, Point control2) {
  elements_.push_back({Op::Curve, to, control1, control2, {}});
}

void Path::close() { elements_.push_back({Op::Close, {}, {}, {}, {}}); }

Path Path::ovalInRect(Rect rect) {
  Path path;
  path.elements_.push_back({Op::Oval, {}, {}, {}, rect});
  return path;
}

Image::Image(Size size, bool flipped, Handler handler)
    : size_(size), flipped_(flipped), handler_(std::move(handler)) {}

std::shared_ptr<Image> Image::make(Size size, bool flipped, Handler handler) {
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<Image>(new Image(size, flipped, std::move(handler)));
}

bool Image::draw(Canvas& canvas) const {
  // Calling an empty std::function would throw; an image without a handler reports false instead.
  if (!handler_) return false;
  return handler_(canvas, Rect{0, 0, size_.width, size_.height});
}

namespace {

class RecordingCanvas : public Canvas {
 public:
  explicit RecordingCanvas(std::vector<Image::Recording::Fill>& fills) : fills_(fills) {}
  void setFill(Color color) override { color_ = color; }
  // Copies the colour in force now, black before any setFill, so a later setFill leaves earlier
  // fills unchanged.
  void fill(const Path& path) override { fills_.push_back({color_, path}); }

 private:
  std::vector<Image::Recording::Fill>& fills_;
  Color color_ = Color::black();
};

}  // namespace

Image::Recording Image::record() const {
  Recording recording{size_, flipped_, template_, name_, {}, false};
  RecordingCanvas canvas(recording.fills);
  // Fills made before a handler returns false stay in the recording.
  recording.drawn = draw(canvas);
  return recording;
}

}  // namespace vostrel::platform
