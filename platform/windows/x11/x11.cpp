// Everything of the Qt implementation that speaks X11 itself: EWMH as one of the
// registry's mechanisms, activation requests, the display and tray probes, and what is
// heard on Qt's own connection (see x11_p.h).
#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <QObject>
#include <QScreen>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/qt/application_p.h"
#include "platform/windows/peer_thread_p.h"
#include "platform/windows/window_backend_p.h"
#include "platform/windows/x11/x11_p.h"

// Last: Xlib defines None, Bool, Status, ... as macros.
#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace vostrel::platform::qt {

namespace {

// Source indication 2: the request comes from a pager, which window managers honour
// where they refuse an application's own (focus-stealing prevention).
constexpr std::uint32_t kSourcePager = 2;

// How long the main thread waits for an X server's answer; one that answers later (a
// stopped server) counts as absent, and its answer, should it come, is dropped.
constexpr std::chrono::milliseconds kAnswerDeadline{2000};
// Bounds on what is read from the server: more windows than any desktop has, and a
// window class far longer than any program's (in 32-bit units, as X counts).
constexpr std::uint32_t kMaxListedWindows = 1u << 16;
constexpr std::uint32_t kMaxClassUnits = 256;

int ignoreXError(Display*, XErrorEvent*) { return 0; }

// An Xlib connection for the trial before Qt starts: X errors are dropped while it lives.
class XConnection {
 public:
  XConnection() : previous_(XSetErrorHandler(ignoreXError)) {
    const char* name = std::getenv("DISPLAY");
    if (name && *name) display_ = XOpenDisplay(nullptr);
  }
  ~XConnection() {
    if (display_) XCloseDisplay(display_);
    XSetErrorHandler(previous_);
  }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  Display* display() const { return display_; }

 private:
  XErrorHandler previous_;
  Display* display_ = nullptr;
};

// A connection of its own for one request, on the X thread (peer_thread_p.h). It speaks
// xcb, which keeps no process-wide state: no error handler to share with Qt's, and a
// broken connection is an error returned, not the end of the process. Closing it after a
// round trip makes sure the server has what was sent.
class XcbConnection {
 public:
  explicit XcbConnection(const std::string& display) {
    if (display.empty()) return;
    int screen = 0;
    connection_ = xcb_connect(display.c_str(), &screen);
    if (xcb_connection_has_error(connection_)) return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; screens.rem && i < screen; ++i) xcb_screen_next(&screens);
    if (screens.rem) root_ = screens.data->root;
  }
  ~XcbConnection() {
    if (connection_) xcb_disconnect(connection_);
  }
  XcbConnection(const XcbConnection&) = delete;
  XcbConnection& operator=(const XcbConnection&) = delete;

  bool usable() const { return connection_ && !xcb_connection_has_error(connection_) && root_; }
  xcb_connection_t* get() const { return connection_; }
  xcb_window_t root() const { return root_; }

  // The atoms, asked for all at once.
  std::vector<xcb_atom_t> atoms(const std::vector<const char*>& names) const {
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (const char* name : names)
      cookies.push_back(xcb_intern_atom(connection_, 0, std::uint16_t(std::strlen(name)), name));
    std::vector<xcb_atom_t> atoms;
    for (xcb_intern_atom_cookie_t cookie : cookies) {
      xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection_, cookie, nullptr);
      atoms.push_back(reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE));
      std::free(reply);
    }
    return atoms;
  }

  xcb_get_property_cookie_t askProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                        std::uint32_t units) const {
    return xcb_get_property(connection_, 0, window, property, type, 0, units);
  }

  // A property's bytes as asked for (xcb counts its length in bytes); empty where it is
  // missing or of another kind (an error for a window that has gone is dropped with the
  // reply).
  std::string property(xcb_get_property_cookie_t cookie, xcb_atom_t type,
                       std::uint8_t format) const {
    xcb_generic_error_t* error = nullptr;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection_, cookie, &error);
    std::free(error);
    std::string bytes;
    if (reply && reply->type == type && reply->format == format)
      bytes.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                   std::size_t(xcb_get_property_value_length(reply)));
    std::free(reply);
    return bytes;
  }

  std::vector<std::uint32_t> windowList(xcb_atom_t list) const {
    const std::string bytes =
        property(askProperty(root_, list, XCB_ATOM_WINDOW, kMaxListedWindows), XCB_ATOM_WINDOW, 32);
    std::vector<std::uint32_t> windows(bytes.size() / 4);
    if (!windows.empty()) std::memcpy(windows.data(), bytes.data(), windows.size() * 4);
    return windows;
  }

  // Waits for the server to have handled everything sent so far.
  void roundTrip() const {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
};

