#pragma once

// Which of Qt's platforms the application object runs on, for the pieces of the Qt
// implementation that differ by it (application.cpp). All false before it exists.
namespace vostrel::platform::qt {

// Qt's xcb (X11) platform.
bool onX11();
// Qt's wayland platform.
bool onWayland();
// A Wayland compositor runs the desktop: Qt on its wayland platform, or on xcb through
// XWayland (the compositor names itself in WAYLAND_DISPLAY to its clients).
bool inWaylandSession();

}  // namespace vostrel::platform::qt
