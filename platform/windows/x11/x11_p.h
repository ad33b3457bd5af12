#pragma once

#include <functional>
#include <memory>
#include <vector>

// The X11 connection helpers of the Qt implementation (x11.cpp, the one file that includes
// Xlib and xcb: their macros clash with Qt's names). Requests about windows go on a
// short-lived connection of their own, to the X server named by DISPLAY whichever platform
// Qt runs on, made on the X thread (peer_thread_p.h), never on the main one; the tray and
// the pointer are asked on, or heard through, Qt's own connection. Each answers false, or
// null, where its connection is missing.
namespace vostrel::platform::qt {

// Whether a connection to the X server named by DISPLAY can be opened.
bool x11DisplayReachable();

// Whether the X server Qt runs on is XWayland, a Wayland compositor's: it says so by its
// XWAYLAND extension (asked once, on Qt's own connection) or the names of its outputs.
bool xServerIsXWayland();

// Whether an XEmbed system tray owns its selection (_NET_SYSTEM_TRAY_Sn) now, asked on
// Qt's own X connection.
bool xembedTrayPresent();

// Asks the window manager to activate windows, last one on top, as a pager would
// (source indication 2), so focus-stealing prevention lets it through. Returns at once;
// a newer request supersedes one still on its way.
void requestActivation(const std::vector<unsigned long>& windows);

// What is heard on Qt's own X connection while it lives. The callbacks run from inside
// Qt's event handling, before Qt handles the event, so they should only queue their work.
class X11Watch {
 public:
  virtual ~X11Watch() = default;
};

// appeared is called each time an XEmbed system tray announces itself on Qt's screen.
std::unique_ptr<X11Watch> watchXEmbedTray(std::function<void()> appeared);

// pressed is called with the window of each button press or touch that reaches one of
// Vostrel's windows, the X Input extension's too (Qt's xcb platform takes the pointer
// through it).
std::unique_ptr<X11Watch> watchPresses(std::function<void(unsigned long window)> pressed);

}  // namespace vostrel::platform::qt
