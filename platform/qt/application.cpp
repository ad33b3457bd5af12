#include "platform/application.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/qt/application_p.h"
#include "platform/qt/color_scheme_p.h"
#include "platform/qt/testing_p.h"
#include "platform/windows/x11/x11_p.h"

namespace vostrel::platform {

namespace {

constexpr char kApplicationName[] = "Vostrel";

QApplication* app = nullptr;
bool terminateRequested = false;
std::atomic<void (*)()> abruptEndHook{nullptr};

// Calls posted before the application object exists wait here; the mutex also orders
// them before any call posted once it does.
std::mutex postMutex;
std::vector<std::function<void()>> earlyPosts;

// Vostrel writes nothing: every message of Qt is dropped. Those after which Qt ends the
// process end it here instead, at once, with a status that says why (no core dump):
// - while the application is still being made, anything fatal means that Qt found no
//   display it could use: kNoDisplay, as when none could be reached at all;
// - the X server or the Wayland compositor gone: kDisplayLost. Qt's xcb plugin says so
//   and then calls exit(1), whose static destructors tear Qt down under the running
//   application and crash it; its wayland plugin says so and ends with _exit, which
//   would skip the hook;
// - any other fatal message: kGaveUp.
void silentMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
  const bool displayGone = message.startsWith(QLatin1String("The Wayland connection")) ||
                           message.startsWith(QLatin1String("The X11 connection broke"));
  if (type != QtFatalMsg && !displayGone) return;
  if (auto* hook = abruptEndHook.load()) hook();
  if (!app) _exit(kNoDisplay);
  _exit(displayGone ? kDisplayLost : kGaveUp);
}

// Whether a Wayland compositor answers on the socket WAYLAND_DISPLAY names: one
// wl_display.sync request and its wl_callback.done event, spoken directly. Something that
// accepts and hangs up (no compositor) would otherwise end the process inside Qt, with a
// status that depends on where Qt noticed.
bool waylandCompositorAnswers() {
  if (!qEnvironmentVariableIsEmpty("WAYLAND_SOCKET")) return true;  // handed over open
  const QByteArray name = qgetenv("WAYLAND_DISPLAY");
  const QByteArray path =
      name.startsWith('/') ? name : qgetenv("XDG_RUNTIME_DIR") + QByteArray("/") + name;
  sockaddr_un address{};
  if (path.size() >= qsizetype(sizeof address.sun_path) || path.startsWith('/') == false)
    return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool answered = false;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    // Object 1 (wl_display), request 0 (sync), 12 bytes, the new callback as object 2;
    // the wire is in the host's byte order.
    const std::uint32_t sync[3] = {1, (12u << 16) | 0u, 2};
    if (send(fd, sync, sizeof sync, MSG_NOSIGNAL) == ssize_t(sizeof sync)) {
      // Events: object, then size and opcode, then the arguments. The callback's "done"
      // (object 2, event 0) is the answer; anything before it is skipped.
      std::uint32_t header[2];
      char skip[4096];
      while (!answered && recv(fd, header, sizeof header, MSG_WAITALL) == ssize_t(sizeof header)) {
        const std::uint32_t size = header[1] >> 16;
        if (size < sizeof header || size - sizeof header > sizeof skip) break;
        if (size > sizeof header &&
            recv(fd, skip, size - sizeof header, MSG_WAITALL) != ssize_t(size - sizeof header))
          break;
        answered = header[0] == 2 && (header[1] & 0xFFFF) == 0;
      }
    }
  }
  close(fd);
  return answered;
}

// Whether XDG_CURRENT_DESKTOP names GNOME ("GNOME", "ubuntu:GNOME", "GNOME-Classic:GNOME").
bool gnomeDesktop() {
  return qEnvironmentVariable("XDG_CURRENT_DESKTOP")
      .split(QLatin1Char(':'))
      .contains(QLatin1String("GNOME"), Qt::CaseInsensitive);
}

// The platform Qt is to run on, once a trial connection has shown that its display
// answers (Qt itself would end the process on failure instead of returning): empty for
// Qt's own choice, nullopt where no display answers. Where Qt was left to choose and no
// compositor answers, it goes on to the X server, as Qt would.
//
// Under GNOME on Wayland, mutter draws no title bar for a Wayland window and keeps none
// above others: Qt would draw its own plain one, unlike any other window there, and the
// alert would fall behind the next window. Through XWayland mutter frames the alert as
// it frames its own dialogs and keeps it above. So there, unless a platform was asked
// for, Qt runs on xcb wherever XWayland answers.
std::optional<QByteArray> reachablePlatform() {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  const bool haveX = !qEnvironmentVariableIsEmpty("DISPLAY");
  const bool haveWayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
  if (platform.isEmpty() && !haveX && !haveWayland) return std::nullopt;
  if (platform.startsWith("wayland") || (platform.isEmpty() && haveWayland)) {
    if (waylandCompositorAnswers()) {
      if (platform.isEmpty() && haveX && gnomeDesktop() && qt::x11DisplayReachable())
        return QByteArray("xcb");
      return QByteArray();
    }
    if (!platform.isEmpty() || !haveX) return std::nullopt;
  }
  const bool viaX = platform.startsWith("xcb") || platform.isEmpty();
  if (viaX && !qt::x11DisplayReachable()) return std::nullopt;
  return QByteArray();
}

}  // namespace

