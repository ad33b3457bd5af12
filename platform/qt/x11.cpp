// Everything of the Qt implementation that speaks X11 itself: EWMH as one of the
// registry's mechanisms, activation requests, the display and tray probes, and what is
// heard on Qt's own connection (see x11_p.h).
#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <QObject>
#include <QScreen>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/qt/application_p.h"
#include "platform/qt/terminal_windows_p.h"
#include "platform/qt/x11_p.h"

// Last: Xlib defines None, Bool, Status, ... as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/xcb.h>

namespace vostrel::platform::qt {

namespace {

// Source indication 2: the request comes from a pager, which window managers honour
// where they refuse an application's own (focus-stealing prevention).
constexpr long kSourcePager = 2;

int ignoreXError(Display*, XErrorEvent*) { return 0; }

// A connection for one task: X errors are dropped while it lives, and closing it
// waits for the server, so requests sent on it are not lost.
class XConnection {
 public:
  XConnection() : previous_(XSetErrorHandler(ignoreXError)) {
    const char* name = std::getenv("DISPLAY");
    if (name && *name) display_ = XOpenDisplay(nullptr);
  }
  ~XConnection() {
    if (display_) {
      XSync(display_, False);
      XCloseDisplay(display_);
    }
    XSetErrorHandler(previous_);
  }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  Display* display() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }
  Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

 private:
  XErrorHandler previous_;
  Display* display_ = nullptr;
};

std::vector<unsigned long> longsProperty(const XConnection& x, Window window, Atom property,
                                         Atom type) {
  std::vector<unsigned long> values;
  Atom actualType = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(x.display(), window, property, 0, LONG_MAX / 4, False, type, &actualType,
                         &format, &count, &after, &data) == Success &&
      data) {
    // Format 32 comes as an array of long, whatever the width of long.
    if (actualType == type && format == 32) {
      const auto* longs = reinterpret_cast<const unsigned long*>(data);
      values.assign(longs, longs + count);
    }
    XFree(data);
  }
  return values;
}

// The window manager's client list, each window with its process and WM_CLASS.
std::vector<TerminalWindow> clientWindows(const XConnection& x) {
  std::vector<TerminalWindow> windows;
  const Atom pidAtom = x.atom("_NET_WM_PID");
  for (unsigned long id : longsProperty(x, x.root(), x.atom("_NET_CLIENT_LIST"), XA_WINDOW)) {
    TerminalWindow window;
    window.mechanism = Mechanism::ewmh;
    window.handle = window.x11Window = id;
    const auto pid = longsProperty(x, Window(id), pidAtom, XA_CARDINAL);
    if (!pid.empty() && pid.front() <= INT_MAX) window.pid = pid_t(pid.front());
    XClassHint hint{nullptr, nullptr};
    if (XGetClassHint(x.display(), Window(id), &hint)) {
      if (hint.res_name) window.instance = hint.res_name;
      if (hint.res_class) window.klass = hint.res_class;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    windows.push_back(std::move(window));
  }
  return windows;
}

bool sendActivation(const XConnection& x, const std::vector<unsigned long>& windows) {
  if (!x.display() || windows.empty()) return false;
  const Atom activeWindow = x.atom("_NET_ACTIVE_WINDOW");
  for (unsigned long window : windows) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.send_event = True;
    event.xclient.display = x.display();
    event.xclient.window = Window(window);
    event.xclient.message_type = activeWindow;
    event.xclient.format = 32;
    event.xclient.data.l[0] = kSourcePager;
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = 0;
    XSendEvent(x.display(), x.root(), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
  }
  // The connection is about to close: a round trip makes sure the server has them.
  XSync(x.display(), False);
  return true;
}

class EwmhBackend : public WindowBackend {
 public:
  std::optional<std::vector<TerminalWindow>> windows() override {
    XConnection x;
    if (!x.display()) return std::nullopt;
    return clientWindows(x);
  }

  bool focus(pid_t, const std::vector<std::uint64_t>& windows, bool allWindows) override {
    XConnection x;
    if (!x.display() || windows.empty()) return false;
    // Bottom to top as stacked now, so the program's frontmost window ends up in front.
    std::vector<unsigned long> order;
    for (unsigned long id :
         longsProperty(x, x.root(), x.atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW))
      if (std::find(windows.begin(), windows.end(), id) != windows.end()) order.push_back(id);
    for (std::uint64_t id : windows)
      if (std::find(order.begin(), order.end(), id) == order.end())
        order.insert(order.begin(), (unsigned long)id);
    if (!allWindows) order.erase(order.begin(), order.end() - 1);
    return sendActivation(x, order);
  }
};

// Qt's own X connection, where Qt runs on X11.
QNativeInterface::QX11Application* qtX11() {
  if (!onX11() || !qGuiApp) return nullptr;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 && x11->connection() ? x11 : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t* connection, const QByteArray& name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData()), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  free(reply);
  return atom;
}

