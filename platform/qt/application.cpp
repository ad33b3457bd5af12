#include "platform/application.h"

#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QWidget>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/qt/color_scheme.h"
#include "platform/qt/internal.h"
#include "platform/testing.h"

namespace platform {

namespace {

constexpr char kApplicationName[] = "Vostrel";

QApplication* app = nullptr;
std::atomic<int> modalDepth{0};
std::function<void()> terminateHook;
bool terminateRequested = false;
std::atomic<void (*)()> abruptEndHook{nullptr};

// Calls posted before the application object exists wait here; the mutex also orders
// them before any call posted once it does.
std::mutex postMutex;
std::vector<std::function<void()>> earlyPosts;

// Vostrel writes nothing: every message of Qt is dropped. A fatal one ends the process
// at once with status 3 (not 2, which means a rejected command line; no core dump).
//
// When the X server goes away, Qt's xcb plugin says so and then calls exit(1), whose
// static destructors tear Qt down under the running application and crash it. Nothing
// can be shown without a display, so end at once, quietly, with the same status.
// Qt's wayland plugin says so too when the compositor goes (or when what
// WAYLAND_DISPLAY names is no compositor), then ends with _exit, which would skip the
// hook. While the application is still being made that means no display at all.
void silentMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
  const bool fatal = type == QtFatalMsg;
  const bool waylandGone = message.startsWith(QLatin1String("The Wayland connection"));
  if (!fatal && !waylandGone && !message.startsWith(QLatin1String("The X11 connection broke")))
    return;
  if (auto* hook = abruptEndHook.load()) hook();
  _exit(fatal || (waylandGone && !app) ? 3 : 1);
}

// Whether Qt can be expected to reach a display. Where it would use X11, a trial
// connection tells; Qt itself would end the process on failure instead of returning.
bool displayReachable() {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  const bool haveX = !qEnvironmentVariableIsEmpty("DISPLAY");
  const bool haveWayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
  if (platform.isEmpty() && !haveX && !haveWayland) return false;
  const bool viaX = platform.startsWith("xcb") || (platform.isEmpty() && !haveWayland);
  if (!viaX) return true;
  return qt::x11DisplayReachable();
}

}  // namespace

bool startApplication(int& argc, char** argv) {
  if (app) return true;
  qInstallMessageHandler(silentMessageHandler);
  if (!displayReachable()) return false;

  // Qt's own widgets for alerts: a platform dialog would not honour plain text.
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
  QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
  auto* created = new QApplication(argc, argv);
  // With Qt's defaults, closing the first alert would end the process.
  QApplication::setQuitOnLastWindowClosed(false);
  QCoreApplication::setQuitLockEnabled(false);
  QGuiApplication::setApplicationDisplayName(QString::fromLatin1(kApplicationName));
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
  if (terminateHook) {
    terminateHook();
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

bool modalAlertRunning() { return modalDepth.load() > 0; }

namespace qt {

void modalAlertBegan() { ++modalDepth; }

void modalAlertEnded() {
  if (--modalDepth == 0) releaseHeldTicks();
}

bool onX11() { return app && QGuiApplication::platformName() == QLatin1String("xcb"); }

bool onWayland() {
  return app && QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

bool inWaylandSession() {
  return onWayland() || (onX11() && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
}

}  // namespace qt

namespace testing {

void onTerminate(std::function<void()> callback) { terminateHook = std::move(callback); }

}  // namespace testing

}  // namespace platform
