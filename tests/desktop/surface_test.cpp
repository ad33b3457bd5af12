// What a panel shows of vostrel: the item, its tooltip and title, its menu and its glyph.
#include <QDBusMessage>

#include "tests/session/desktop_test.h"

namespace desktop {
namespace {

class Surface : public DesktopTest {};

// The start-up check has answered once the launcher logged it and the check entry is
// enabled again.
bool checked(const Vostrel& vostrel, const std::vector<MenuEntry>& menu) {
  auto calls = vostrel.launcherCalls();
  return !calls.empty() && calls.front() == "--check-update []" && menu.size() == 7 &&
         menu[3].label == kCheck && menu[3].enabled;
}

TEST_F(Surface, ItemWithTooltipAndTheSevenEntryMenu) {
  // An empty runtime label still gives the disabled first entry.
  for (const std::string label : {"bundled runtime 1.2", ""}) {
    SCOPED_TRACE("runtime label \"" + label + "\"");
    Running run(session(), {.label = label});
    ASSERT_EQ(run.failure(), "");

    auto tip = run.item->toolTip();
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->title, "Tarnwick Vostrel");
    EXPECT_EQ(run.item->stringProperty("Title"), "Tarnwick Vostrel");
    EXPECT_EQ(run.item->stringProperty("Status"), "Active");

    auto menu = menuWhen(
        *run.item, [&](const auto& m) { return checked(run.vostrel, m); },
        "show the start-up check done");
    expectSevenEntries(menu, QString::fromStdString(label));
    EXPECT_FALSE(run.vostrel.process().poll()) << "vostrel ended";
    EXPECT_SILENT(run.vostrel);
  }
}

TEST_F(Surface, GlyphGainsTheDotWhenTheStartUpCheckFindsAVersion) {
  for (const std::string version : {"", "2.3.0"}) {
    SCOPED_TRACE("the check prints \"" + version + "\"");
    Running run(session(), {.version = version});
    ASSERT_EQ(run.failure(), "");
    menuWhen(
        *run.item, [&](const auto& m) { return checked(run.vostrel, m); },
        "show the start-up check done");

    const bool dot = !version.empty();
    // The new icon follows the check's answer.
    EXPECT_TRUE(eventually([&] { return showsDot(*run.item) == dot; }))
        << (dot ? "no dot in the top-right" : "a dot without an update");
    auto pixmaps = run.item->iconPixmaps();
    ASSERT_FALSE(pixmaps.empty()) << "no icon pixmaps";
    for (const auto& pixmap : pixmaps) {
      SCOPED_TRACE(std::to_string(pixmap.width) + "x" + std::to_string(pixmap.height));
      ASSERT_EQ(pixmap.width, pixmap.height);
      QImage image = pixmap.image();
      ASSERT_FALSE(image.isNull());
      if (pixmap.width < 22) continue;  // too coarse to find the parts by position
      EXPECT_GT(glyphAlpha(image, 3, 7.5), 128) << "brim, left";
      EXPECT_GT(glyphAlpha(image, 11, 6), 128) << "brim, middle";
      EXPECT_GT(glyphAlpha(image, 11, 12), 128) << "crown";
      EXPECT_LT(glyphAlpha(image, 1, 16), 16) << "top-left corner";
      EXPECT_LT(glyphAlpha(image, 11, 16.5), 16) << "above the crown's dip";
      if (dot) {
        EXPECT_GT(glyphAlpha(image, 20, 15), 128) << "dot";
      } else {
        EXPECT_LT(glyphAlpha(image, 20, 15), 16) << "dot";
      }
    }
    EXPECT_SILENT(run.vostrel);
  }
}

// A left click on the item (Activate, as a host that opens no menu of its own for it
// sends it) opens Vostrel's own menu on X11, also where WAYLAND_DISPLAY names a compositor
// that is not there (left over from another session): what counts is the platform Qt
// runs on, an X server that is no XWayland.
TEST_F(Surface, ALeftClickOpensVostrelsOwnMenuOnX11WhateverWaylandDisplaySays) {
  for (const bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "with a stale WAYLAND_DISPLAY" : "on X11");
    StandIn parent(baseEnvironment());
    ASSERT_TRUE(parent.ready());
    VostrelOptions options;
    if (stale) options.extraEnv["WAYLAND_DISPLAY"] = "wayland-vostrel-test";
    Vostrel vostrel(session(), parent.pid(), options);
    const ItemView* item = vostrel.item();
    ASSERT_TRUE(item) << "no item registered";
    menuWhen(
        *item, [&](const auto& m) { return checked(vostrel, m); }, "show the start-up check done");
    ASSERT_TRUE(session().windowsOf(vostrel.pid()).empty()) << "a window before any click";

    ASSERT_TRUE(item->activate());
    EXPECT_TRUE(eventually([&] { return session().windowsOf(vostrel.pid()).size() == 1; }))
        << "no menu opened";
    EXPECT_SILENT(vostrel);
  }
}

class LatePanel : public DesktopTest {
 protected:
  SessionOptions sessionOptions() const override { return {.panel = false}; }
};

TEST_F(LatePanel, ItemShowsOnceAPanelComesAndAgainWhenItRestarts) {
  StandIn parent(baseEnvironment());
  ASSERT_TRUE(parent.ready());
  VostrelOptions options;
  options.version = "2.3.0";
  Vostrel vostrel(session(), parent.pid(), options);
  // Running without a panel: its start-up check has reached the launcher.
  ASSERT_TRUE(eventually([&] { return !vostrel.launcherCalls().empty(); }));
  EXPECT_FALSE(vostrel.process().poll()) << "vostrel ended without a panel";

  const auto seven = [](const std::vector<MenuEntry>& m) {
    return m.size() == 7 && shownIn(m, installTitle(QStringLiteral("2.3.0")));
  };
  for (const char* when : {"a panel came late", "the panel restarted"}) {
    SCOPED_TRACE(when);
    if (std::string(when) == "the panel restarted") session().stopPanel();
    ASSERT_TRUE(session().startPanel());
    const ItemView* item = vostrel.item();
    ASSERT_TRUE(item) << "no item registered";
    // With the state it had: the update found before is still offered.
    menuWhen(*item, seven, "show the seven entries with the offer");
    auto tip = item->toolTip();
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->title, "Tarnwick Vostrel");
    EXPECT_EQ(showsDot(*item), true);
  }
  EXPECT_SILENT(vostrel);
}

}  // namespace
}  // namespace desktop