// The tray's selection on Qt's screen: _NET_SYSTEM_TRAY_S0 for screen 0.
xcb_atom_t traySelection(QNativeInterface::QX11Application& x11) {
  const int screen = x11.display() ? DefaultScreen(x11.display()) : 0;
  return internAtom(x11.connection(), "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen));
}

// A tray that takes its selection says so to every client that listens for structure
// changes on the root window (the XEmbed system tray protocol): a client message of type
// MANAGER naming the selection. Qt listens there already, for its own tray icons.
class TrayAnnouncementFilter : public X11Watch, public QAbstractNativeEventFilter {
 public:
  TrayAnnouncementFilter(QNativeInterface::QX11Application& x11, std::function<void()> appeared)
      : appeared_(std::move(appeared)),
        manager_(internAtom(x11.connection(), "MANAGER")),
        selection_(traySelection(x11)) {
    qGuiApp->installNativeEventFilter(this);
  }
  ~TrayAnnouncementFilter() override {
    if (qGuiApp) qGuiApp->removeNativeEventFilter(this);
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t" || !message) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    if (client->type == manager_ && client->format == 32 && manager_ != XCB_ATOM_NONE &&
        client->data.data32[1] == selection_)
      appeared_();
    return false;
  }

 private:
  std::function<void()> appeared_;
  xcb_atom_t manager_;
  xcb_atom_t selection_;
};

// The major opcode of the X Input extension on Qt's connection, through which Qt's xcb
// platform receives pointer events; 0 where there is none.
std::uint8_t inputExtensionOpcode(xcb_connection_t* connection) {
  static constexpr char kName[] = "XInputExtension";
  xcb_query_extension_reply_t* reply = xcb_query_extension_reply(
      connection, xcb_query_extension(connection, sizeof kName - 1, kName), nullptr);
  const std::uint8_t opcode = reply && reply->present ? reply->major_opcode : 0;
  std::free(reply);
  return opcode;
}

// Presses as Qt's connection receives them, before Qt drops those for a window that a
// modal alert blocks.
class PressFilter : public X11Watch, public QAbstractNativeEventFilter {
 public:
  PressFilter(QNativeInterface::QX11Application& x11, std::function<void(unsigned long)> pressed)
      : pressed_(std::move(pressed)), inputOpcode_(inputExtensionOpcode(x11.connection())) {
    qGuiApp->installNativeEventFilter(this);
  }
  ~PressFilter() override {
    if (qGuiApp) qGuiApp->removeNativeEventFilter(this);
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t" || !message) return false;
    const xcb_window_t window = pressedWindow(static_cast<const xcb_generic_event_t*>(message));
    if (window != XCB_NONE) pressed_(window);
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

  std::function<void(unsigned long)> pressed_;
  std::uint8_t inputOpcode_;
};

}  // namespace

std::unique_ptr<WindowBackend> makeEwmhBackend() { return std::make_unique<EwmhBackend>(); }

bool x11DisplayReachable() {
  XConnection x;
  return x.display() != nullptr;
}

bool xServerIsXWayland() {
  // Xwayland before 23.1 has no such extension, and names its outputs XWAYLAND0, ... in
  // RandR, which Qt's screens are named after.
  for (const QScreen* screen : QGuiApplication::screens())
    if (screen->name().startsWith(QLatin1String("XWAYLAND"))) return true;
  static const bool xwayland = [] {
    QNativeInterface::QX11Application* x11 = qtX11();
    if (!x11) return false;
    static constexpr char kName[] = "XWAYLAND";
    xcb_connection_t* connection = x11->connection();
    xcb_query_extension_reply_t* reply = xcb_query_extension_reply(
        connection, xcb_query_extension(connection, sizeof kName - 1, kName), nullptr);
    const bool present = reply && reply->present;
    std::free(reply);
    return present;
  }();
  return xwayland;
}

bool xembedTrayPresent() {
  QNativeInterface::QX11Application* x11 = qtX11();
  if (!x11) return false;
  xcb_connection_t* connection = x11->connection();
  xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
      connection, xcb_get_selection_owner(connection, traySelection(*x11)), nullptr);
  const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
  free(reply);
  return owned;
}

std::unique_ptr<X11Watch> watchXEmbedTray(std::function<void()> appeared) {
  QNativeInterface::QX11Application* x11 = qtX11();
  if (!x11 || !appeared) return nullptr;
  return std::make_unique<TrayAnnouncementFilter>(*x11, std::move(appeared));
}

std::unique_ptr<X11Watch> watchPresses(std::function<void(unsigned long window)> pressed) {
  QNativeInterface::QX11Application* x11 = qtX11();
  if (!x11 || !pressed) return nullptr;
  return std::make_unique<PressFilter>(*x11, std::move(pressed));
}

bool requestActivation(const std::vector<unsigned long>& windows) {
  XConnection x;
  return sendActivation(x, windows);
}

}  // namespace vostrel::platform::qt
