#pragma once

#include <QString>

class QWindow;

// Which of Qt's platforms the application object runs on, for the pieces of the Qt
// implementation that differ by it (application.cpp). All false before it exists.
namespace vostrel::platform::qt {

// The name the desktop knows Vostrel by: its desktop entry's
// (share/applications/vostrel.desktop, which names the program and its icon, and which
// Wayland compositors find by the windows' app id), and the status item's id.
inline constexpr char kDesktopFileName[] = "vostrel";

// Qt's xcb (X11) platform.
bool onX11();
// Qt's wayland platform.
bool onWayland();
// A Wayland compositor runs the desktop: Qt on its wayland platform, or on xcb with an
// X server that is XWayland. (WAYLAND_DISPLAY may be left over from another session.)
bool inWaylandSession();

// An xdg-activation token a host gave with a click on the item, kept for the window that
// asks to be activated next (an alert, under a Wayland compositor); a newer one replaces it.
void keepActivationToken(const QString& token);
// Asks the compositor to activate window with the kept token, which is then used up;
// false when there is none, or Qt does not run on Wayland.
bool activateWithKeptToken(QWindow* window);

}  // namespace vostrel::platform::qt
