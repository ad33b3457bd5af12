#include "platform/alert.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QWindow>
#include <algorithm>

#include "platform/application.h"
#include "platform/qt/internal.h"
#include "platform/testing.h"

namespace platform {

namespace {

// As NSAlert does, an alert without buttons gets one.
constexpr char kDefaultButtonTitle[] = "OK";

struct RunningAlert {
  QMessageBox* box;
  std::vector<QAbstractButton*> buttons;
};

// Innermost last: alerts can nest when a posted completion runs one.
std::vector<RunningAlert*> runningAlerts;
std::function<void(const testing::ShownAlert&)> alertShownHook;

// A button's title is shown as given: '&' would otherwise mark a mnemonic.
QString buttonText(const std::string& title) {
  return qt::toQString(title).replace(QLatin1Char('&'), QLatin1String("&&"));
}

// Launcher output goes into these labels: it must never be read as rich text.
void makeLabelsPlain(QMessageBox& box) {
  for (QLabel* label : box.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
}

// Once the window manager has the alert on screen, asks it to activate the window as a
// pager would: a request from Vostrel itself may be refused as focus stealing.
class ActivateWhenExposed : public QObject {
 public:
  explicit ActivateWhenExposed(QMessageBox& box) : box_(box) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!done_ && event->type() == QEvent::Expose) {
      auto* window = qobject_cast<QWindow*>(watched);
      if (window && window->isExposed()) {
        done_ = true;
        qt::requestActivation({static_cast<unsigned long>(box_.winId())});
      }
    }
    return false;
  }

 private:
  QMessageBox& box_;
  bool done_ = false;
};

// Keeps the running-alert bookkeeping right however runModal is left.
class ModalScope {
 public:
  explicit ModalScope(RunningAlert& alert) : alert_(alert) {
    runningAlerts.push_back(&alert_);
    qt::modalAlertBegan();
  }
  ~ModalScope() {
    runningAlerts.erase(std::remove(runningAlerts.begin(), runningAlerts.end(), &alert_),
                        runningAlerts.end());
    qt::modalAlertEnded();
  }

 private:
  RunningAlert& alert_;
};

}  // namespace

Alert::Alert() = default;
Alert::~Alert() = default;

void Alert::setMessageText(const std::string& text) { message_ = text; }
void Alert::setInformativeText(const std::string& text) { informative_ = text; }
void Alert::addButton(const std::string& title) { buttons_.push_back(title); }

int Alert::runModal() {
  const std::vector<std::string> titles =
      buttons_.empty() ? std::vector<std::string>{kDefaultButtonTitle} : buttons_;

  // No parent: an application-modal window of its own, never a sheet.
  QMessageBox box;
  box.setWindowModality(Qt::ApplicationModal);
  box.setTextFormat(Qt::PlainText);
  box.setText(qt::toQString(message_));
  box.setInformativeText(qt::toQString(informative_));
  makeLabelsPlain(box);

  RunningAlert running{&box, {}};
  for (const std::string& title : titles)
    // One role for all keeps every button layout in the order the buttons were added.
    running.buttons.push_back(box.addButton(buttonText(title), QMessageBox::ActionRole));
  // As on NSAlert, Return presses the first button; Escape and the window manager's
  // close answer as the last one (for a confirmation, "Cancel").
  box.setDefaultButton(qobject_cast<QPushButton*>(running.buttons.front()));
  box.setEscapeButton(running.buttons.back());

  ModalScope scope(running);
  activateIgnoringOtherApps();
  box.show();
  box.raise();
  box.activateWindow();
  ActivateWhenExposed activator(box);
  if (qt::onX11() && box.windowHandle()) box.windowHandle()->installEventFilter(&activator);

  const testing::ShownAlert shown{message_, informative_, titles};
  QMetaObject::invokeMethod(
      &box,
      [&shown] {
        if (auto hook = alertShownHook) hook(shown);
      },
      Qt::QueuedConnection);
  box.exec();
  if (box.windowHandle()) box.windowHandle()->removeEventFilter(&activator);

  const auto pressed =
      std::find(running.buttons.begin(), running.buttons.end(), box.clickedButton());
  const std::size_t index = pressed == running.buttons.end()
                                ? running.buttons.size() - 1
                                : std::size_t(pressed - running.buttons.begin());
  return firstButtonReturn + int(index);
}

namespace testing {

void onAlertShown(std::function<void(const ShownAlert&)> callback) {
  alertShownHook = std::move(callback);
}

bool pressAlertButton(std::size_t index) {
  if (runningAlerts.empty()) return false;
  RunningAlert* alert = runningAlerts.back();
  if (index >= alert->buttons.size()) return false;
  alert->buttons[index]->click();
  return true;
}

}  // namespace testing

}  // namespace platform
