#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QStyle>
#include <QTimer>
#include <functional>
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

// Follows the setting on one bus for as long as it lives.
class SchemeFollower : public QObject {
  Q_OBJECT

 public:
  SchemeFollower(const QDBusConnection& bus, std::function<void(ColorScheme)> take, int holdMs)
      : bus_(bus), take_(std::move(take)) {
    hold_.setSingleShot(true);
    hold_.setTimerType(Qt::PreciseTimer);
    hold_.setInterval(holdMs);
    connect(&hold_, &QTimer::timeout, this, [this] {
      if (wanted_ != taken_) takeWanted();
    });
  }

  void start() {
    if (!bus_.isConnected()) return;
    // Known by name before the slot that takes it is matched to the signal.
    qRegisterMetaType<QDBusVariant>();
    // Any sender, told apart in the slot: naming one, even by its unique name, makes Qt
    // look its owner up and wait for the answer.
    bus_.connect(QString(), dbus::kPortalPath, dbus::kSettingsInterface,
                 QStringLiteral("SettingChanged"), this,
                 SLOT(settingChanged(QString, QString, QDBusVariant, QDBusMessage)));
    // The portal's owner, followed as it changes (a portal that restarts is a new owner),
    // and asked for without waiting.
    auto* owners = new QDBusServiceWatcher(dbus::kPortalService, bus_,
                                           QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(owners, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) { follow(owner); });
    QDBusMessage call = QDBusMessage::createMethodCall(dbus::kBusService, dbus::kBusPath,
                                                       dbus::kBusInterface,
                                                       QStringLiteral("GetNameOwner"));
    call.setArguments({dbus::kPortalService});
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kReadTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
      watcher->deleteLater();
      const QDBusMessage reply = watcher->reply();
      if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        follow(reply.arguments().front().toString());
      } else if (owner_.isEmpty()) {
        // No portal yet: asking starts one where the bus can, and its owner then comes
        // through the watcher.
        read(QStringLiteral("ReadOne"));
      }
    });
  }

 private Q_SLOTS:
  // Any program on the bus may send this signal; only the portal's owner is heard.
  void settingChanged(const QString& group, const QString& key, const QDBusVariant& value,
                      const QDBusMessage& message) {
    if (owner_.isEmpty() || message.service() != owner_) return;
    if (group != dbus::kAppearanceNamespace || key != kColorScheme) return;
    ++changes_;
    if (auto scheme = schemeOf(value.variant())) want(*scheme);
  }

 private:
  // Each new owner is read afresh; while there is none, what the last one said stays.
  void follow(const QString& owner) {
    if (owner == owner_) return;
    owner_ = owner;
    if (!owner_.isEmpty()) read(QStringLiteral("ReadOne"));
  }

  void read(const QString& method) {
    QDBusMessage call = QDBusMessage::createMethodCall(dbus::kPortalService, dbus::kPortalPath,
                                                       dbus::kSettingsInterface, method);
    call.setArguments({dbus::kAppearanceNamespace, kColorScheme});
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kReadTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, method, watcher, changes = changes_] {
              watcher->deleteLater();
              const QDBusMessage reply = watcher->reply();
              if (reply.type() == QDBusMessage::ErrorMessage) {
                // Portals before version 2 have only Read.
                if (method == QLatin1String("ReadOne") &&
                    reply.errorName() == dbus::kUnknownMethodError)
                  read(QStringLiteral("Read"));
                return;
              }
              // A change signalled meanwhile is newer than this answer; an answer of an
              // owner that has gone since is older.
              if (changes != changes_ || reply.service() != owner_ || reply.arguments().isEmpty())
                return;
              if (auto scheme = schemeOf(reply.arguments().front())) want(*scheme);
            });
  }

  // A change is taken at once, unless one was taken less than a hold ago: then the last
  // value wanted is taken when the hold ends, if it differs from the one taken. However
  // fast the changes come, each hold costs at most one repaint.
  void want(ColorScheme scheme) {
    wanted_ = scheme;
    if (hold_.isActive() || wanted_ == taken_) return;
    takeWanted();
  }

  void takeWanted() {
    taken_ = wanted_;
    hold_.start();
    take_(*taken_);
  }

  QDBusConnection bus_;
  std::function<void(ColorScheme)> take_;
  QTimer hold_;
  QString owner_;
  std::optional<ColorScheme> wanted_, taken_;
  quint64 changes_ = 0;
};

// The palette for each scheme taken: Qt's own, or a light or dark one of Vostrel's.
class PaletteFollower {
 public:
  PaletteFollower() : qtPalette_(QGuiApplication::palette()) {}

  void operator()(ColorScheme scheme) const {
    const QPalette wanted =
        paletteForScheme(scheme, qtPalette_, QApplication::style()->standardPalette());
    if (wanted == QGuiApplication::palette()) return;
    // Qt's own palette is given back as none at all, so Qt goes on following its theme.
    QApplication::setPalette(wanted == qtPalette_ ? QPalette() : wanted);
  }

 private:
  QPalette qtPalette_;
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
  followColorScheme(QDBusConnection::sessionBus(), PaletteFollower(), kSchemeHoldMs, qApp);
}

QObject* followColorScheme(const QDBusConnection& bus, std::function<void(ColorScheme)> take,
                           int holdMs, QObject* parent) {
  auto* follower = new SchemeFollower(bus, std::move(take), holdMs);
  follower->setParent(parent);
  // From the event loop: nothing of this delays start-up.
  QMetaObject::invokeMethod(
      follower, [follower] { follower->start(); }, Qt::QueuedConnection);
  return follower;
}

}  // namespace vostrel::platform::qt

#include "color_scheme.moc"
