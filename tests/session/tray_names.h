#pragma once

#include <QString>

// The names of the tray protocols on the session bus, as a panel uses them: the
// StatusNotifier watcher that items register with, the item itself, and the exported
// menu. The tests and benchmarks name them only through these.
namespace tray {

inline const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
inline const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
inline const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
inline const QString kItemDefaultPath = QStringLiteral("/StatusNotifierItem");
inline const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");
// The host of the indicator kind (Unity's, Ayatana's): Qt names the item's icon only
// while it is on the bus.
inline const QString kIndicatorService = QStringLiteral("com.canonical.indicator.application");
inline const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

}  // namespace tray
