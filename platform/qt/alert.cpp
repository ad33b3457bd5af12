#include "platform/alert.h"

#include <QApplication>
#include <QEvent>
#include <QWindow>
#include <algorithm>

#include "platform/application.h"
#include "platform/qt/alert_p.h"
#include "platform/qt/alert_window_p.h"
#include "platform/qt/application_p.h"
#include "platform/qt/testing_p.h"
#include "platform/windows/x11/x11_p.h"

namespace vostrel::platform {

namespace {

// An alert without buttons gets one: otherwise nothing could end it but a close.
constexpr char kDefaultButtonTitle[] = "OK";

// Innermost last: alerts can nest when a posted completion runs one. Their number is
// the modal depth.
std::vector<qt::AlertWindow*> runningAlerts;
std::vector<std::function<void()>> outermostEndedListeners;

// A button's title is shown as given: '&' would otherwise mark a mnemonic.
QString buttonText(const std::string& title) {
  return QString::fromStdString(title).replace(QLatin1Char('&'), QLatin1String("&&"));
}

// Once the window manager has the alert on screen, asks it to activate the window as a
// pager would, or the compositor to focus it: a request from Vostrel itself may be
// refused as focus stealing.
class ActivateWhenExposed : public QObject {
 public:
  explicit ActivateWhenExposed(qt::AlertWindow& box) : box_(box) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!done_ && event->type() == QEvent::Expose) {
      auto* window = qobject_cast<QWindow*>(watched);
      if (window && window->isExposed()) {
        done_ = true;
        // From the event loop: the compositor may be asked to wait for this frame.
        QMetaObject::invokeMethod(
            &box_, [box = &box_] { box->takeFocusOnceShown(); }, Qt::QueuedConnection);
      }
    }
    return false;
  }

 private:
  qt::AlertWindow& box_;
  bool done_ = false;
};

// While an alert runs, Qt drops a click on any other window of Vostrel's (its icon in
// an XEmbed tray) before a widget sees it. As with a modal panel, such a click brings
// the alert forward instead, once Qt is done with the click.
void pressedWhileModal(unsigned long window) {
  if (runningAlerts.empty() || window == runningAlerts.back()->internalWinId()) return;
  QMetaObject::invokeMethod(
      qApp, [] { qt::bringRunningAlertForward(); }, Qt::QueuedConnection);
}

// Keeps the running-alert bookkeeping right however runModal is left.
class ModalScope {
 public:
  explicit ModalScope(qt::AlertWindow& alert) : alert_(alert) {
    if (runningAlerts.empty() && qt::onX11()) presses_ = qt::watchPresses(pressedWhileModal);
    runningAlerts.push_back(&alert_);
  }
  ~ModalScope() {
    runningAlerts.erase(std::remove(runningAlerts.begin(), runningAlerts.end(), &alert_),
                        runningAlerts.end());
    presses_.reset();
    if (runningAlerts.empty())
      for (const auto& ended : outermostEndedListeners) ended();
  }

 private:
  qt::AlertWindow& alert_;
  std::unique_ptr<qt::X11Watch> presses_;
};

}  // namespace

// What the alert will show; the window exists only while it runs.
struct Alert::Impl {
  std::string message;
  std::string informative;
  std::vector<std::string> buttons;
};

Alert::Alert() : impl_(std::make_unique<Impl>()) {}
Alert::~Alert() = default;

void Alert::setMessageText(const std::string& text) { impl_->message = text; }
void Alert::setInformativeText(const std::string& text) { impl_->informative = text; }
void Alert::addButton(const std::string& title) { impl_->buttons.push_back(title); }

int Alert::runModal() {
  const std::string& message = impl_->message;
  const std::string& informative = impl_->informative;
  const std::vector<std::string> titles =
      impl_->buttons.empty() ? std::vector<std::string>{kDefaultButtonTitle} : impl_->buttons;

  std::vector<QString> shownTitles;
  for (const std::string& title : titles) shownTitles.push_back(buttonText(title));
  // No parent: an application-modal window of its own, never a sheet.
  qt::AlertWindow box(QString::fromStdString(message), QString::fromStdString(informative),
                      shownTitles);

  ModalScope scope(box);
  activateIgnoringOtherApps();
  box.show();
  box.raise();
  box.activateWindow();
  ActivateWhenExposed activator(box);
  if ((qt::onX11() || qt::onWayland()) && box.windowHandle())
    box.windowHandle()->installEventFilter(&activator);

  const testing::ShownAlert shown{message, informative, titles};
  QMetaObject::invokeMethod(
      &box,
      [&shown] {
        if (auto hook = qt::testSettings().alertShown) hook(shown);
      },
      Qt::QueuedConnection);
  box.exec();
  if (box.windowHandle()) box.windowHandle()->removeEventFilter(&activator);
  return firstButtonReturn + int(box.answer());
}

bool modalAlertRunning() { return !runningAlerts.empty(); }

namespace qt {

AlertWindow* innermostAlert() { return runningAlerts.empty() ? nullptr : runningAlerts.back(); }

bool bringRunningAlertForward() {
  if (runningAlerts.empty()) return false;
  runningAlerts.back()->bringForward();
  return true;
}

void whenOutermostAlertEnds(std::function<void()> ended) {
  if (ended) outermostEndedListeners.push_back(std::move(ended));
}

}  // namespace qt

}  // namespace vostrel::platform
