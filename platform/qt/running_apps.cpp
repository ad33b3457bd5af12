// The running-application registry over X11 and EWMH, and the X11 requests the rest
// of the Qt implementation needs. The one file that includes Xlib (its macros clash
// with Qt's names), each call on a short-lived connection of its own.
#include "platform/running_apps.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>

#include "platform/qt/internal.h"

// Last: Xlib defines None, Bool, Status, ... as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace platform {

namespace {

constexpr std::string_view kTerminalBundle = "com.apple.Terminal";
constexpr std::string_view kITermBundle = "com.googlecode.iterm2";

// "com.apple.Terminal" stands for the terminal emulator Tarnwick runs in: these are the
// terminal emulators known by window class (WM_CLASS name or class, lower case).
constexpr std::string_view kTerminalClasses[] = {
    "xterm",
    "uxterm",
    "urxvt",
    "rxvt",
    "rxvt-unicode",
    "gnome-terminal-server",
    "gnome-terminal",
    "konsole",
    "xfce4-terminal",
    "alacritty",
    "kitty",
    "foot",
    "footclient",
    "st",
    "st-256color",
    "terminator",
    "tilix",
    "com.gexperts.tilix",
    "lxterminal",
    "qterminal",
    "mate-terminal",
    "wezterm",
    "org.wezfurlong.wezterm",
    "terminology",
    "sakura",
    "guake",
    "tilda",
    "yakuake",
    "kgx",
    "org.gnome.console",
    "ptyxis",
    "org.gnome.ptyxis",
    "termite",
    "eterm",
    "aterm",
    "roxterm",
    "cool-retro-term",
    "deepin-terminal",
    "io.elementary.terminal",
    "contour",
    "rio",
    "ghostty",
    "com.mitchellh.ghostty",
};
constexpr std::string_view kITermClasses[] = {"iterm2"};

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

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

struct ClientWindow {
  Window id;
  pid_t pid;
  std::string name;   // WM_CLASS instance name
  std::string klass;  // WM_CLASS class
};

std::vector<ClientWindow> clientWindows(const XConnection& x) {
  std::vector<ClientWindow> windows;
  const Atom pidAtom = x.atom("_NET_WM_PID");
  for (unsigned long id : longsProperty(x, x.root(), x.atom("_NET_CLIENT_LIST"), XA_WINDOW)) {
    ClientWindow window{Window(id), 0, {}, {}};
    const auto pid = longsProperty(x, window.id, pidAtom, XA_CARDINAL);
    if (!pid.empty()) window.pid = pid_t(pid.front());
    XClassHint hint{nullptr, nullptr};
    if (XGetClassHint(x.display(), window.id, &hint)) {
      if (hint.res_name) window.name = hint.res_name;
      if (hint.res_class) window.klass = hint.res_class;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    windows.push_back(std::move(window));
  }
  return windows;
}

template <std::size_t N>
bool hasClass(const ClientWindow& window, const std::string_view (&classes)[N]) {
  const std::string name = lower(window.name), klass = lower(window.klass);
  return std::any_of(std::begin(classes), std::end(classes),
                     [&](std::string_view c) { return name == c || klass == c; });
}

std::optional<pid_t> parentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  char state = 0;
  long ppid = 0;
  if (!(rest >> state >> ppid)) return std::nullopt;
  return pid_t(ppid);
}

// near, its parent, its parent's parent, ..., each with its distance from near.
std::map<pid_t, int> ancestry(pid_t near) {
  std::map<pid_t, int> chain;
  pid_t pid = near;
  for (int depth = 0; pid > 1 && depth < 256 && !chain.count(pid); ++depth) {
    chain[pid] = depth;
    const auto parent = parentOf(pid);
    if (!parent) break;
    pid = *parent;
  }
  return chain;
}

// The client's windows grouped by owning program, in the order the client list first
// names each program.
std::vector<RunningApplication> groupByProgram(const std::vector<ClientWindow>& windows) {
  struct Group {
    pid_t pid;
    std::string name;
    std::vector<unsigned long> windows;
  };
  std::vector<Group> groups;
  std::map<std::string, std::size_t> index;
  for (const ClientWindow& window : windows) {
    const std::string key =
        window.pid > 0 ? "pid:" + std::to_string(window.pid) : "class:" + window.klass;
    auto found = index.find(key);
    if (found == index.end()) {
      found = index.emplace(key, groups.size()).first;
      groups.push_back({window.pid, window.klass.empty() ? window.name : window.klass, {}});
    }
    groups[found->second].windows.push_back(window.id);
  }
  std::vector<RunningApplication> apps;
  for (Group& group : groups)
    apps.emplace_back(group.pid, std::move(group.name), std::move(group.windows));
  return apps;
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

}  // namespace

bool RunningApplication::activate(bool allWindows) const {
  XConnection x;
  if (!x.display() || windows_.empty()) return false;
  // Bottom to top as stacked now, so the program's frontmost window ends up in front.
  std::vector<unsigned long> order;
  for (unsigned long id :
       longsProperty(x, x.root(), x.atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW))
    if (std::find(windows_.begin(), windows_.end(), id) != windows_.end()) order.push_back(id);
  for (unsigned long id : windows_)
    if (std::find(order.begin(), order.end(), id) == order.end()) order.insert(order.begin(), id);
  if (!allWindows) order.erase(order.begin(), order.end() - 1);
  return sendActivation(x, order);
}

std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(const std::string& bundleId,
                                                                        pid_t near) {
  const bool terminal = bundleId == kTerminalBundle;
  if (!terminal && bundleId != kITermBundle) return {};
  XConnection x;
  if (!x.display()) return {};

  std::vector<ClientWindow> matching;
  for (ClientWindow& window : clientWindows(x))
    if (terminal ? hasClass(window, kTerminalClasses) : hasClass(window, kITermClasses))
      matching.push_back(std::move(window));
  std::vector<RunningApplication> apps = groupByProgram(matching);

  // The terminal Tarnwick runs in comes first; of nested ones, the nearest.
  const std::map<pid_t, int> chain = ancestry(near);
  auto distance = [&chain](const RunningApplication& app) {
    const auto found = chain.find(app.pid());
    return found == chain.end() ? INT_MAX : found->second;
  };
  std::stable_sort(apps.begin(), apps.end(),
                   [&](const RunningApplication& a, const RunningApplication& b) {
                     return distance(a) < distance(b);
                   });
  return apps;
}

namespace qt {

bool x11DisplayReachable() {
  XConnection x;
  return x.display() != nullptr;
}

bool xembedTrayPresent() {
  XConnection x;
  if (!x.display()) return false;
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x.display()));
  return XGetSelectionOwner(x.display(), x.atom(selection.c_str())) != 0;
}

bool requestActivation(const std::vector<unsigned long>& windows) {
  XConnection x;
  return sendActivation(x, windows);
}

}  // namespace qt

}  // namespace platform
