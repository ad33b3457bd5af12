// Vostrel's alerts under a real window manager: above other windows, brought forward by
// a click that cannot be served, shown once a monitor is there, never larger than the
// screen, and answered from the keyboard as the user's keys reach them.
#include <unistd.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QImage>
#include <algorithm>
#include <sstream>

#include "tests/desktop/portal.h"
#include "tests/session/desktop_test.h"
#include "tests/session/keyboard.h"
#include "tests/support/proc.h"
#include "tests/support/programs.h"

namespace desktop {
namespace {

const QString kOffer = installTitle(QStringLiteral("2.3.0"));

bool offered(const std::vector<MenuEntry>& menu) { return shownIn(menu, kOffer); }

struct Frame {
  int x = 0, y = 0, width = 0, height = 0;
  bool inside(int screenWidth, int screenHeight) const {
    return x >= 0 && y >= 0 && width > 0 && height > 0 && x + width <= screenWidth &&
           y + height <= screenHeight;
  }
  std::string describe() const {
    return std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" +
           std::to_string(y);
  }
};

class Alerts : public DesktopTest {
 protected:
  static constexpr int kScreenWidth = 1280;
  static constexpr int kScreenHeight = 800;

  SessionOptions sessionOptions() const override {
    return {.windowManager = true, .accessibility = true};
  }

  // An ordinary window of another program, with a title to find it by.
  Child terminal(const std::string& title) {
    SpawnOptions options;
    options.env = session().environment();
    options.argv = {"xterm", "-title", title, "-e", "cat"};
    return Child(options);
  }

  // Managed windows bottom to top, as the window manager stacks them.
  std::vector<unsigned long> stacking() {
    std::vector<unsigned long> windows;
    auto out = session().x({"xprop", "-root", "-notype", "_NET_CLIENT_LIST_STACKING"});
    if (!out) return windows;
    std::string ids = *out;
    std::replace(ids.begin(), ids.end(), ',', ' ');
    for (const std::string& id : windowIds(ids)) windows.push_back(std::stoul(id, nullptr, 16));
    return windows;
  }

  bool above(unsigned long upper, unsigned long lower) {
    const auto order = stacking();
    const auto u = std::find(order.begin(), order.end(), upper);
    const auto l = std::find(order.begin(), order.end(), lower);
    return u != order.end() && l != order.end() && u > l;
  }

