#pragma once

#include <sys/types.h>

#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/peer_thread_p.h"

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

// Every request goes out without waiting: its answer comes later, as an event on the
// main thread. A peer that answers late or never costs the main thread nothing.
class WindowBackend {
 public:
  using Windows = std::optional<std::vector<TerminalWindow>>;

  // Dropping the backend drops what it still waits for: nothing is called back after.
  virtual ~WindowBackend() = default;
  // Asks what the mechanism sees now; done gets it on the main thread, in the mechanism's
  // own order, or nullopt where it is absent or gave no answer in time. Never from inside
  // the call. A newer call supersedes one still waiting, whose done is then never called.
  virtual void windows(std::function<void(Windows)> done) = 0;
  // Asks it to bring program pid's windows (as windows() named them, in its order) to the
  // front with the frontmost on top; with allWindows false only that one. done, if given,
  // gets whether it was done, as windows() gets its answer; a newer call supersedes.
  virtual void focus(pid_t pid, const std::vector<std::uint64_t>& windows, bool allWindows,
                     std::function<void(bool)> done) = 0;
};

// EWMH on the X server named by DISPLAY, whichever platform Qt runs on (x11.cpp).
std::unique_ptr<WindowBackend> makeEwmhBackend();
// The sway or i3 IPC socket named by SWAYSOCK, else I3SOCK (sway_ipc.cpp).
std::unique_ptr<WindowBackend> makeSwayBackend();
// KWin's scripting over the session bus, or over the named Qt bus connection
// (kwin_scripting.cpp).
std::unique_ptr<WindowBackend> makeKWinBackend(const QString& connectionName = {});

// The backend of one mechanism (running_apps.cpp).
std::unique_ptr<WindowBackend> makeBackend(Mechanism mechanism);

// Focusing one of Vostrel's own windows (its alerts) through the compositor, where a
// program cannot ask that of a Wayland compositor itself. Each asks once and, where the
// compositor does not show the window yet, waits for the compositor to say it does;
// done then gets what came of it, on the main thread. Dropping the call gives up.
enum class OwnWindowFocus {
  focused,
  notFocused,  // the compositor is there, but did not show or focus the window in time
  absent,      // no such compositor, or it does not answer
};
// sway's IPC: the newest container of process self (natively) or the one showing X11
// window x11Window (through XWayland), waiting for sway's window event where there is
// none yet.
std::unique_ptr<PeerCall> focusOwnWindowThroughSway(pid_t self, std::uint64_t x11Window,
                                                    std::function<void(OwnWindowFocus)> done);
// KWin's scripting: the topmost window of process self, which KWin then also keeps above
// other windows; a script that waits for KWin to add it where it has none yet.
std::unique_ptr<PeerCall> focusOwnWindowThroughKWin(pid_t self,
                                                    std::function<void(OwnWindowFocus)> done,
                                                    const QString& connectionName = {});

}  // namespace vostrel::platform::qt
