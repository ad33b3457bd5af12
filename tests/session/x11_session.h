#pragma once

#include <memory>

#include "tests/session/session.h"
#include "tests/support/xserver.h"

// The desktop on a private Xvfb, with openbox as the window manager when asked for.
// What only X has stays here: the display name, X window ids and the X tools.
namespace desktop {

class X11Session : public Session {
 public:
  // True when the programs a session needs are installed; else missing names one.
  static bool available(std::string* missing);

  explicit X11Session(SessionOptions options = {});

  const std::string& display() const { return display_; }
  // The X server's process, for what it spends.
  pid_t serverPid() const { return xserver_ ? xserver_->process().pid() : 0; }
  Environment environment() const override;
  std::string qtPlatform() const override { return "xcb"; }

  std::optional<Window> focusedWindow() const override;
  std::vector<Window> windowsOfProcess(pid_t pid) const override;
  bool pressKeys(const std::vector<std::string>& keys) override;

  // An X tool (xprop, xdotool, xwininfo) run against this display.
  std::optional<std::string> x(const std::vector<std::string>& argv) const;
  // The root window's _NET_ACTIVE_WINDOW; 0 when none is set.
  unsigned long activeWindow() const;
  // Mapped top-level windows whose _NET_WM_PID is pid.
  std::vector<unsigned long> windowsOf(pid_t pid) const;
  // The mapped window with exactly this title, once there is one; 0 at the deadline.
  unsigned long windowTitled(const std::string& title) const;
  // Asks the window manager to activate the window, and waits until it is active.
  bool activate(unsigned long window) const;
  // The X window id of a window this session listed.
  static unsigned long id(const Window& window);
  // The listing of one X window.
  Window window(unsigned long id) const;

 private:
  bool startX();
  bool startWindowManager();

  std::string display_;
  std::unique_ptr<support::XServer> xserver_;
  Child windowManager_;
};

// trayer, a system tray of the XEmbed kind, in an X11Session: the panel vostrel docks in
// when no StatusNotifier watcher is there.
class XEmbedTray {
 public:
  static bool available();
  enum class Edge { top, bottom };
  // reservesRows: the tray keeps its rows along its edge of the screen from windows (a
  // partial strut), as panels do.
  explicit XEmbedTray(X11Session& session, bool reservesRows = false, Edge edge = Edge::top);

  // The tray's panel window ("0x…") once it shows; empty if it does not.
  std::string panel();
  // The window of pid's docked in the tray now; 0 if none.
  unsigned long dockedOf(pid_t pid);

 private:
  X11Session& session_;
  Child tray_;
  std::string panel_;
};

// The window ids ("0x…" words) of an `xwininfo -tree` listing; with a marker, only those
// of the lines that hold it.
std::vector<std::string> windowIds(const std::string& tree, const std::string& marker = {});

}  // namespace desktop
