#pragma once

#include <QPalette>

// The desktop's light or dark choice, as the freedesktop appearance setting
// "color-scheme" gives it over the settings portal, and the palette Vostrel's own
// windows (its alerts, its own menu) take for it. Qt 6.4 reads none of this itself.
namespace vostrel::platform::qt {

// The setting's values.
enum class ColorScheme { NoPreference = 0, PreferDark = 1, PreferLight = 2 };

// Qt's own palette where the desktop states no choice or Qt's palette already matches
// it; otherwise a light or dark palette of Vostrel's. light is the style's own.
QPalette paletteForScheme(ColorScheme scheme, const QPalette& qtPalette, const QPalette& light);

// Reads the setting from the portal and follows its changes, from the event loop; asks
// without waiting for an answer, so a portal that is missing or never answers changes
// nothing. Call once, after the application object exists.
void followDesktopColorScheme();

}  // namespace vostrel::platform::qt
