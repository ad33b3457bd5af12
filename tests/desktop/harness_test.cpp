// The harness itself, against a tiny Qt tray program: if these fail, the desktop
// tests of vostrel say nothing about vostrel.
#include <sys/wait.h>

#include "tests/session/desktop_test.h"
#include "tests/support/programs.h"

namespace desktop {
namespace {

class Harness : public DesktopTest {};

TEST_F(Harness, ReadsAndClicksAQtTrayItem) {
  SpawnOptions options;
  options.argv = {support::program("desktop-tray-stub")};
  options.env = session().environment();
  options.env["QT_QPA_PLATFORM"] = "xcb";
  options.stderrPath = scratch() / "stub.err";
  Child stub(options);

  std::optional<Watcher::Item> item;
  ASSERT_TRUE(eventually([&] {
    item = session().watcher().itemOfProcess(static_cast<uint>(stub.pid()));
    return item.has_value();
  })) << "the stub's item never registered; registrations: "
      << session().watcher().registrations()
      << "; its stderr: " << readFile(scratch() / "stub.err");
  ItemView view(session().watcher().connection(), *item);

  auto tip = view.toolTip();
  ASSERT_TRUE(tip);
  EXPECT_EQ(tip->title, "Tray stub");
  auto pixmaps = view.iconPixmaps();
  ASSERT_FALSE(pixmaps.empty());
  QImage image = pixmaps.back().image();
  // The stub fills its lower half: the bottom row is opaque, the top row clear.
  EXPECT_EQ(qAlpha(image.pixel(image.width() / 2, image.height() - 4)), 255);
  EXPECT_EQ(qAlpha(image.pixel(image.width() / 2, 0)), 0);

  auto menu = view.menu();
  ASSERT_EQ(menu.size(), 5u) << describe(menu);
  EXPECT_EQ(menu[0].label, "Disabled");
  EXPECT_FALSE(menu[0].enabled);
  EXPECT_TRUE(menu[1].enabled);
  EXPECT_TRUE(menu[2].separator);
  EXPECT_EQ(menu[3].label, "Hidden");
  EXPECT_FALSE(menu[3].visible);
  EXPECT_TRUE(menu[4].visible);

  ASSERT_TRUE(view.click("Quit"));
  auto status = stub.waitExit();
  ASSERT_TRUE(status) << "the click did not reach the stub";
  EXPECT_EQ(describeStatus(*status), "exit 3");
  EXPECT_TRUE(eventually([&] { return session().watcher().items().empty(); }))
      << "the item stayed registered after its owner left";
}

}  // namespace
}  // namespace desktop
