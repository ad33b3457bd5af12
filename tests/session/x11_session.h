#pragma once

#include "tests/session/session.h"

// The desktop on a private Xvfb, with openbox as the window manager when asked for.
// What only X has stays here: the display name, X window ids and the X tools.
namespace desktop {

class X11Session : public Session {
 public:
  // True when the programs a session needs are installed; else missing names one.
  static bool available(std::string* missing);

  explicit X11Session(SessionOptions options = {});

  const std::string& display() const { return display_; }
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
  // The X window id of a window this session listed.
  static unsigned long id(const Window& window);
  // The listing of one X window.
  Window window(unsigned long id) const;

 private:
  bool startX();
  bool startWindowManager();

  std::string display_;
  Child xserver_;
  Child windowManager_;
};

}  // namespace desktop