bool startApplication(int& argc, char** argv) {
  if (app) return true;
  qInstallMessageHandler(silentMessageHandler);
  const std::optional<QByteArray> platform = reachablePlatform();
  if (!platform) return false;

  // Qt reads options of its own from the arguments it is given (-platform, -reverse,
  // -style, ...). Vostrel's are the launcher, the parent and a label, any text, never
  // options for Qt: Qt is given only the program's name, and the platform chosen above.
  static QByteArray programName;
  static QByteArray platformOption("-platform");
  static QByteArray platformName;
  static std::vector<char*> qtArguments;
  static int qtArgumentCount = 0;
  programName =
      argc > 0 && argv && argv[0] ? QByteArray(argv[0]) : QByteArray(qt::kDesktopFileName);
  platformName = *platform;
  qtArguments = {programName.data()};
  if (!platformName.isEmpty())
    qtArguments.insert(qtArguments.end(), {platformOption.data(), platformName.data()});
  qtArgumentCount = int(qtArguments.size());
  qtArguments.push_back(nullptr);

  // Qt's own widgets for alerts: a platform dialog would not honour plain text.
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
  QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
  auto* created = new QApplication(qtArgumentCount, qtArguments.data());
  // With Qt's defaults, closing the first alert would end the process.
  QApplication::setQuitOnLastWindowClosed(false);
  QCoreApplication::setQuitLockEnabled(false);
  QGuiApplication::setApplicationDisplayName(QString::fromLatin1(kApplicationName));
  QGuiApplication::setDesktopFileName(QString::fromLatin1(qt::kDesktopFileName));
  // Alerts and Vostrel's own menu take the desktop's light or dark choice.
  qt::followDesktopColorScheme();

  std::lock_guard lock(postMutex);
  app = created;
  for (auto& call : earlyPosts)
    QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
  earlyPosts.clear();
  return true;
}

int runEventLoop() {
  if (!app || terminateRequested) return 0;
  return QApplication::exec();
}

void terminate() {
  if (auto hook = qt::testSettings().terminate) {
    hook();
    return;
  }
  // Also ends a loop that has not started yet, and every nested one.
  terminateRequested = true;
  QCoreApplication::exit(0);
}

void onAbruptEnd(void (*hook)()) { abruptEndHook.store(hook); }

void activateIgnoringOtherApps() {
  if (!app) return;
  std::vector<unsigned long> windows;
  // Vostrel's own windows are its alerts (the tray icon and menus are not to be raised).
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (!widget->isVisible() || !qobject_cast<QDialog*>(widget)) continue;
    widget->raise();
    widget->activateWindow();
    if (widget->internalWinId()) windows.push_back(widget->internalWinId());
  }
  if (qt::onX11() && !windows.empty()) qt::requestActivation(windows);
}

void postToMain(std::function<void()> call) {
  if (!call) return;
  std::lock_guard lock(postMutex);
  if (!app) {
    earlyPosts.push_back(std::move(call));
    return;
  }
  QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
}

namespace qt {

bool onX11() { return app && QGuiApplication::platformName() == QLatin1String("xcb"); }

bool onWayland() {
  return app && QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

bool inWaylandSession() { return onWayland() || (onX11() && xServerIsXWayland()); }

namespace {
QString keptActivationToken;
}  // namespace

void keepActivationToken(const QString& token) { keptActivationToken = token; }

bool activateWithKeptToken(QWindow* window) {
  if (!window || !onWayland() || keptActivationToken.isEmpty()) return false;
  // Qt's wayland platform activates a window with the token the environment holds, as a
  // program started with one does, and takes it out again. It must not stay for the
  // launcher's runs, should Qt not get to it.
  qputenv("XDG_ACTIVATION_TOKEN", keptActivationToken.toUtf8());
  keptActivationToken.clear();
  window->requestActivate();
  qunsetenv("XDG_ACTIVATION_TOKEN");
  return true;
}

}  // namespace qt

}  // namespace vostrel::platform
