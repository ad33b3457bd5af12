#pragma once

#include <sys/types.h>

#include <QImage>
#include <QJsonValue>
#include <QPoint>
#include <QRect>
#include <QVariant>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/session/session.h"

// A private headless Wayland desktop: its own session bus and runtime folder, a
// compositor (sway, KWin or GNOME Shell's mutter) with XWayland, and a real panel that
// hosts StatusNotifier items: waybar with only its tray, Plasma's own panel, or GNOME
// Shell's top bar with the AppIndicator extension. sway refuses to run as root, so when
// the tests run as root everything in the session runs as the user nobody, from folders
// made reachable for it; the test process itself stays root and reads the session from
// outside. Pointer clicks and keys reach the session as a user's would: through a
// virtual device of the compositor's own.
namespace desktop {

class AccessibilityBus;

enum class Compositor { sway, kwin, gnome };
const char* nameOf(Compositor compositor);

// What shows the item: waybar's tray (on sway or KWin), Plasma's own panel (plasmashell,
// with KDE's watcher in kded5, on KWin), or GNOME Shell's AppIndicator extension.
enum class Panel { waybar, plasma, gnomeShell };
const char* nameOf(Panel panel);

struct WaylandOptions {
  Compositor compositor = Compositor::sway;
  Panel panelKind = Panel::waybar;  // GNOME Shell: gnomeShell, whatever is given
  // Whether the panel is there from the start (sway: waybar from an exec line of its
  // config; GNOME: the extension enabled).
  bool panel = true;
};

// The panel's own menu of an item while it is open, as the panel shows it.
struct PanelMenu {
  QRect frame;
  struct Row {
    QString label;  // as the panel tells it; empty where only a screenshot shows the menu
    bool separator = false;
    bool enabled = true;  // as the panel tells it; true where only a screenshot shows it
    QPoint centre;
  };
  // The rows shown, top to bottom.
  std::vector<Row> rows;
  // Whether labels and states came from the panel itself (GNOME Shell's state); else
  // the rows and separators were read from a screenshot.
  bool labelled = false;
};
std::string describe(const PanelMenu& menu);

// One window as the compositor records it. The handle is sway's container id, KWin's
// internal id or mutter's window id; the pid, for an XWayland window, what X knows of it.
struct WaylandWindow : Window {
  bool focused = false;    // sway's "focused", KWin's active window, mutter's focus
  bool floating = false;   // sway: a floating container (elsewhere never said)
  bool keptAbove = false;  // KWin and mutter: kept above others (sway: never said)
  bool xwayland = false;
  unsigned long x11Window = 0;  // KWin and GNOME: the X window of an XWayland one
};

class WaylandSession : public Session {
 public:
  // True when the programs a session of this compositor and panel needs are installed;
  // else the first missing one.
  static bool available(Compositor compositor, Panel panel, std::string* missing);

  explicit WaylandSession(WaylandOptions options = {});
  ~WaylandSession() override;

  Compositor compositor() const { return compositorKind_; }
  Panel panelKind() const { return panelKind_; }
  // What a client of the session gets: WAYLAND_DISPLAY, DISPLAY (XWayland's), the bus,
  // the runtime folder, a HOME of the session's own, SWAYSOCK on sway, the stand-in
  // system bus on GNOME and Plasma.
  Environment environment() const override;
  std::string qtPlatform() const override { return "wayland"; }
  std::optional<Window> focusedWindow() const override;
  std::vector<Window> windowsOfProcess(pid_t pid) const override;
  bool pressKeys(const std::vector<std::string>& keys) override;

  // Programs of the session run as its user (nobody, when the tests run as root).
  Child spawn(SpawnOptions options) const override;
  // A short tool run inside the session to its end: its output, nullopt on failure.
  std::optional<std::string> run(const std::vector<std::string>& argv,
                                 Deadline deadline = kDeadline) const;
  std::filesystem::path userDir(const std::string& name) const override;
  std::filesystem::path runnable(const std::filesystem::path& file) const override {
    return reachable(file);
  }
  // A copy of a file the session's user can run (the build tree may be out of its
  // reach); one copy per test process.
  static std::filesystem::path reachable(const std::filesystem::path& file);

  // The panel coming and going, as when it is restarted: waybar, plasmashell with
  // kded5 (whose watcher it is), or the extension switched off and on. The watcher is
  // the panel's: panel() stays null.
  bool startPanel() override;
  void stopPanel() override;
  // The item the watcher (the panel's) holds for this process, if one; the newest.
  std::optional<Watcher::Item> itemOfProcess(pid_t pid) const override;
  // Every item the watcher holds for this process, oldest first.
  std::vector<Watcher::Item> itemsOfProcess(pid_t pid) const;
  // Every item the watcher holds, as it lists them.
  std::vector<QString> registeredItems() const;

