/*
 * Runs a test desktop on an X server of its own and learns its state by parsing the text that X
 * command-line tools print. The constructor brings up the server, the bus, the window manager when
 * asked for, then the panel, and a failed step leaves the later ones unstarted. Queries go through
 * x(), which hands the tools the DISPLAY that startX() stored. Ids come as hex from xprop and
 * xwininfo but as decimal from xdotool, so the parsing base depends on the tool. XEmbedTray runs
 * trayer in such a session and finds docked windows in its window tree.
 */
#include "tests/session/x11_session.h"

#include <unistd.h>

#include <sstream>

namespace desktop {
namespace {

// The value of an xprop line such as `_NET_WM_PID = 1234` or `WM_NAME = "title"`.
std::string propertyValue(const std::optional<std::string>& line) {
  if (!line) return {};
  // The first " = " splits name from value, so a title that itself holds " = " stays whole. A
  // property that is not set prints no such separator and gives an empty value.
  const auto equals = line->find(" = ");
  if (equals == std::string::npos) return {};
  std::string value = line->substr(equals + 3);
  while (!value.empty() && value.back() == '\n') value.pop_back();
  // Only the outermost quotes go: "title" becomes title, while a pair keeps its inner ones, which
  // window() relies on for WM_CLASS.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

bool X11Session::available(std::string* missing) {
  const std::string lacking = missingForX11();
  // Written on success too, as an empty string.
  if (missing) *missing = lacking;
  return lacking.empty();
}

X11Session::X11Session(SessionOptions options) : Session(options) {
  if (!startX() || !startBus()) return;
  if (options_.windowManager && !startWindowManager()) return;
  startPanelAndAccessibility();
}

bool X11Session::startX() {
  xserver_ = std::make_unique<support::XServer>(dir() / "xvfb.log");
  if (xserver_->display().empty()) {
    return fail("Xvfb did not report a display: " + readFile(dir() / "xvfb.log"));
  }
  // Set before anything calls environment(), which passes it on to the window manager and the
  // tools.
  display_ = xserver_->display();
  return true;
}

bool X11Session::startWindowManager() {
  windowManager_ = start({"openbox", "--sm-disable"}, "openbox.log", environment());
  // The manager is ready once it has announced itself on the root window.
  bool ready = eventually([&] {
    auto out = x({"xprop", "-root", "-notype", "_NET_SUPPORTING_WM_CHECK"});
    return out && out->find("window id") != std::string::npos;
  });
  if (!ready) return fail("openbox did not start: " + readFile(dir() / "openbox.log"));
  return true;
}

Environment X11Session::environment() const {
  Environment env = Session::environment();
  env["DISPLAY"] = display_;
  return env;
}

std::optional<std::string> X11Session::x(const std::vector<std::string>& argv) const {
  return support::runTool(argv, environment());
}

unsigned long X11Session::activeWindow() const {
  auto out = x({"xprop", "-root", "-notype", "_NET_ACTIVE_WINDOW"});
  if (!out) return 0;
  // From "window id # 0x1a00003" the text after the hash is parsed in base 16, which skips the
  // space, accepts the 0x and gives 27262979. An answer without a hash means no id.
  auto hash = out->find('#');
  if (hash == std::string::npos) return 0;
  return std::stoul(out->substr(hash + 1), nullptr, 16);
}

std::vector<unsigned long> X11Session::windowsOf(pid_t pid) const {
  std::vector<unsigned long> windows;
  // xdotool answers with a failure status when nothing matches.
  auto out = x({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
  if (!out) return windows;
  std::istringstream lines(*out);
  unsigned long window;
  while (lines >> window) windows.push_back(window);
  return windows;
}

unsigned long X11Session::windowTitled(const std::string& title) const {
  unsigned long id = 0;
  eventually([&] {
    // The name is matched as a pattern, and the anchors keep longer titles that merely contain
    // this one from matching. If several windows match, stoul takes the first line's id.
    auto out = x({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
    if (out && !out->empty()) id = std::stoul(*out);
    return id != 0;
  });
  return id;
}

bool X11Session::activate(unsigned long window) const {
  // A failed xdotool ends this at once; otherwise the root property is polled until it names the
  // window.
  return x({"xdotool", "windowactivate", "--sync", std::to_string(window)}) &&
         eventually([&] { return activeWindow() == window; });
}

// Handles are decimal, as window() writes them, so base 10 reads them back.
unsigned long X11Session::id(const Window& window) { return std::stoul(window.handle); }

Window X11Session::window(unsigned long id) const {
  const std::string handle = std::to_string(id);
  Window window{handle, 0, {}, {}};
  const std::string pid = propertyValue(x({"xprop", "-id", handle, "-notype", "_NET_WM_PID"}));
  // A window without a numeric pid keeps pid 0.
  if (!pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos) {
    window.pid = static_cast<pid_t>(std::stol(pid));
  }
  window.title = propertyValue(x({"xprop", "-id", handle, "-notype", "_NET_WM_NAME"}));
  // WM_CLASS = "instance", "Class": the class is the application's name.
  const std::string klass = propertyValue(x({"xprop", "-id", handle, "-notype", "WM_CLASS"}));
  // With its outer quotes gone the value reads instance", "Class; skipping the four characters of
  // the separator leaves Class.
  const auto comma = klass.rfind("\", \"");
  window.appId = comma == std::string::npos ? klass : klass.substr(comma + 4);
  return window;
}

std::optional<Window> X11Session::focusedWindow() const {
  const unsigned long active = activeWindow();
  if (active == 0) return std::nullopt;
  return window(active);
}

std::vector<Window> X11Session::windowsOfProcess(pid_t pid) const {
  std::vector<Window> windows;
  for (unsigned long each : windowsOf(pid)) windows.push_back(window(each));
  return windows;
}

bool X11Session::pressKeys(const std::vector<std::string>& keys) {
  std::vector<std::string> argv = {"xdotool", "key", "--clearmodifiers"};
  argv.insert(argv.end(), keys.begin(), keys.end());
  return x(argv).has_value();
}

// The session is held by reference and must outlive the tray.
XEmbedTray::XEmbedTray(X11Session& session, bool reservesRows) : session_(session) {
  std::vector<std::string> argv = {"trayer",       "--edge",    "top",    "--align", "right",
                                   "--widthtype", "request", "--height", "24"};
  if (reservesRows) argv.insert(argv.end(), {"--SetDockType", "true", "--SetPartialStrut", "true"});
  tray_ = session.start(argv, "trayer.log", session.environment());
}

bool XEmbedTray::available() { return access("/usr/bin/trayer", X_OK) == 0; }

std::string XEmbedTray::panel() {
  // Only a found id is kept, so a call after a timeout searches again.
  if (!panel_.empty()) return panel_;
  eventually([&] {
    auto tree = session_.x({"xwininfo", "-root", "-tree"});
    const auto ids =
        tree ? windowIds(*tree, R"("panel": ("panel" "trayer"))") : std::vector<std::string>();
    if (!ids.empty()) panel_ = ids.front();
    return !panel_.empty();
  });
  return panel_;
}

unsigned long XEmbedTray::dockedOf(pid_t pid) {
  const std::string inside = panel();
  if (inside.empty()) return 0;
  auto tree = session_.x({"xwininfo", "-tree", "-id", inside});
  if (!tree) return 0;
  // The listing's hex ids are tried in order, and the first whose _NET_WM_PID equals pid wins.
  for (const std::string& id : windowIds(*tree)) {
    const auto owner = propertyValue(session_.x({"xprop", "-id", id, "-notype", "_NET_WM_PID"}));
    if (owner == std::to_string(pid)) return std::stoul(id, nullptr, 16);
  }
  return 0;
}

std::vector<std::string> windowIds(const std::string& tree, const std::string& marker) {
  std::vector<std::string> ids;
  std::istringstream lines(tree);
  for (std::string line; std::getline(lines, line);) {
    if (!marker.empty() && line.find(marker) == std::string::npos) continue;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      // The 0x must open the word and only lowercase hex digits may follow, so a geometry such as
      // 1280x24+0+0 is passed over.
      if (word.size() > 2 && word.rfind("0x", 0) == 0 &&
          word.find_first_not_of("0123456789abcdef", 2) == std::string::npos) {
        ids.push_back(word);
      }
    }
  }
  return ids;
}

}  // namespace desktop
