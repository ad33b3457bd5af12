// The hooks of platform::testing, all of them: the test suite sets them, the pieces of
// the Qt implementation read what was set through testSettings().
#include "platform/testing.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include "platform/qt/alert_p.h"
#include "platform/qt/alert_window_p.h"
#include "platform/qt/testing_p.h"

namespace vostrel::platform {

namespace qt {

namespace {

TestSettings settings;

}  // namespace

const TestSettings& testSettings() { return settings; }

}  // namespace qt

namespace testing {

void onAlertShown(std::function<void(const ShownAlert&)> callback) {
  qt::settings.alertShown = std::move(callback);
}

bool pressAlertButton(std::size_t index) {
  qt::AlertWindow* alert = qt::innermostAlert();
  if (!alert || index >= alert->buttons().size()) return false;
  alert->buttons()[index]->click();
  return true;
}

void onTerminate(std::function<void()> callback) { qt::settings.terminate = std::move(callback); }

void setStatusItemsHaveButton(bool haveButton) { qt::settings.statusItemsHaveButton = haveButton; }

void setTimeScale(double factor) { qt::settings.timeScale = factor > 0 ? factor : 1.0; }

void setPeerPatience(double factor) { qt::settings.peerPatience = factor > 0 ? factor : 1.0; }

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  // Wakes the loop now and then, so the deadline is seen even when nothing happens.
  QTimer wake;
  wake.setInterval(std::chrono::milliseconds(5));
  wake.start();
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

}  // namespace testing

}  // namespace vostrel::platform