  // The compositor's own record of the windows of applications; nullopt when it
  // cannot be read.
  std::optional<std::vector<WaylandWindow>> windows() const;
  std::vector<WaylandWindow> windowsOf(pid_t pid) const;
  std::optional<WaylandWindow> focusedWaylandWindow() const;
  // For failure messages: the windows one a line.
  std::string describeWindows() const;
  // The window titled exactly so, once it shows.
  std::optional<WaylandWindow> windowTitled(const std::string& title) const;
  // Gives the window the focus through the compositor, as a user's click would.
  bool focus(const WaylandWindow& window) const;
  // Focuses the window and waits until the compositor has it focused, asking again
  // while it has not (as a user clicks again): a window that was just shown may still
  // be taking the focus it asked for.
  bool focusAndWait(const WaylandWindow& window) const;
  // A key to the focused window, as xdotool names it ("Return", "Escape"): wtype's
  // virtual keyboard on sway, KWin's fake input, the shell's virtual keyboard on GNOME.
  bool pressKey(const std::string& key) const;
  // The pointer at (x, y) of the output, then a click with the button (1 left, 3 right).
  bool click(QPoint at, int button) const;
  // The compositor ending (its clients lose their display).
  void stopCompositor();
  // The whole output as it is shown; nullopt if it cannot be taken.
  std::optional<QImage> screenshot() const;

  // Where the panel draws the item, on the output; nullopt while it draws none. The
  // title is the item's, which Plasma's panel names its button after.
  std::optional<QRect> itemFrame(const Watcher::Item& item, const QString& title) const;
  // The item's icon as the panel shows it: GNOME Shell's own image of it (at the size
  // it asked for); elsewhere the screen where the panel draws it.
  std::optional<QImage> itemImage(const Watcher::Item& item, const QString& title) const;
  // A real click on the item where the panel draws it, then the panel's menu once it
  // shows; nullopt if none does.
  std::optional<PanelMenu> clickItemForMenu(const Watcher::Item& item, const QString& title,
                                            int button) const;
  // A real click on a row of the panel's open menu.
  bool choose(const PanelMenu::Row& row) const;

 private:
  bool startSway();
  bool startKWin();
  bool startGnome();
  bool startPlasma();
  bool connectInput();
  // A command to the session's pointer and keyboard (wayland-input); true once done.
  bool input(const std::string& command) const;
  std::vector<std::string> asUser(std::vector<std::string> argv) const;
  std::optional<std::vector<WaylandWindow>> swayWindows() const;
  std::optional<std::vector<WaylandWindow>> kwinWindows() const;
  std::optional<std::vector<WaylandWindow>> gnomeWindows() const;
  std::optional<std::string> kwinScript(const std::string& body) const;
  std::optional<std::string> kwinScriptOnce(const std::string& body) const;
  // GNOME Shell's org.gnome.Shell.Eval: the value of the JavaScript expression as
  // JSON; nullopt if it failed.
  std::optional<QJsonValue> shellEval(const std::string& expression) const;
  bool learnDisplay(const std::filesystem::path& envFile);
  bool hostRegistered() const;
  QVariant watcherProperty(const char* name) const;
  bool startWaybar();
  bool startPlasmaPanel();
  // The popup windows the compositor lists (KWin: menus of any client); nullopt when
  // the list cannot be read, or the compositor lists none (sway).
  std::optional<std::vector<QRect>> popupFrames() const;
  std::optional<QImage> screenshotOnce() const;
  std::optional<QImage> kwinScreenshot() const;
  // GNOME Shell's side of the same (gnome_shell.cpp).
  bool gnomeFocus(const WaylandWindow& window) const;
  bool gnomeKey(const std::string& key) const;
  bool gnomeClick(QPoint at, int button) const;
  std::optional<QImage> gnomeScreenshot() const;
  std::optional<QRect> gnomeItemFrame(const Watcher::Item& item) const;
  std::optional<QImage> gnomeItemImage(const Watcher::Item& item) const;
  std::optional<PanelMenu> shellMenu(const Watcher::Item& item) const;

  Compositor compositorKind_;
  Panel panelKind_;
  std::string waylandDisplay_;
  std::string display_;
  std::string xauthority_;
  std::string swaySocket_;
  std::unique_ptr<support::SessionBus> systemBus_;
  std::unique_ptr<AccessibilityBus> accessibility_;
  Child compositor_;
  Child monitor_;
  Child panel_;  // waybar on KWin, plasmashell; sway's waybar is its own child
  Child watcherDaemon_;   // Plasma: kded5, which owns the watcher
  Child activities_;      // Plasma: kactivitymanagerd, without which plasmashell loads nothing
  pid_t panelPid_ = 0;
  Child input_;
  int inputSocket_ = -1;
  mutable int scripts_ = 0;
};

}  // namespace desktop