  std::string property(unsigned long window, const std::string& name) {
    const auto value = session().x({"xprop", "-id", std::to_string(window), "-notype", name});
    std::string text = value.value_or("");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  // The images of _NET_WM_ICON: each its width, its height, then its ARGB pixels.
  std::vector<QImage> windowIcons(unsigned long window) {
    std::string numbers = session()
                              .x({"xprop", "-id", std::to_string(window), "-notype", "-f",
                                  "_NET_WM_ICON", "32c", "_NET_WM_ICON"})
                              .value_or("");
    numbers = numbers.substr(std::min(numbers.find('=') + 1, numbers.size()));
    std::replace(numbers.begin(), numbers.end(), ',', ' ');
    std::istringstream in(numbers);
    std::vector<QImage> icons;
    for (unsigned long width = 0, height = 0; in >> width >> height && width && height;) {
      QImage icon(int(width), int(height), QImage::Format_ARGB32);
      for (unsigned long i = 0, pixel = 0; i < width * height && in >> pixel; ++i)
        icon.setPixel(int(i % width), int(i / width), QRgb(pixel));
      icons.push_back(icon);
    }
    return icons;
  }

  // The window with its frame, in root coordinates.
  Frame frameOf(unsigned long window) {
    Frame frame;
    auto info = session().x({"xwininfo", "-id", std::to_string(window)});
    if (!info) return frame;
    auto field = [&](const std::string& name) {
      const auto at = info->find(name);
      return at == std::string::npos ? 0 : std::stoi(info->substr(at + name.size()));
    };
    frame = {field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"),
             field("Height:")};
    // left, right, top, bottom
    std::string value = property(window, "_NET_FRAME_EXTENTS");
    const auto equals = value.find('=');
    std::replace(value.begin(), value.end(), ',', ' ');
    std::istringstream numbers(equals == std::string::npos ? std::string()
                                                           : value.substr(equals + 1));
    int left = 0, right = 0, top = 0, bottom = 0;
    if (numbers >> left >> right >> top >> bottom) {
      frame = {frame.x - left, frame.y - top, frame.width + left + right,
               frame.height + top + bottom};
    }
    return frame;
  }

  // A left click on the item, as a StatusNotifier host sends it.
  bool clickItem(Vostrel& vostrel) {
    const ItemView* item = vostrel.item();
    return item && item->activate();
  }

  bool xrandr(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"xrandr"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return session().x(argv).has_value();
  }

  std::string monitors() {
    return session().x({"xrandr", "--listmonitors"}).value_or("?").substr(0, 11);
  }

  // The stand-in parent and Vostrel beside it, once its start-up check is done: with
  // 2.3.0 offered, unless the options say otherwise. Its item is null if anything failed.
  std::unique_ptr<Running> start(const VostrelOptions& options = {.version = "2.3.0"}) {
    auto run = std::make_unique<Running>(session(), options);
    if (!run->failure().empty()) {
      ADD_FAILURE() << run->failure();
      run->item = nullptr;
      return run;
    }
    menuWhen(
        *run->item, [](const auto& m) { return enabledIn(m, kCheck); },
        "show the start-up check done");
    if (!options.version.empty()) menuWhen(*run->item, offered, "offer " + options.version);
    return run;
  }
};

TEST_F(Alerts, StayAboveOtherWindowsAndComeForwardWhenTheItemOrAMenuEntryIsClicked) {
  Child other = terminal("other-window");
  const unsigned long otherWindow = session().windowTitled("other-window");
  ASSERT_NE(otherWindow, 0u) << "the other window did not show";
  auto run = start();
  ASSERT_TRUE(run->item);
  Vostrel& vostrel = run->vostrel;
  const ItemView* item = run->item;

  ASSERT_TRUE(item->click(kCheck));
  const auto alert = vostrel.alert();
  ASSERT_TRUE(alert) << "no alert came";
  ASSERT_TRUE(eventually([&] { return session().focusedWindow() == *alert; }))
      << "the alert did not take the focus";
  EXPECT_NE(property(xid(*alert), "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE"), std::string::npos)
      << property(xid(*alert), "_NET_WM_STATE");

  // The user turns to another window: it takes the focus, the alert stays above it.
  ASSERT_TRUE(session().activate(otherWindow));
  EXPECT_TRUE(eventually([&] { return above(xid(*alert), otherWindow); }))
      << "the alert went behind the other window";

  // A click on the item brings the alert back to the front, with the focus.
  ASSERT_TRUE(clickItem(vostrel));
  EXPECT_TRUE(eventually([&] { return session().focusedWindow() == *alert; }))
      << "a click on the item left the alert in the background";

  // So does a menu choice that is dropped because the alert runs.
  ASSERT_TRUE(session().activate(otherWindow));
  ASSERT_TRUE(item->click(kCheck, /*waitForReply=*/true));
  EXPECT_TRUE(eventually([&] { return session().focusedWindow() == *alert; }))
      << "a dropped menu choice left the alert in the background";
  EXPECT_TRUE(above(xid(*alert), otherWindow));
  EXPECT_EQ(vostrel.launcherCalls().size(), 2u) << "the dropped choice ran something";

  EXPECT_TRUE(vostrel.answerAlert(*alert, "Return"));
  EXPECT_FALSE(vostrel.process().poll());
  EXPECT_SILENT(vostrel);
}

TEST_F(Alerts, AnAlertOpenedWithNoActiveOutputComesOnceTheOutputIsBack) {
  if (!session().x({"xrandr", "--version"})) GTEST_SKIP() << "xrandr is not installed";
  // Vostrel starts while the only output is dark (a closed lid, a monitor switched to
  // another input): the X screen keeps its size, but no monitor shows any of it, and
  // Qt gives its windows a screen of no size.
  ASSERT_TRUE(xrandr({"--fb", "1280x800", "--output", "screen", "--off"}));
  ASSERT_EQ(monitors(), "Monitors: 0");
  auto run = start();
  ASSERT_TRUE(run->item);
  Vostrel& vostrel = run->vostrel;
  const ItemView* item = run->item;

  ASSERT_TRUE(item->click(kCheck));
  ASSERT_TRUE(vostrel.alertText()) << "no alert was opened";

  ASSERT_TRUE(xrandr({"--output", "screen", "--auto"}));
  ASSERT_EQ(monitors(), "Monitors: 1");
  const auto alert = vostrel.alert();
  ASSERT_TRUE(alert) << "the alert never came on screen";
  EXPECT_TRUE(eventually([&] { return session().focusedWindow() == *alert; }))
      << "the alert came without the focus";
  const Frame frame = frameOf(xid(*alert));
  EXPECT_TRUE(frame.inside(kScreenWidth, kScreenHeight)) << frame.describe();
  EXPECT_TRUE(vostrel.answerAlert(*alert, "Return"));
  EXPECT_SILENT(vostrel);
}

// Under each platform theme Qt picks by the desktop (GNOME's has Return press the focused
// button, and the focus starts on "Cancel"): a stray Space, as while typing into another
// window when the alert takes the focus, and Escape cancel the install confirmation;
// Return confirms it. Keys typed with xdotool, as the X server delivers them.
TEST_F(Alerts, SpaceAndEscapeCancelTheInstallConfirmationAndReturnConfirmsItUnderEachTheme) {
  for (const std::string desktop : {"GNOME", "KDE", ""}) {
    SCOPED_TRACE("XDG_CURRENT_DESKTOP=" + desktop);
    auto run = start({.version = "2.3.0", .extraEnv = {{"XDG_CURRENT_DESKTOP", desktop}}});
    ASSERT_TRUE(run->item);
    Vostrel& vostrel = run->vostrel;
    const ItemView* item = run->item;

    for (const std::string key : {"space", "Escape"}) {
      SCOPED_TRACE(key);
      ASSERT_TRUE(item->click(kOffer));
      auto alert = vostrel.alert();
      ASSERT_TRUE(alert) << "no confirmation came";
      ASSERT_TRUE(vostrel.answerAlert(*alert, key)) << key << " did not answer the alert";
      EXPECT_TRUE(offered(item->menu())) << "the offer went";
      EXPECT_EQ(vostrel.launcherCalls(), std::vector<std::string>{"--check-update []"});
      EXPECT_EQ(run->parent.log(), std::vector<std::string>{"ready"});
    }

    ASSERT_TRUE(item->click(kOffer));
    auto alert = vostrel.alert();
    ASSERT_TRUE(alert) << "no confirmation came";
    ASSERT_TRUE(vostrel.answerAlert(*alert, "Return"));
    EXPECT_EQ(run->parent.logOnce(2), (std::vector<std::string>{"ready", "USR1"}));
    EXPECT_EQ(vostrel.launcherCalls(),
              (std::vector<std::string>{"--check-update []", "--update [790a]"}));
    EXPECT_SILENT(vostrel);
  }
}

TEST_F(Alerts, ALongFailureScrollsInsideAnAlertThatFitsTheScreen) {
  // 200 lines, short enough to reach the alert whole.
  std::string output;
  for (int i = 1; i <= 200; ++i) output += "line " + std::to_string(i) + ": error\n";
  const auto failure = scratch() / "failure";
  VostrelOptions options;
  options.extraEnv["LAUNCHER_FAILURE"] = failure;
  auto run = start(options);
  ASSERT_TRUE(run->item);
  Vostrel& vostrel = run->vostrel;
  const ItemView* item = run->item;

  writeFile(failure, output);
  ASSERT_TRUE(item->click(kCheck));
  const auto alert = vostrel.alert();
  ASSERT_TRUE(alert) << "no alert came";
  const auto text = vostrel.alertText();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->buttons, QStringList{"OK"}) << describe(*text);
  EXPECT_TRUE(text->texts.contains(QString::fromStdString(output).trimmed())) << describe(*text);
  const Frame frame = frameOf(xid(*alert));
  EXPECT_TRUE(frame.inside(kScreenWidth, kScreenHeight)) << frame.describe();
  EXPECT_TRUE(vostrel.answerAlert(*alert, "Return"));
  EXPECT_SILENT(vostrel);
}

TEST_F(Alerts, AreDialogsWithTheApplicationIconAndNeitherMinimiseNorMaximise) {
  auto run = start();
  ASSERT_TRUE(run->item);
  Vostrel& vostrel = run->vostrel;
  const ItemView* item = run->item;

  ASSERT_TRUE(item->click(kCheck));
  const auto alert = vostrel.alert();
  ASSERT_TRUE(alert) << "no alert came";
  EXPECT_NE(property(xid(*alert), "_NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_DIALOG"),
            std::string::npos);
  // Motif hints: flags, functions, decorations. Neither asks for minimise (functions
  // 0x8, decorations 0x20) nor maximise (0x10, 0x40).
  const std::string motif = property(xid(*alert), "_MOTIF_WM_HINTS");
  // The hexadecimal words after "=", as windowIds reads them.
  std::string values = motif.substr(std::min(motif.find('='), motif.size()));
  std::replace(values.begin(), values.end(), ',', ' ');
  const std::vector<std::string> hints = windowIds(values);
  ASSERT_GE(hints.size(), 3u) << motif;
  const unsigned long functions = std::stoul(hints[1], nullptr, 16);
  const unsigned long decorations = std::stoul(hints[2], nullptr, 16);
  EXPECT_EQ(functions & 0x18, 0u) << motif;
  EXPECT_EQ(decorations & 0x60, 0u) << motif;
  // Openbox keeps its minimise button for every window, whatever it is asked; it leaves
  // out maximise for a window that cannot be resized.
  EXPECT_EQ(property(xid(*alert), "_NET_WM_ALLOWED_ACTIONS").find("MAXIMIZE"), std::string::npos)
      << property(xid(*alert), "_NET_WM_ALLOWED_ACTIONS");
  // The application's icon, blue below its white hat, in every size given; and the
  // desktop entry's name as the window's instance, by which X11 desktops find the entry.
  const auto icons = windowIcons(xid(*alert));
  EXPECT_FALSE(icons.empty()) << "the alert has no window icon";
  // Up to the size window switchers show, drawn for it rather than scaled up.
  EXPECT_TRUE(std::any_of(icons.begin(), icons.end(),
                          [](const QImage& icon) { return icon.width() >= 128; }))
      << icons.size() << " sizes";
  for (const QImage& icon : icons) {
    const QColor below = icon.pixelColor(icon.width() / 2, icon.height() * 13 / 16);
    EXPECT_GT(below.blue() - below.red(), 80)
        << icon.width() << "x" << icon.height() << ": " << below.name().toStdString();
  }
  EXPECT_EQ(property(xid(*alert), "WM_CLASS").rfind("WM_CLASS = \"vostrel\", ", 0), 0u)
      << property(xid(*alert), "WM_CLASS");
  EXPECT_GE(frameOf(xid(*alert)).width, 360);
  EXPECT_TRUE(vostrel.answerAlert(*alert, "Return"));
  EXPECT_SILENT(vostrel);
}

class AlertColours : public Alerts {
 protected:
  // The alert's background as the screen shows it: a pixel of its margin.
  double lightness(unsigned long window) {
    const auto shot = scratch() / "alert.png";
    if (!session().x({"import", "-window", std::to_string(window), shot.string()})) return -1;
    const QImage image(QString::fromStdString(shot.string()));
    return image.isNull() ? -1 : image.pixelColor(4, 4).lightnessF();
  }
  bool dark(unsigned long window) {
    const double l = lightness(window);
    return l >= 0 && l < 0.3;
  }
  bool light(unsigned long window) { return lightness(window) > 0.8; }

