#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPalette>
#include <functional>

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

// How long a scheme taken holds back the next: however fast a portal says that the
// choice changed, the palette changes at most once a hold.
inline constexpr int kSchemeHoldMs = 250;

// What followDesktopColorScheme does, on bus, handing each scheme to take instead of
// setting the palette; follows for as long as the object returned (a child of parent)
// lives. It learns the portal's owner (asking the bus without waiting, and following it
// as it changes), reads the setting from each owner, takes the change signal from the
// owner alone, and hands on each value that differs from the last one handed: the first
// at once, then at most one per holdMs, the last value wanted when a hold ends.
QObject* followColorScheme(const QDBusConnection& bus, std::function<void(ColorScheme)> take,
                           int holdMs, QObject* parent);

}  // namespace vostrel::platform::qt
