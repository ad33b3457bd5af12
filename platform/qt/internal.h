#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

// What the pieces of the Qt implementation tell each other; not for use above platform/.
namespace platform::qt {

// Counts nested modal alerts (alert.cpp); when the outermost one ends, timers that
// held back a tick deliver it (timer.cpp).
void modalAlertBegan();
void modalAlertEnded();
void releaseHeldTicks();

// Brings the innermost running alert to the front and gives it the focus, for a click
// that cannot be served while it runs; false when no alert runs.
bool bringRunningAlertForward();

// Asks the window manager to activate windows, last one on top, as a pager would
// (source indication 2), so focus-stealing prevention lets it through. Uses its own
// short-lived X connection; false where there is no X11.
bool requestActivation(const std::vector<unsigned long>& windows);

// Whether a connection to the X server named by DISPLAY can be opened (running_apps.cpp,
// the one file that includes Xlib).
bool x11DisplayReachable();

// Whether an XEmbed system tray owns its selection (_NET_SYSTEM_TRAY_Sn) now, asked on
// Qt's own X connection; false off X11.
bool xembedTrayPresent();

// While the returned object lives, appeared is called each time an XEmbed system tray
// announces itself on Qt's screen, as Qt's own X connection hears it: from inside Qt's
// event handling, so it should only queue its work. Null off X11.
class TrayAnnouncements {
 public:
  virtual ~TrayAnnouncements() = default;
};
std::unique_ptr<TrayAnnouncements> watchXEmbedTray(std::function<void()> appeared);

// True when the application runs on the xcb (X11) platform.
bool onX11();
// True when it runs on Qt's wayland platform.
bool onWayland();
// True when a Wayland compositor runs the desktop: Qt on its wayland platform, or on xcb
// through XWayland (the compositor names itself in WAYLAND_DISPLAY to its clients).
bool inWaylandSession();

inline QString toQString(const std::string& text) { return QString::fromStdString(text); }

}  // namespace platform::qt
