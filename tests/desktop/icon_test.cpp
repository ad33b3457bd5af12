// The item's icon as a panel reads it: pixmaps in the square sizes panels use, drawn at
// the screen's pixel ratio, and the symbolic icon's name while the icon theme has it.
#include <QDBusConnectionInterface>
#include <algorithm>
#include <set>
#include <sstream>

#include "tests/session/desktop_test.h"
#include "tests/session/tray_names.h"

namespace desktop {
namespace {

class PanelIcon : public DesktopTest {};

const std::string kBuiltIcons = VOSTREL_ICON_DATA_DIR;

std::set<int> sides(const std::vector<IconPixmap>& pixmaps) {
  std::set<int> out;
  for (const auto& pixmap : pixmaps) out.insert(pixmap.width);
  return out;
}

std::string describe(const std::set<int>& sides) {
  std::string out;
  for (int side : sides) out += (out.empty() ? "" : ", ") + std::to_string(side);
  return out;
}

// Pixels part covered: the edge. Drawn for its size, the edge stays about a pixel wide;
// scaled up from a smaller pixmap, it widens with the scale.
int edgePixels(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const int alpha = qAlpha(image.pixel(x, y));
      if (alpha > 16 && alpha < 240) ++count;
    }
  return count;
}

const IconPixmap* ofSide(const std::vector<IconPixmap>& pixmaps, int side) {
  auto found = std::find_if(pixmaps.begin(), pixmaps.end(),
                            [side](const IconPixmap& p) { return p.width == side; });
  return found == pixmaps.end() ? nullptr : &*found;
}

TEST_F(PanelIcon, PixmapsComeInPanelSizesDrawnAtTheScreensPixelRatio) {
  const struct {
    const char* scale;
    std::set<int> sides;
  } cases[] = {{"1", {16, 22, 24, 32, 48}}, {"3", {48, 66, 72, 96, 144}}};
  for (const auto& scale : cases) {
    SCOPED_TRACE(std::string("QT_SCALE_FACTOR=") + scale.scale);
    Running run(session(), {.extraEnv = {{"QT_SCALE_FACTOR", scale.scale}}});
    ASSERT_EQ(run.failure(), "");

    std::vector<IconPixmap> pixmaps;
    ASSERT_TRUE(eventually([&] {
      pixmaps = run.item->iconPixmaps();
      return !pixmaps.empty();
    })) << "no icon pixmaps";
    EXPECT_EQ(sides(pixmaps), scale.sides) << "sides sent: " << describe(sides(pixmaps));
    for (const auto& pixmap : pixmaps) {
      SCOPED_TRACE(std::to_string(pixmap.width) + "x" + std::to_string(pixmap.height));
      EXPECT_EQ(pixmap.width, pixmap.height);
      const QImage image = pixmap.image();
      ASSERT_FALSE(image.isNull());
      EXPECT_GT(glyphAlpha(image, 11, 6), 128) << "brim";
      EXPECT_GT(glyphAlpha(image, 11, 12), 128) << "crown";
      EXPECT_LT(glyphAlpha(image, 11, 17.5), 16) << "above the crown";
    }
    // What a panel at the scale shows a 22-point item with, drawn for that size: its
    // edge about as wide as the 22-pixel one's, not three times as wide.
    const IconPixmap* small = ofSide(pixmaps, 22);
    const IconPixmap* large = ofSide(pixmaps, 66);
    if (small && large) {
      EXPECT_LT(edgePixels(large->image()), 5 * edgePixels(small->image()));
    }
    EXPECT_SILENT(run.vostrel);
  }
}

// Every file under dir, for a failure message; empty when there is none.
std::string filesUnder(const std::filesystem::path& dir) {
  std::string found;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    if (it->is_regular_file()) found += it->path().string() + "\n";
  return found;
}

// Image files under dir (an icon written for a host, as Qt's own tray would).
std::string imagesUnder(const std::filesystem::path& dir) {
  std::string found;
  std::istringstream files(filesUnder(dir));
  for (std::string file; std::getline(files, file);)
    if (file.ends_with(".png") || file.ends_with(".svg")) found += file + "\n";
  return found;
}

TEST_F(PanelIcon, NamedWhileTheThemeHasTheSymbolicIconAndDrawnAlwaysWithoutAFileWritten) {
  // An indicator-application host on the bus: it takes icons by name only.
  QDBusConnection bus = session().bus();
  ASSERT_TRUE(bus.registerService(tray::kIndicatorService));
  // A copy of vostrel with no icons beside it, as a binary run from anywhere.
  const auto bare = scratch() / "bin" / "vostrel";
  std::filesystem::create_directories(bare.parent_path());
  std::filesystem::copy_file(vostrelBinary(), bare);
  const struct {
    const char* where;
    std::string binary;
    std::string dataDirs;
    std::string version;  // what the start-up check finds
    QString name;         // empty: none of ours
  } cases[] = {
      {"icons installed, up to date", {}, "/nonexistent:" + kBuiltIcons, "", "vostrel-symbolic"},
      {"icons installed, update found", {}, kBuiltIcons, "2.3.0", "vostrel-update-symbolic"},
      {"icons in the tree vostrel runs from", {}, "/nonexistent", "2.3.0", "vostrel-update-symbolic"},
      {"no icons installed", bare.string(), "/nonexistent", "2.3.0", ""},
  };
  for (const auto& theme : cases) {
    SCOPED_TRACE(theme.where);
    TempDir runtime("runtime");
    Running run(session(), {.version = theme.version,
                            .extraEnv = {{"XDG_DATA_DIRS", theme.dataDirs},
                                         {"XDG_RUNTIME_DIR", runtime.path().string()}},
                            .binary = theme.binary});
    ASSERT_EQ(run.failure(), "");

    // Once the start-up check has answered, the name follows the badge.
    const bool dot = !theme.version.empty();
    ASSERT_TRUE(eventually([&] { return !run.vostrel.launcherCalls().empty(); }));
    EXPECT_TRUE(eventually([&] { return showsDot(*run.item) == dot; }));
    std::optional<QString> name;
    EXPECT_TRUE(eventually([&] {
      name = run.item->stringProperty("IconName");
      return name == theme.name;
    })) << "named "
        << name.value_or("nothing").toStdString();
    // The drawn glyph is there either way, for hosts that take pixmaps.
    EXPECT_FALSE(run.item->iconPixmaps().empty());
    // Vostrel writes no file, ever: not for the icon, in none of the places Qt's own tray
    // would have put one.
    run.parent.process().stop();
    ASSERT_TRUE(run.vostrel.process().waitExit()) << "vostrel outlived its parent";
    EXPECT_EQ(filesUnder(runtime.path()), "");
    EXPECT_EQ(imagesUnder(session().dir() / "home"), "");
    EXPECT_SILENT(run.vostrel);
  }
  bus.unregisterService(tray::kIndicatorService);
}

// Without an indicator host, the name goes only to the desktops whose panels recolour a
// named symbolic icon; any other host given one would draw the file's fallback grey,
// which a coloured panel swallows, instead of the outlined glyph.
TEST_F(PanelIcon, NamedOnlyWhereThePanelRecoloursIt) {
  const struct {
    const char* desktop;
    bool named;
  } cases[] = {{"", false},     {"KDE", true},   {"XFCE", true},
               {"sway", false}, {"LXQt", false}, {"ubuntu:GNOME", false}};
  for (const auto& desktop : cases) {
    SCOPED_TRACE(std::string("XDG_CURRENT_DESKTOP=") + desktop.desktop);
    Running run(session(), {.extraEnv = {{"XDG_DATA_DIRS", kBuiltIcons},
                                         {"XDG_CURRENT_DESKTOP", desktop.desktop}}});
    ASSERT_EQ(run.failure(), "");
    std::optional<QString> name;
    ASSERT_TRUE(eventually([&] {
      name = run.item->stringProperty("IconName");
      return name.has_value();
    }));
    EXPECT_EQ(*name, desktop.named ? QStringLiteral("vostrel-symbolic") : QString())
        << name->toStdString();
    EXPECT_FALSE(run.item->iconPixmaps().empty());
    EXPECT_SILENT(run.vostrel);
  }
}

}  // namespace
}  // namespace desktop
