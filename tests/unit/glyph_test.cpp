#include "presentation/glyph.h"

#include <gtest/gtest.h>

#include <vector>

#include "presentation/application_icon.h"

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
  Color current{0.5, 0.5, 0.5, 0.5};
  std::vector<Fill> fills;
  void setFill(Color color) override { current = color; }
  void fill(const Path& path) override { fills.push_back({current, path.elements()}); }
};

Path::Element move(double x, double y) { return {Op::Move, {x, y}, {}, {}, {}}; }
Path::Element line(double x, double y) { return {Op::Line, {x, y}, {}, {}, {}}; }
Path::Element curve(vostrel::platform::Point to, vostrel::platform::Point c1,
                    vostrel::platform::Point c2) {
  return {Op::Curve, to, c1, c2, {}};
}

const std::vector<Path::Element> kBrim = {
    move(1, 8), curve({21, 8}, {4, 3}, {18, 3}),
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
const std::vector<Path::Element> kDot = {{Op::Oval, {}, {}, {}, {18, 13, 4, 4}}};

TEST(Glyph, DrawsBrimCrownAndOnlyWithAnUpdateTheDotInBlack) {
  for (bool hasUpdate : {false, true}) {
    Recorder recorder;
    auto image = vostrel::presentation::makeGlyph(hasUpdate);
    EXPECT_TRUE(image->isTemplate());
    EXPECT_FALSE(image->flipped());
    EXPECT_EQ(image->size(), (vostrel::platform::Size{22, 18}));
    EXPECT_TRUE(image->draw(recorder));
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
  auto image = vostrel::presentation::makeGlyph(!later);
  later = false;
  Recorder first, second;
  image->draw(first);
  image->draw(second);
  EXPECT_EQ(first.fills.size(), 2u);
  EXPECT_EQ(second.fills.size(), 2u);
}

// The status item redraws nothing for a new image whose recording equals the shown one's:
// a recording must tell apart every two images that could look different.
TEST(Glyph, RecordingsAreEqualExactlyWhenTheImagesLookTheSame) {
  using vostrel::platform::Image;
  const Image::Recording plain = vostrel::presentation::makeGlyph(false)->record();
  EXPECT_EQ(vostrel::presentation::makeGlyph(false)->record(), plain);
  EXPECT_TRUE(plain.drawn);
  EXPECT_EQ(plain.fills.size(), 2u);

  auto named = vostrel::presentation::makeGlyph(false);
  named->setName("another-name");
  auto opaque = vostrel::presentation::makeGlyph(false);
  opaque->setTemplate(false);
  // The plain glyph drawn by a handler of the test's own.
  auto drawnHere = [&](bool flipped, bool verdict, bool greyAfter) {
    auto image = Image::make(vostrel::presentation::kGlyphSize, flipped,
                             [=](vostrel::platform::Canvas& canvas, vostrel::platform::Rect) {
                               vostrel::presentation::drawGlyph(canvas, false);
                               if (greyAfter) canvas.setFill({0.5, 0.5, 0.5, 1});
                               return verdict;
                             });
    image->setTemplate(true);
    image->setName(plain.name);
    return image->record();
  };
  EXPECT_EQ(drawnHere(false, true, true), plain)
      << "a colour set after the last fill changes nothing";
  const struct {
    const char* what;
    Image::Recording recording;
  } others[] = {{"the badge", vostrel::presentation::makeGlyph(true)->record()},
                {"another name", named->record()},
                {"not a template", opaque->record()},
                {"the handler's verdict", drawnHere(false, false, false)},
                {"flipped", drawnHere(true, true, false)},
                {"the application's icon", vostrel::presentation::makeApplicationIcon()->record()}};
  for (const auto& other : others) EXPECT_NE(other.recording, plain) << other.what;
}

TEST(InstallEntry, TitleCarriesTheVersionVerbatim) {
  const std::string ellipsis = "\xE2\x80\xA6";
  EXPECT_EQ(vostrel::presentation::installEntryTitle(""), "Install and Relaunch" + ellipsis);
  EXPECT_EQ(vostrel::presentation::installEntryTitle("1.4.0-beta.2"),
            "Install 1.4.0-beta.2 and Relaunch" + ellipsis);
  EXPECT_EQ(vostrel::presentation::installEntryTitle("a & <b> %s"),
            "Install a & <b> %s and Relaunch" + ellipsis);
}

}  // namespace
