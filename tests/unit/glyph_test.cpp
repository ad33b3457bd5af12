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
  // Starts as a half-transparent grey, so a shape filled before any colour is set fails the
  // comparison with black.
  Color current{0.5, 0.5, 0.5, 0.5};
  std::vector<Fill> fills;
  void setFill(Color color) override { current = color; }
  void fill(const Path& path) override { fills.push_back({current, path.elements()}); }
};

// The shapes themselves, where their pixels land, are held by the pixel tests
// (tests/qt/image_test.cpp); here what is drawn, in which order and colour.
TEST(Glyph, DrawsBrimCrownAndOnlyWithAnUpdateTheDotInBlack) {
  Recorder plain, badged;
  for (bool hasUpdate : {false, true}) {
    Recorder& recorder = hasUpdate ? badged : plain;
    auto image = vostrel::presentation::makeGlyph(hasUpdate);
    EXPECT_TRUE(image->isTemplate());
    EXPECT_FALSE(image->flipped());
    EXPECT_EQ(image->size(), (vostrel::platform::Size{22, 18}));
    EXPECT_TRUE(image->draw(recorder));
    ASSERT_EQ(recorder.fills.size(), hasUpdate ? 3u : 2u);
    for (const auto& fill : recorder.fills) EXPECT_EQ(fill.color, Color::black());
  }
  // The update adds the dot, one oval, and changes nothing of the hat.
  EXPECT_EQ(badged.fills[0].elements, plain.fills[0].elements);
  EXPECT_EQ(badged.fills[1].elements, plain.fills[1].elements);
  ASSERT_EQ(badged.fills[2].elements.size(), 1u);
  EXPECT_EQ(badged.fills[2].elements[0].op, Op::Oval);
}

// Images made one after the other each keep the flag they were made with, however
// often and in whatever order they are drawn.
TEST(Glyph, FlagIsFixedWhenTheImageIsMade) {
  auto badged = vostrel::presentation::makeGlyph(true);
  auto plain = vostrel::presentation::makeGlyph(false);
  for (int round = 0; round < 2; ++round) {
    Recorder withDot, without;
    EXPECT_TRUE(badged->draw(withDot));
    EXPECT_TRUE(plain->draw(without));
    EXPECT_EQ(withDot.fills.size(), 3u) << "round " << round;
    EXPECT_EQ(without.fills.size(), 2u) << "round " << round;
  }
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
  // Markup and format characters must come through as plain text.
  EXPECT_EQ(vostrel::presentation::installEntryTitle("a & <b> %s"),
            "Install a & <b> %s and Relaunch" + ellipsis);
}

}  // namespace
