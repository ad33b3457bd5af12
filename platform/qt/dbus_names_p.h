#pragma once

#include <QString>

// The names Vostrel uses on the session bus: services, object paths and interfaces,
// each written once here.
namespace vostrel::platform::qt::dbus {

// The bus itself.
inline const QString kBusService = QStringLiteral("org.freedesktop.DBus");
inline const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
inline const QString kBusInterface = QStringLiteral("org.freedesktop.DBus");
inline const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
inline const QString kIntrospectableInterface =
    QStringLiteral("org.freedesktop.DBus.Introspectable");
inline const QString kUnknownMethodError =
    QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
inline const QString kInvalidArgsError = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
inline const QString kUnknownPropertyError =
    QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty");
inline const QString kReadOnlyError = QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly");
inline const QString kNotSupportedError = QStringLiteral("org.freedesktop.DBus.Error.NotSupported");

// The StatusNotifier watcher, and Vostrel's item, which owns a name of its own made of the
// interface's, the process id and its number ("org.kde.StatusNotifierItem-PID-1"); its
// menu, over dbusmenu, at the path hosts look for it.
inline const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
inline const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
inline const QString kItemPath = QStringLiteral("/StatusNotifierItem");
inline const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
inline const QString kMenuPath = QStringLiteral("/MenuBar");
inline const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");
// Plasma's shell, whose tray opens its own menu when an item's Activate fails.
inline const QString kPlasmaShellService = QStringLiteral("org.kde.plasmashell");
// Hosts of the indicator-application family, which take icons by name only.
inline const QString kIndicatorServices[] = {QStringLiteral("com.canonical.indicator.application"),
                                             QStringLiteral("org.ayatana.indicator.application")};

// The settings portal, for the desktop's light or dark choice.
inline const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
inline const QString kAppearanceNamespace = QStringLiteral("org.freedesktop.appearance");

// KWin's scripting, and the object of Vostrel's own that its scripts answer.
inline const QString kKWinService = QStringLiteral("org.kde.KWin");
inline const QString kScriptingPath = QStringLiteral("/Scripting");
inline const QString kScriptingInterface = QStringLiteral("org.kde.kwin.Scripting");
inline const QString kScriptInterface = QStringLiteral("org.kde.kwin.Script");
inline const QString kKWinReportPath = QStringLiteral("/Vostrel/KWinReport");
inline const QString kKWinReportInterface = QStringLiteral("local.Vostrel.KWinReport");

}  // namespace vostrel::platform::qt::dbus
