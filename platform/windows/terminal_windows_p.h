#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// How the registry chooses the terminal Tarnwick runs in from the windows every mechanism
// sees (window_backend_p.h): plain C++, and the same whichever mechanisms there are.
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

}  // namespace vostrel::platform::qt
