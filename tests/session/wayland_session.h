#pragma once

#include <sys/types.h>

#include <QVariant>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/session/session.h"

// A private headless Wayland desktop for one test: its own session bus and runtime
// folder, a compositor (sway or KWin) with XWayland, and waybar with only its tray as
// the StatusNotifier host. sway refuses to run as root, so when the tests run as root
// everything in the session runs as the user nobody, from folders made reachable for
// it; the test process itself stays root and reads the session from outside.
namespace desktop {

enum class Compositor { sway, kwin };
const char* nameOf(Compositor compositor);

struct WaylandOptions {
  Compositor compositor = Compositor::sway;
  // Whether waybar is there from the start (sway: from an exec line of its config).
  bool panel = true;
};

// One window as the compositor records it. The handle is sway's container id or KWin's
// internal id; the pid, for an XWayland window, what X knows of it.
struct WaylandWindow : Window {
  bool focused = false;    // sway's "focused", KWin's active window
  bool floating = false;   // sway: a floating container (KWin: never said)
  bool keptAbove = false;  // KWin: kept above others (sway: never said)
  bool xwayland = false;
  unsigned long x11Window = 0;  // KWin: the X window of an XWayland one
};

class WaylandSession : public Session {
 public:
  // True when the programs this compositor's session needs are installed; else the
  // first missing one.
  static bool available(Compositor compositor, std::string* missing);

  explicit WaylandSession(WaylandOptions options = {});
  ~WaylandSession() override;

  Compositor compositor() const { return compositorKind_; }
  // What a client of the session gets: WAYLAND_DISPLAY, DISPLAY (XWayland's), the bus,
  // the runtime folder, a HOME of the session's own, SWAYSOCK on sway.
  Environment environment() const override;
  std::string qtPlatform() const override { return "wayland"; }
  std::optional<Window> focusedWindow() const override;
  std::vector<Window> windowsOfProcess(pid_t pid) const override;
  bool pressKeys(const std::vector<std::string>& keys) override;

  // A program started inside the session, as its user; the environment is added to.
  Child spawn(SpawnOptions options) const;
  // A short tool run inside the session to its end: its output, nullopt on failure.
  std::optional<std::string> run(const std::vector<std::string>& argv,
                                 Deadline deadline = kDeadline) const;
  // A folder the session's user may write in, made new for each name.
  std::filesystem::path userDir(const std::string& name) const;
  // A copy of a file the session's user can run (the build tree may be out of its
  // reach); one copy per test process.
  static std::filesystem::path reachable(const std::filesystem::path& file);

  // waybar coming and going, as when a panel is restarted. The watcher is waybar's:
  // panel() stays null.
  bool startPanel() override;
  void stopPanel() override;
  // The item the watcher (waybar's) holds for this process, if one.
  std::optional<Watcher::Item> itemOfProcess(pid_t pid) const;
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
  // A key to the focused window (sway: a virtual keyboard; KWin, which offers none:
  // through X, so XWayland windows only).
  bool pressKey(const std::string& key) const;
  // Pointer at (x, y) of the output, then a click with the button (1 left, 3 right).
  bool click(int x, int y, int button) const;
  // The compositor ending (its clients lose their display).
  void stopCompositor() { compositor_.stop(); }
  // A screenshot of the whole output (sway only: KWin offers no screencopy).
  bool screenshot(const std::filesystem::path& png) const;

 private:
  bool startSway();
  bool startKWin();
  std::vector<std::string> asUser(std::vector<std::string> argv) const;
  std::optional<std::vector<WaylandWindow>> swayWindows() const;
  std::optional<std::vector<WaylandWindow>> kwinWindows() const;
  std::optional<std::string> kwinScript(const std::string& body) const;
  std::optional<std::string> kwinScriptOnce(const std::string& body) const;
  bool learnDisplay(const std::filesystem::path& envFile);
  bool hostRegistered() const;
  QVariant watcherProperty(const char* name) const;

  Compositor compositorKind_;
  std::string waylandDisplay_;
  std::string display_;
  std::string swaySocket_;
  Child compositor_;
  Child monitor_;
  Child panel_;  // KWin's; sway's is its own child
  pid_t panelPid_ = 0;
  mutable int scripts_ = 0;
};

}  // namespace desktop