  // The alert of a check chosen from the menu.
  std::optional<Window> checkAlert(Running& run) {
    if (!run.item->click(kCheck)) return std::nullopt;
    return run.vostrel.alert();
  }
};

TEST_F(AlertColours, FollowTheDesktopsLightOrDarkChoiceAndItsChanges) {
  for (const std::string mode : {"", "--old"}) {
    SCOPED_TRACE(mode.empty() ? "a portal of today" : "a portal before version 2");
    Portal portal(session(), /*dark*/ 1, mode);
    ASSERT_TRUE(portal.ready()) << "the portal stand-in did not start";
    auto run = start();
    ASSERT_TRUE(run->item);
    Vostrel& vostrel = run->vostrel;
    const auto alert = checkAlert(*run);
    ASSERT_TRUE(alert) << "no alert came";
    EXPECT_TRUE(eventually([&] { return dark(xid(*alert)); }))
        << "the alert is not dark: " << lightness(xid(*alert));

    ASSERT_TRUE(portal.choose(/*light*/ 2));
    EXPECT_TRUE(eventually([&] { return light(xid(*alert)); }))
        << "the alert stayed dark: " << lightness(xid(*alert));
    ASSERT_TRUE(portal.choose(/*dark*/ 1));
    EXPECT_TRUE(eventually([&] { return dark(xid(*alert)); }));
    // No preference: Qt's own palette, light here.
    ASSERT_TRUE(portal.choose(0));
    EXPECT_TRUE(eventually([&] { return light(xid(*alert)); }));

    EXPECT_TRUE(vostrel.answerAlert(*alert, "Return"));
    const std::vector<std::string> asked = mode.empty()
                                               ? std::vector<std::string>{"ReadOne"}
                                               : std::vector<std::string>{"ReadOne", "Read"};
    EXPECT_EQ(portal.calls(), asked);
    EXPECT_SILENT(vostrel);
  }
}

TEST_F(AlertColours, APortalThatNeverAnswersChangesNothing) {
  Portal portal(session(), /*dark*/ 1, "--silent");
  ASSERT_TRUE(portal.ready()) << "the portal stand-in did not start";
  auto run = start();
  ASSERT_TRUE(run->item);
  Vostrel& vostrel = run->vostrel;
  const auto alert = checkAlert(*run);
  ASSERT_TRUE(alert) << "no alert came";
  EXPECT_TRUE(eventually([&] { return portal.calls() == std::vector<std::string>{"ReadOne"}; }))
      << "the portal was not asked";
  // Qt's own palette, and the alert answers as ever.
  EXPECT_TRUE(light(xid(*alert))) << lightness(xid(*alert));
  EXPECT_TRUE(vostrel.answerAlert(*alert, "Return"));
  EXPECT_FALSE(vostrel.process().poll());
  EXPECT_SILENT(vostrel);
}

// A portal that says thousands of times that the choice changed (476,136 times in 5 s
// made 167 MiB more, kept after the flood: each change repainted the alert and the icon,
// and the changes queued up faster than that), and another program that says the same
// as if it were the portal. Once each flood has been taken in, memory is where it was,
// and the alert shows what the portal last said.
TEST_F(AlertColours, FloodsOfChangesAndForgedOnesLeaveNoGrowthAndTheChoiceStands) {
  auto portal = std::make_unique<Portal>(session(), /*light*/ 2);
  ASSERT_TRUE(portal->ready()) << "the portal stand-in did not start";
  auto run = start();
  ASSERT_TRUE(run->item);
  Vostrel& vostrel = run->vostrel;
  const auto alert = checkAlert(*run);
  ASSERT_TRUE(alert) << "no alert came";

  // Vostrel takes everything the bus passed on from the first portal before it hears
  // that the portal has gone; it then reads the new one.
  auto restartPortal = [&](unsigned scheme) {
    portal.reset();
    ASSERT_TRUE(eventually([&] {
      return !session().bus().interface()->isServiceRegistered(
          QStringLiteral("org.freedesktop.portal.Desktop"));
    }));
    portal = std::make_unique<Portal>(session(), scheme);
    ASSERT_TRUE(portal->ready()) << "the portal stand-in did not start again";
    EXPECT_TRUE(eventually([&] { return !portal->calls().empty(); }))
        << "the restarted portal was not read";
  };
  auto floods = [&](unsigned count, unsigned ending) {
    ASSERT_TRUE(portal->flood(count));
    ASSERT_TRUE(portal->forge(/*dark*/ 1, count));
    restartPortal(ending);
  };
  auto residentKiB = [&] { return support::proc::statusNumber(vostrel.pid(), "VmRSS"); };

  // A first flood grows what is made once (buffers, caches); later ones must not.
  floods(1000, /*light*/ 2);
  const long before = residentKiB();
  floods(10000, /*dark*/ 1);
  EXPECT_TRUE(eventually([&] { return dark(xid(*alert)); }))
      << "the alert is not dark: " << lightness(xid(*alert));
  const long after = residentKiB();
  EXPECT_LE(after - before, 1024) << before << " KiB before, " << after << " KiB after";

  EXPECT_TRUE(vostrel.answerAlert(*alert, "Return"));
  EXPECT_FALSE(vostrel.process().poll());
  EXPECT_SILENT(vostrel);
}

// An XEmbed tray: the icon is a window of Vostrel's own, and Qt drops a click on it
// while an alert runs before any of Vostrel's code sees it.
class AlertsInAnXEmbedTray : public Alerts {
 protected:
  SessionOptions sessionOptions() const override {
    return {.windowManager = true, .panel = false, .accessibility = true};
  }

