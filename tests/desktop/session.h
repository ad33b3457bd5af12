#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/desktop/accessibility.h"
#include "tests/desktop/processes.h"
#include "tests/desktop/status_notifier.h"

// A private desktop for one test: an X server, a session bus with our StatusNotifier
// watcher on it and, when asked for, a window manager. Everything is stopped again
// when the session goes, also when the test fails half-way.
namespace desktop {

struct SessionOptions {
  bool windowManager = false;
  // Whether the panel (our StatusNotifier watcher) is there from the start.
  bool panel = true;
  // Accessibility switched on, so alert texts can be read (screen-reader view).
  bool accessibility = false;
};

class Session {
 public:
  // True when the programs a session needs are installed.
  static bool available(std::string* missing);

  explicit Session(SessionOptions options = {});
  ~Session();

  // Empty when everything started; otherwise what did not.
  const std::string& failure() const { return failure_; }

  const std::string& display() const { return display_; }
  const std::string& busAddress() const { return busAddress_; }
  Watcher& watcher() { return *watcher_; }
  // The watcher while there is a panel, else null.
  Watcher* panel() { return watcher_.get(); }
  // A connection of the test's own to the session bus.
  QDBusConnection bus() const;
  // The panel going away and coming (back): its watcher leaves the bus or takes the
  // name anew, as when a panel restarts. False if the name could not be taken.
  void stopPanel();
  bool startPanel();
  const std::filesystem::path& dir() const { return dir_.path(); }

  // baseEnvironment() plus DISPLAY, the bus and a HOME of the session's own.
  Environment environment() const;

  // An X tool (xprop, xdotool, xwininfo) run against this display.
  std::optional<std::string> x(const std::vector<std::string>& argv) const;
  // The root window's _NET_ACTIVE_WINDOW; 0 when none is set.
  unsigned long activeWindow() const;
  // Mapped top-level windows whose _NET_WM_PID is pid.
  std::vector<unsigned long> windowsOf(pid_t pid) const;

 private:
  bool startX();
  bool startBus();
  bool startWindowManager();

  TempDir dir_;
  std::string failure_;
  std::string display_;
  std::string busAddress_;
  Child xserver_;
  Child bus_;
  Child windowManager_;
  std::unique_ptr<Watcher> watcher_;
  std::unique_ptr<AccessibilityBus> accessibility_;
};

}  // namespace desktop
