#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QStyle>
#include <optional>

#include "platform/qt/color_scheme_p.h"
#include "platform/qt/dbus_names_p.h"

namespace vostrel::platform::qt {

namespace {

const QString kColorScheme = QStringLiteral("color-scheme");
// An answer later than this is not waited for; a change signal still counts.
constexpr int kReadTimeoutMs = 5000;

bool isDark(const QPalette& palette) {
  return palette.color(QPalette::Active, QPalette::Window).lightnessF() < 0.5;
}

QPalette darkPalette() {
  const QColor window(0x2b, 0x2b, 0x2d), base(0x1f, 0x1f, 0x21), text(0xe8, 0xe8, 0xea);
  const QColor button(0x3a, 0x3a, 0x3d), highlight(0x2a, 0x6f, 0xc9);
  QPalette palette(button, window);
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::WindowText, text);
    palette.setColor(group, QPalette::Text, text);
    palette.setColor(group, QPalette::ButtonText, text);
    palette.setColor(group, QPalette::BrightText, Qt::white);
    palette.setColor(group, QPalette::Base, base);
    palette.setColor(group, QPalette::AlternateBase, window.lighter(110));
    palette.setColor(group, QPalette::ToolTipBase, button);
    palette.setColor(group, QPalette::ToolTipText, text);
    palette.setColor(group, QPalette::PlaceholderText, text.darker(160));
    palette.setColor(group, QPalette::Highlight, highlight);
    palette.setColor(group, QPalette::HighlightedText, Qt::white);
    palette.setColor(group, QPalette::Link, QColor(0x8a, 0xb4, 0xf8));
    palette.setColor(group, QPalette::LinkVisited, QColor(0xc5, 0x8a, 0xf9));
  }
  const QColor disabled(0x80, 0x80, 0x84);
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText,
                                   QPalette::HighlightedText, QPalette::PlaceholderText})
    palette.setColor(QPalette::Disabled, role, disabled);
  palette.setColor(QPalette::Disabled, QPalette::Base, window);
  palette.setColor(QPalette::Disabled, QPalette::Highlight, button);
  return palette;
}

// The setting's value, under however many variants the portal wraps it in (Read, the
// older call, gives a variant in a variant).
std::optional<ColorScheme> schemeOf(QVariant value) {
  while (value.metaType() == QMetaType::fromType<QDBusVariant>())
    value = value.value<QDBusVariant>().variant();
  bool ok = false;
  const uint number = value.toUInt(&ok);
  if (!ok) return std::nullopt;
  switch (number) {
    case 1:
      return ColorScheme::PreferDark;
    case 2:
      return ColorScheme::PreferLight;
    default:
      return ColorScheme::NoPreference;
  }
}

// Follows the setting for the life of the process.
class DesktopColorScheme : public QObject {
  Q_OBJECT

 public:
  DesktopColorScheme() : qtPalette_(QGuiApplication::palette()) {}

  void start() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // Known by name before the slot that takes it is matched to the signal.
    qRegisterMetaType<QDBusVariant>();
    // Any sender: naming the portal's service would make Qt look its owner up, and
    // wait for the answer.
    bus.connect(QString(), dbus::kPortalPath, dbus::kSettingsInterface,
                QStringLiteral("SettingChanged"), this,
                SLOT(settingChanged(QString, QString, QDBusVariant)));
    read(QStringLiteral("ReadOne"));
  }

 private Q_SLOTS:
  void settingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    if (group != dbus::kAppearanceNamespace || key != kColorScheme) return;
    changed_ = true;
    if (auto scheme = schemeOf(value.variant())) apply(*scheme);
  }

 private:
  void read(const QString& method) {
    QDBusMessage call = QDBusMessage::createMethodCall(dbus::kPortalService, dbus::kPortalPath,
                                                       dbus::kSettingsInterface, method);
    call.setArguments({dbus::kAppearanceNamespace, kColorScheme});
    auto* watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(call, kReadTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, method, watcher] {
      watcher->deleteLater();
      const QDBusMessage reply = watcher->reply();
      if (reply.type() == QDBusMessage::ErrorMessage) {
        // Portals before version 2 have only Read.
        if (method == QLatin1String("ReadOne") && reply.errorName() == dbus::kUnknownMethodError)
          read(QStringLiteral("Read"));
        return;
      }
      // A change signalled meanwhile is newer than this answer.
      if (changed_ || reply.arguments().isEmpty()) return;
      if (auto scheme = schemeOf(reply.arguments().front())) apply(*scheme);
    });
  }

  void apply(ColorScheme scheme) {
    const QPalette wanted =
        paletteForScheme(scheme, qtPalette_, QApplication::style()->standardPalette());
    if (wanted == QGuiApplication::palette()) return;
    // Qt's own palette is given back as none at all, so Qt goes on following its theme.
    QApplication::setPalette(wanted == qtPalette_ ? QPalette() : wanted);
  }

  const QPalette qtPalette_;
  bool changed_ = false;
};

}  // namespace

QPalette paletteForScheme(ColorScheme scheme, const QPalette& qtPalette, const QPalette& light) {
  switch (scheme) {
    case ColorScheme::PreferDark:
      return isDark(qtPalette) ? qtPalette : darkPalette();
    case ColorScheme::PreferLight:
      return isDark(qtPalette) ? light : qtPalette;
    case ColorScheme::NoPreference:
      break;
  }
  return qtPalette;
}

void followDesktopColorScheme() {
  if (!qApp) return;
  // Only a desktop has a choice to follow.
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return;
  auto* follower = new DesktopColorScheme;
  follower->setParent(qApp);
  // From the event loop: nothing of this delays start-up.
  QMetaObject::invokeMethod(
      follower, [follower] { follower->start(); }, Qt::QueuedConnection);
}

}  // namespace vostrel::platform::qt

#include "color_scheme.moc"