  bool click(unsigned long window) {
    return session()
        .x({"xdotool", "mousemove", "--window", std::to_string(window), "6", "6", "click", "1"})
        .has_value();
  }
};

TEST_F(AlertsInAnXEmbedTray, AClickOnTheIconComesToTheAlertThatRuns) {
  if (!XEmbedTray::available()) GTEST_SKIP() << "trayer is not installed";
  XEmbedTray tray(session());
  ASSERT_NE(tray.panel(), "") << "trayer did not show its panel";
  Child other = terminal("other-window");
  const unsigned long otherWindow = session().windowTitled("other-window");
  ASSERT_NE(otherWindow, 0u) << "the other window did not show";

  StandIn parent(baseEnvironment());
  ASSERT_TRUE(parent.ready());
  Vostrel vostrel(session(), parent.pid());
  unsigned long icon = 0;
  ASSERT_TRUE(eventually([&] { return (icon = tray.dockedOf(vostrel.pid())) != 0; }))
      << "the icon never docked";
  ASSERT_TRUE(eventually([&] { return vostrel.launcherCalls().size() == 1; }));

  // The icon's own menu, from the keyboard once the menu holds it: "Open Tarnwick",
  // then "Check for Updates…".
  ASSERT_TRUE(click(icon));
  ASSERT_TRUE(eventually([&] { return keyboardGrabbed(session().display()); })) << "no menu opened";
  ASSERT_TRUE(session().x({"xdotool", "key", "Down", "Down", "Return"}));
  // The alert: Vostrel's window other than its icon.
  std::optional<Window> alert;
  ASSERT_TRUE(eventually([&] {
    for (const Window& window : session().windowsOfProcess(vostrel.pid()))
      if (xid(window) != icon) alert = window;
    return alert.has_value();
  })) << "no alert came";

  ASSERT_TRUE(session().activate(otherWindow));
  ASSERT_TRUE(click(icon));
  EXPECT_TRUE(eventually([&] { return session().focusedWindow() == *alert; }))
      << "a click on the icon left the alert in the background";
  EXPECT_EQ(vostrel.launcherCalls().size(), 2u);
  EXPECT_TRUE(vostrel.answerAlert(*alert, "Return"));
  EXPECT_SILENT(vostrel);
}

}  // namespace
}  // namespace desktop
