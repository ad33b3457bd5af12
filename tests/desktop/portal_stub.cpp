// A stand-in for the desktop's settings portal on a private session bus: it answers the
// freedesktop appearance "color-scheme" setting, and says when it changes.
//
//   desktop-portal-stub SCHEME [--old | --silent]
//
// SCHEME is the setting's value: 0 no preference, 1 dark, 2 light. --old answers only
// Read, as portals before version 2 do; --silent takes every call and never answers.
// SetColorScheme(u) on interface org.vostrel.test.PortalStub (same object) changes the
// value and sends SettingChanged. Each call it takes is logged on standard output, one
// line with the method's name. Runs until killed.
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");

enum class Mode { Current, Old, Silent };

struct State {
  uint scheme = 0;
  Mode mode = Mode::Current;
};

void log(const char* call) {
  std::printf("%s\n", call);
  std::fflush(stdout);
}

class SettingsAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
  Q_PROPERTY(uint version READ version)

 public:
  SettingsAdaptor(QObject* parent, State& state) : QDBusAbstractAdaptor(parent), state_(state) {}
  uint version() const { return state_.mode == Mode::Old ? 1 : 2; }

 public Q_SLOTS:
  QDBusVariant ReadOne(const QString& group, const QString& key, const QDBusMessage& message) {
    log("ReadOne");
    if (state_.mode == Mode::Old) {
      message.setDelayedReply(true);
      QDBusConnection::sessionBus().send(
          message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                   QStringLiteral("No ReadOne")));
      return {};
    }
    return answer(group, key, message);
  }

  // The older call wraps the value in one more variant.
  QDBusVariant Read(const QString& group, const QString& key, const QDBusMessage& message) {
    log("Read");
    const QDBusVariant value = answer(group, key, message);
    return QDBusVariant(QVariant::fromValue(value));
  }

 Q_SIGNALS:
  void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

 private:
  QDBusVariant answer(const QString& group, const QString& key, const QDBusMessage& message) {
    if (state_.mode == Mode::Silent) {
      message.setDelayedReply(true);
      return {};
    }
    if (group != kAppearance || key != kColorScheme) {
      message.setDelayedReply(true);
      QDBusConnection::sessionBus().send(message.createErrorReply(
          QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("No such key")));
      return {};
    }
    return QDBusVariant(QVariant::fromValue(state_.scheme));
  }

  State& state_;
};

class ControlAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.vostrel.test.PortalStub")

 public:
  ControlAdaptor(QObject* parent, State& state, SettingsAdaptor& settings)
      : QDBusAbstractAdaptor(parent), state_(state), settings_(settings) {}

 public Q_SLOTS:
  void SetColorScheme(uint scheme) {
    state_.scheme = scheme;
    emit settings_.SettingChanged(kAppearance, kColorScheme,
                                  QDBusVariant(QVariant::fromValue(scheme)));
  }

 private:
  State& state_;
  SettingsAdaptor& settings_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) return 2;
  State state;
  state.scheme = uint(std::strtoul(argv[1], nullptr, 10));
  if (argc > 2 && std::strcmp(argv[2], "--old") == 0) state.mode = Mode::Old;
  if (argc > 2 && std::strcmp(argv[2], "--silent") == 0) state.mode = Mode::Silent;

  // Known by name before the adaptor's signal that carries it is relayed.
  qRegisterMetaType<QDBusVariant>();
  QObject portal;
  auto* settings = new SettingsAdaptor(&portal, state);
  new ControlAdaptor(&portal, state, *settings);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal) ||
      !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")))
    return 1;
  return app.exec();
}

#include "portal_stub.moc"
