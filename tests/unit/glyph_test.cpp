/*
 * Tests the menu bar glyph by having it draw into a canvas that records each filled path with its
 * colour, then comparing those records with the expected outlines, element by element. The title
 * of the install entry is tested here too.
 */
#include "presentation/glyph.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using vostrel::platform::Color;
using vostrel::platform::Path;
using Op = vostrel::platform::Path::Op;

// Records what a handler draws, in order.
struct Recorder : vostrel::platform::Canvas {
  struct Fill {
    Color color;
    std::vector<Path::Element> elements;
  };
  // Starts as a half-transparent grey, so a shape filled before any colour is set fails the
  // comparison with black.
  Color current{0.5, 0.5, 0.5, 0.5};
  std::vector<Fill> fills;
  void setFill(Color color) override { current = color; }
  void fill(const Path& path) override { fills.push_back({current, path.elements()}); }
};

Path::Element move(double x, double y) { return {Op::Move, {x, y}, {}, {}, {}}; }
Path::Element line(double x, double y) { return {Op::Line, {x, y}, {}, {}, {}}; }
// The end point comes first, then the two control points: the brim's lower edge runs to (21, 8) by
// way of (4, 3) and (18, 3).
Path::Element curve(vostrel::platform::Point to, vostrel::platform::Point c1,
                    vostrel::platform::Point c2) {
  return {Op::Curve, to, c1, c2, {}};
}

const std::vector<Path::Element> kBrim = {
    move(1, 8),
    curve({21, 8}, {4, 3}, {18, 3}),
    curve({1, 8}, {20, 11}, {3, 11}),  // not (2, 11): the upper edge is not symmetric
};
const std::vector<Path::Element> kCrown = {
    move(5, 8),
    line(7, 15),
    curve({11, 14}, {9, 16}, {9, 14}),
    curve({15, 15}, {13, 14}, {13, 16}),
    line(17, 8),
    {Op::Close, {}, {}, {}, {}},
};
// The oval is given by its bounding box: x from 18 to 22, y from 13 to 17, touching the right edge
// of the 22 by 18 image.
const std::vector<Path::Element> kDot = {{Op::Oval, {}, {}, {}, {18, 13, 4, 4}}};

TEST(Glyph, DrawsBrimCrownAndOnlyWithAnUpdateTheDotInBlack) {
  for (bool hasUpdate : {false, true}) {
    Recorder recorder;
    auto image = vostrel::presentation::makeGlyph(hasUpdate);
    EXPECT_TRUE(image->isTemplate());
    EXPECT_FALSE(image->flipped());
    EXPECT_EQ(image->size(), (vostrel::platform::Size{22, 18}));
    EXPECT_TRUE(image->draw(recorder));
    // Stops the test on a wrong count, since the lines below index into the list.
    ASSERT_EQ(recorder.fills.size(), hasUpdate ? 3u : 2u);
    EXPECT_EQ(recorder.fills[0].elements, kBrim);
    EXPECT_EQ(recorder.fills[1].elements, kCrown);
    if (hasUpdate) {
      EXPECT_EQ(recorder.fills[2].elements, kDot);
    }
    for (const auto& fill : recorder.fills) EXPECT_EQ(fill.color, Color::black());
  }
}

TEST(Glyph, FlagIsFixedWhenTheImageIsMade) {
  bool later = true;
  // Drawing happens later than making, so the image must keep its own copy of the flag. Drawing
  // twice shows that the first pass uses nothing up.
  auto image = vostrel::presentation::makeGlyph(!later);
  later = false;
  Recorder first, second;
  image->draw(first);
  image->draw(second);
  EXPECT_EQ(first.fills.size(), 2u);
  EXPECT_EQ(second.fills.size(), 2u);
}

TEST(InstallEntry, TitleCarriesTheVersionVerbatim) {
  const std::string ellipsis = "\xE2\x80\xA6";
  EXPECT_EQ(vostrel::presentation::installEntryTitle(""), "Install and Relaunch" + ellipsis);
  EXPECT_EQ(vostrel::presentation::installEntryTitle("1.4.0-beta.2"),
            "Install 1.4.0-beta.2 and Relaunch" + ellipsis);
  // Markup and format characters must come through as plain text.
  EXPECT_EQ(vostrel::presentation::installEntryTitle("a & <b> %s"),
            "Install a & <b> %s and Relaunch" + ellipsis);
}

}  // namespace
