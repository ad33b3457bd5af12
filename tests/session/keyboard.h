#pragma once

#include <string>

namespace desktop {

// Whether a client of the X server named display holds the keyboard (as an open menu
// does), so that keys typed now reach it.
bool keyboardGrabbed(const std::string& display);

}  // namespace desktop
