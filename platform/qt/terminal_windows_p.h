#pragma once

#include <sys/types.h>

#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// How the registry finds the terminal Tarnwick runs in: one backend per mechanism that
// can list windows with the process owning each and bring them to the front. Each is
// silent (nullopt) where its mechanism is absent.
namespace vostrel::platform::qt {

// The values are RunningApplication::mechanism().
enum class Mechanism : int { ewmh = 0, swayIpc = 1, kwinScripting = 2 };

// The order in which they are asked, which is also the one that wins when two of them
// see the same program: a compositor's own command focuses for real, while an EWMH
// request is one the window manager may downgrade. With sway's default
// "focus_on_window_activation urgent" it only marks an XWayland window urgent; KWin's
// focus-stealing prevention and i3's "smart" may do the same.
inline constexpr Mechanism kMechanismOrder[] = {Mechanism::swayIpc, Mechanism::kwinScripting,
                                                Mechanism::ewmh};

struct TerminalWindow {
  Mechanism mechanism = Mechanism::ewmh;
  // How the mechanism names it: an X11 window, a sway container, a KWin list position.
  std::uint64_t handle = 0;
  pid_t pid = 0;  // 0 where the mechanism does not know it
  // Its X11 window where it is one (also as sway or i3 report it), else 0.
  std::uint64_t x11Window = 0;
  std::string instance;  // WM_CLASS instance, or the Wayland app id
  std::string klass;     // WM_CLASS class, or the Wayland app id
};

// One program's windows, to be raised through one mechanism.
struct TerminalChoice {
  Mechanism mechanism = Mechanism::ewmh;
  pid_t pid = 0;
  std::string name;
  std::vector<std::uint64_t> windows;

  bool operator==(const TerminalChoice&) const = default;
};

enum class Wanted { anyTerminal, iTermOnly };

// Process `near`, its parent, its parent's parent, ..., each with its distance from near.
using Ancestry = std::map<pid_t, int>;
Ancestry ancestryOf(pid_t near);

// The programs to raise, best first. Windows whose process is in ancestry win, nearest
// first, whatever their class; only where none is, terminals known by class (the table)
// serve. A window several mechanisms see counts once, through the one that comes first
// in kMechanismOrder, and takes its process from whichever of them knows it. iTermOnly
// looks at iTerm2's windows alone.
std::vector<TerminalChoice> chooseTerminals(std::vector<TerminalWindow> windows,
                                            const Ancestry& ancestry, Wanted wanted);

// Whether the class or instance names a terminal in the table (or iTerm2), compared in
// ASCII whatever the process's locale.
bool isKnownTerminal(const TerminalWindow& window, Wanted wanted);

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  // What the mechanism sees now, in its own order; nullopt where it is absent.
  virtual std::optional<std::vector<TerminalWindow>> windows() = 0;
  // Brings program pid's windows (as windows() named them, in its order) to the front
  // with the frontmost on top; with allWindows false only that one.
  virtual bool focus(pid_t pid, const std::vector<std::uint64_t>& windows, bool allWindows) = 0;
};

// EWMH on the X server named by DISPLAY, whichever platform Qt runs on (x11.cpp).
std::unique_ptr<WindowBackend> makeEwmhBackend();
// The sway or i3 IPC socket named by SWAYSOCK, else I3SOCK (sway_ipc.cpp).
std::unique_ptr<WindowBackend> makeSwayBackend();
// KWin's scripting over the session bus, or over the named Qt bus connection
// (kwin_scripting.cpp).
std::unique_ptr<WindowBackend> makeKWinBackend(const QString& connectionName = {});
// Through KWin's scripting: focuses the topmost window of process pid and keeps it above
// other windows (for Vostrel's own alerts on Wayland, where a program cannot ask that of
// the compositor itself); false where KWin is absent or sees no such window.
bool kwinFocusKeptAbove(pid_t pid, const QString& connectionName = {});

// The backend of one mechanism (running_apps.cpp).
std::unique_ptr<WindowBackend> makeBackend(Mechanism mechanism);

}  // namespace vostrel::platform::qt
