#pragma once

#include <QString>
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

// Whether an XEmbed system tray owns its selection (_NET_SYSTEM_TRAY_Sn) now.
bool xembedTrayPresent();

// True when the application runs on the xcb (X11) platform.
bool onX11();

inline QString toQString(const std::string& text) { return QString::fromStdString(text); }

}  // namespace platform::qt
