#pragma once

#include <sys/types.h>

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/windows/peer_thread_p.h"
#include "platform/windows/terminal_windows_p.h"

// The mechanisms that can list windows with the process owning each and bring them to the
// front: one backend each, in its own folder (x11/, sway/, kwin/). Each is silent (nullopt, or
// absent) where its mechanism is missing.
namespace vostrel::platform::qt {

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

// EWMH on the X server named by DISPLAY, whichever platform Qt runs on (x11/x11.cpp).
std::unique_ptr<WindowBackend> makeEwmhBackend();
// The sway or i3 IPC socket named by SWAYSOCK, else I3SOCK (sway/sway_ipc.cpp).
std::unique_ptr<WindowBackend> makeSwayBackend();
// KWin's scripting over the session bus, or over the named Qt bus connection
// (kwin/kwin_scripting.cpp).
std::unique_ptr<WindowBackend> makeKWinBackend(const QString& connectionName = {});

// The backend of one mechanism.
std::unique_ptr<WindowBackend> makeBackend(Mechanism mechanism);

// Focusing one of Vostrel's own windows (its alerts) through a mechanism, where a program
// cannot ask that of a Wayland compositor itself. Each asks once and, where the compositor
// does not show the window yet, waits for the compositor to say it does; done then gets
// what came of it, on the main thread, never from inside the call. Dropping the call gives
// up.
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
// EWMH: window x11Window, asked as a pager would (requestActivation); absent where there
// is no X11 window, else focused, as far as Vostrel can tell: the window manager does not
// answer.
std::unique_ptr<PeerCall> focusOwnWindowThroughEwmh(std::uint64_t x11Window,
                                                    std::function<void(OwnWindowFocus)> done);

// Own window x11Window (0 where it has none) to the front with the focus, through the
// mechanisms in kMechanismOrder, the next one asked only where the one before is absent.
// With compositors false (no Wayland compositor runs the desktop, and a program's own
// request to the window manager is enough) only EWMH is asked. Dropping the call gives up.
std::unique_ptr<PeerCall> focusOwnWindow(std::uint64_t x11Window, bool compositors);

}  // namespace vostrel::platform::qt
