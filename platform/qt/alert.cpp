#include "platform/alert.h"

#include <QAbstractNativeEventFilter>
#include <QEvent>
#include <QGuiApplication>
#include <QPushButton>
#include <QWindow>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/application.h"
#include "platform/qt/alert_window_p.h"
#include "platform/qt/internal.h"
#include "platform/testing.h"

// Last: xcb's event structures only.
#include <xcb/xcb.h>

namespace platform {

namespace {

// As NSAlert does, an alert without buttons gets one.
constexpr char kDefaultButtonTitle[] = "OK";

struct RunningAlert {
  qt::AlertWindow* box;
  std::vector<QPushButton*> buttons;
};

// Innermost last: alerts can nest when a posted completion runs one.
std::vector<RunningAlert*> runningAlerts;
std::function<void(const testing::ShownAlert&)> alertShownHook;

// A button's title is shown as given: '&' would otherwise mark a mnemonic.
QString buttonText(const std::string& title) {
  return qt::toQString(title).replace(QLatin1Char('&'), QLatin1String("&&"));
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

// The major opcode of the X Input extension on Qt's connection, through which Qt's xcb
// platform receives pointer events; 0 where there is none.
std::uint8_t inputExtensionOpcode() {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection) return 0;
  static constexpr char kName[] = "XInputExtension";
  xcb_query_extension_reply_t* reply = xcb_query_extension_reply(
      connection, xcb_query_extension(connection, sizeof kName - 1, kName), nullptr);
  const std::uint8_t opcode = reply && reply->present ? reply->major_opcode : 0;
  std::free(reply);
  return opcode;
}

// While an alert runs, Qt drops a click on any other window of Vostrel's (its icon in
// an XEmbed tray) before a widget sees it. As with a modal panel, such a click brings
// the alert forward instead.
class BlockedClickFilter : public QAbstractNativeEventFilter {
 public:
  BlockedClickFilter() : inputOpcode_(inputExtensionOpcode()) {}

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t" || runningAlerts.empty()) return false;
    const xcb_window_t window = pressedWindow(static_cast<const xcb_generic_event_t*>(message));
    if (window == XCB_NONE || window == runningAlerts.back()->box->internalWinId()) return false;
    // Once Qt is done with the click.
    QMetaObject::invokeMethod(
        qApp, [] { qt::bringRunningAlertForward(); }, Qt::QueuedConnection);
    return false;
  }

 private:
  // The window a button press or touch is for, XCB_NONE for any other event.
  xcb_window_t pressedWindow(const xcb_generic_event_t* event) const {
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_BUTTON_PRESS)
      return reinterpret_cast<const xcb_button_press_event_t*>(event)->event;
    if (type != XCB_GE_GENERIC || inputOpcode_ == 0) return XCB_NONE;
    const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
    // XI_ButtonPress and XI_TouchBegin, whose event window sits at byte 24.
    if (generic->extension != inputOpcode_ ||
        (generic->event_type != 4 && generic->event_type != 18))
      return XCB_NONE;
    xcb_window_t window;
    std::memcpy(&window, reinterpret_cast<const char*>(event) + 24, sizeof window);
    return window;
  }

  std::uint8_t inputOpcode_;
};

// Keeps the running-alert bookkeeping right however runModal is left.
class ModalScope {
 public:
  explicit ModalScope(RunningAlert& alert) : alert_(alert) {
    if (runningAlerts.empty() && qt::onX11()) qApp->installNativeEventFilter(&clicks_);
    runningAlerts.push_back(&alert_);
    qt::modalAlertBegan();
  }
  ~ModalScope() {
    runningAlerts.erase(std::remove(runningAlerts.begin(), runningAlerts.end(), &alert_),
                        runningAlerts.end());
    qApp->removeNativeEventFilter(&clicks_);
    qt::modalAlertEnded();
  }

 private:
  RunningAlert& alert_;
  BlockedClickFilter clicks_;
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

  std::vector<QString> shownTitles;
  for (const std::string& title : titles) shownTitles.push_back(buttonText(title));
  // No parent: an application-modal window of its own, never a sheet.
  qt::AlertWindow box(qt::toQString(message_), qt::toQString(informative_), shownTitles);
  RunningAlert running{&box, box.buttons()};

  ModalScope scope(running);
  activateIgnoringOtherApps();
  box.show();
  box.raise();
  box.activateWindow();
  ActivateWhenExposed activator(box);
  if ((qt::onX11() || qt::onWayland()) && box.windowHandle())
    box.windowHandle()->installEventFilter(&activator);

  const testing::ShownAlert shown{message_, informative_, titles};
  QMetaObject::invokeMethod(
      &box,
      [&shown] {
        if (auto hook = alertShownHook) hook(shown);
      },
      Qt::QueuedConnection);
  box.exec();
  if (box.windowHandle()) box.windowHandle()->removeEventFilter(&activator);
  return firstButtonReturn + int(box.answer());
}

namespace qt {

bool bringRunningAlertForward() {
  if (runningAlerts.empty()) return false;
  runningAlerts.back()->box->bringForward();
  return true;
}

}  // namespace qt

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