// The window manager's client list, each window with its process and WM_CLASS, all asked
// for at once: one round trip however many windows there are.
std::optional<std::vector<TerminalWindow>> clientWindows(const std::string& display) {
  XcbConnection x(display);
  if (!x.usable()) return std::nullopt;
  const auto atoms = x.atoms({"_NET_CLIENT_LIST", "_NET_WM_PID"});
  const std::vector<std::uint32_t> ids = x.windowList(atoms[0]);
  std::vector<std::pair<xcb_get_property_cookie_t, xcb_get_property_cookie_t>> cookies;
  cookies.reserve(ids.size());
  for (std::uint32_t id : ids)
    cookies.emplace_back(x.askProperty(id, atoms[1], XCB_ATOM_CARDINAL, 1),
                         x.askProperty(id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, kMaxClassUnits));
  std::vector<TerminalWindow> windows;
  windows.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    TerminalWindow window;
    window.mechanism = Mechanism::ewmh;
    window.handle = window.x11Window = ids[i];
    const std::string pid = x.property(cookies[i].first, XCB_ATOM_CARDINAL, 32);
    std::uint32_t value = 0;
    if (pid.size() >= sizeof value) std::memcpy(&value, pid.data(), sizeof value);
    if (value > 0 && value <= std::uint32_t(INT_MAX)) window.pid = pid_t(value);
    // WM_CLASS is the instance and the class, each ended by a NUL.
    const std::string hint = x.property(cookies[i].second, XCB_ATOM_STRING, 8);
    const std::size_t end = hint.find('\0');
    window.instance = hint.substr(0, end);
    if (end != std::string::npos)
      window.klass = hint.substr(end + 1, hint.find('\0', end + 1) - end - 1);
    windows.push_back(std::move(window));
  }
  if (!x.usable()) return std::nullopt;
  return windows;
}

// Asks the window manager to activate windows, the last one on top. With stacked, in the
// order they are stacked now, bottom to top, so the program's frontmost ends in front;
// with allWindows false only that one.
bool sendActivation(const std::string& display, const std::vector<std::uint32_t>& windows,
                    bool stacked, bool allWindows) {
  XcbConnection x(display);
  if (!x.usable() || windows.empty()) return false;
  const auto atoms = x.atoms({"_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST_STACKING"});
  std::vector<std::uint32_t> order;
  if (stacked) {
    for (std::uint32_t id : x.windowList(atoms[1]))
      if (std::find(windows.begin(), windows.end(), id) != windows.end()) order.push_back(id);
    for (std::uint32_t id : windows)
      if (std::find(order.begin(), order.end(), id) == order.end()) order.insert(order.begin(), id);
  } else {
    order = windows;
  }
  if (!allWindows) order.erase(order.begin(), order.end() - 1);
  for (std::uint32_t window : order) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atoms[0];
    event.data.data32[0] = kSourcePager;
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(x.get(), 0, x.root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
  }
  x.roundTrip();
  return x.usable();
}

std::string displayName() {
  const char* name = std::getenv("DISPLAY");
  return name ? name : "";
}

std::vector<std::uint32_t> x11Ids(const std::vector<std::uint64_t>& windows) {
  std::vector<std::uint32_t> ids;
  for (std::uint64_t id : windows)
    if (id && id <= UINT32_MAX) ids.push_back(std::uint32_t(id));
  return ids;
}

class EwmhBackend : public WindowBackend {
 public:
  void windows(std::function<void(Windows)> done) override {
    listing_.reset();
    listing_ = std::make_unique<PeerRequest<std::vector<TerminalWindow>>>(
        x11Thread(),
        [display = displayName()](const Cancellation&) { return clientWindows(display); },
        patience(kAnswerDeadline), std::move(done));
  }

  void focus(pid_t, const std::vector<std::uint64_t>& windows, bool allWindows,
             std::function<void(bool)> done) override {
    focusing_.reset();
    focusing_ = std::make_unique<PeerRequest<bool>>(
        x11Thread(),
        [display = displayName(), ids = x11Ids(windows),
         allWindows](const Cancellation&) -> std::optional<bool> {
          return sendActivation(display, ids, /*stacked=*/true, allWindows);
        },
        patience(kAnswerDeadline),
        [done = std::move(done)](std::optional<bool> sent) {
          if (done) done(sent.value_or(false));
        });
  }

 private:
  std::unique_ptr<PeerCall> listing_;
  std::unique_ptr<PeerCall> focusing_;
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

void requestActivation(const std::vector<unsigned long>& windows) {
  // The newest request is the one that counts: an older one still waiting is dropped.
  // Never destroyed: it may outlive the application object.
  static std::unique_ptr<PeerCall>& latest = *new std::unique_ptr<PeerCall>;
  latest.reset();
  std::vector<std::uint64_t> ids(windows.begin(), windows.end());
  if (ids.empty()) return;
  latest = std::make_unique<PeerRequest<bool>>(
      x11Thread(),
      [display = displayName(), ids = x11Ids(ids)](const Cancellation&) -> std::optional<bool> {
        return sendActivation(display, ids, /*stacked=*/false, /*allWindows=*/true);
      },
      patience(kAnswerDeadline), [](std::optional<bool>) {});
}

std::unique_ptr<PeerCall> focusOwnWindowThroughEwmh(std::uint64_t x11Window,
                                                    std::function<void(OwnWindowFocus)> done) {
  if (!x11Window)
    return std::make_unique<ReadyAnswer<OwnWindowFocus>>(OwnWindowFocus::absent, std::move(done));
  requestActivation({static_cast<unsigned long>(x11Window)});
  return std::make_unique<ReadyAnswer<OwnWindowFocus>>(OwnWindowFocus::focused, std::move(done));
}

}  // namespace vostrel::platform::qt
