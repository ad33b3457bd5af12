#include "tests/session/keyboard.h"

// Xlib on its own: its macros clash with the names of Qt and gtest.
#include <X11/Xlib.h>

namespace desktop {

bool keyboardGrabbed(const std::string& display) {
  Display* connection = XOpenDisplay(display.c_str());
  if (!connection) return false;
  const int status = XGrabKeyboard(connection, DefaultRootWindow(connection), False, GrabModeAsync,
                                   GrabModeAsync, CurrentTime);
  if (status == GrabSuccess) XUngrabKeyboard(connection, CurrentTime);
  XCloseDisplay(connection);
  return status == AlreadyGrabbed;
}

}  // namespace desktop
