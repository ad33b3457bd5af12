/*
 * Runs a private desktop on a headless sway, KWin or GNOME Shell, with a tray panel if asked for,
 * and lets tests find, click, focus and photograph what it shows. The constructor brings up
 * folders, session bus, compositor, input helper and panel in that order, since later steps use
 * what earlier ones set up; a step that fails ends the start. Queries then go through the
 * compositor's own tool, scripts or bus calls and come back in common types such as WaylandWindow
 * and PanelMenu. Desktops answer late, so many methods repeat a query through eventually until it
 * holds.
 */
#include "tests/session/wayland_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

#include "tests/session/accessibility.h"
#include "tests/session/screen_reading.h"
#include "tests/session/tray_names.h"
#include "tests/session/wayland_session_p.h"
#include "tests/support/programs.h"

namespace desktop {

using namespace wayland;

namespace {

// waybar's bar: across the top of the output, the tray alone in it.
constexpr int kWaybarHeight = 28;
// The height here must equal kWaybarHeight: itemFrame cuts the bar out of a screenshot with that
// constant.
constexpr const char* kWaybarConfig =
    R"({ "layer": "top", "position": "top", "height": 28, "modules-right": ["tray"],)"
    R"( "tray": { "icon-size": 22, "spacing": 6 } })"
    "\n";

// Name of the first entry that fits, or empty if none does or the folder cannot be opened;
// startSway polls with it until the sockets appear.
std::string firstMatching(const std::filesystem::path& dir, const std::string& prefix,
                          const std::string& suffix = {}) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    // The size test keeps prefix and suffix from sharing characters and the compare from starting
    // before the name. Lock files are passed over because wayland-1.lock lies beside the socket
    // wayland-1.
    if (name.rfind(prefix, 0) == 0 && name.size() >= prefix.size() + suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        name.find(".lock") == std::string::npos) {
      return name;
    }
  }
  return {};
}

// Looks a name up in the output of env. The match is tied to the start of the line, so DISPLAY
// does not find WAYLAND_DISPLAY=wayland-1, and a value keeps any = of its own.
std::optional<std::string> variable(const std::string& environ, const std::string& name) {
  std::istringstream lines(environ);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
  }
  return std::nullopt;
}

// Walks the tree depth first and collects its windows. floating is passed down, so a window inside
// a floating container counts as floating as well.
void walkSway(const QJsonObject& node, bool floating, std::vector<WaylandWindow>& out) {
  const QString type = node.value("type").toString();
  // Containers that only split the space are of type con too, but they have no pid or X window;
  // their children are still visited below.
  const bool window = node.value("pid").toInt() > 0 || node.value("window").toInt() > 0;
  if ((type == "con" || type == "floating_con") && window) {
    WaylandWindow w;
    w.handle = std::to_string(node.value("id").toInteger());
    w.pid = static_cast<pid_t>(node.value("pid").toInt());
    w.focused = node.value("focused").toBool();
    w.floating = floating;
    w.xwayland = node.value("shell").toString() == "xwayland";
    // An XWayland window has no app_id string; its X11 class takes that place.
    w.appId =
        node.value("app_id").isString()
            ? node.value("app_id").toString().toStdString()
            : node.value("window_properties").toObject().value("class").toString().toStdString();
    w.title = node.value("name").toString().toStdString();
    out.push_back(std::move(w));
  }
  for (const auto& child : node.value("nodes").toArray()) walkSway(child.toObject(), floating, out);
  for (const auto& child : node.value("floating_nodes").toArray()) {
    walkSway(child.toObject(), true, out);
  }
}

}  // namespace

const char* nameOf(Compositor compositor) {
  switch (compositor) {
    case Compositor::sway:
      return "sway";
    case Compositor::kwin:
      return "kwin";
    case Compositor::gnome:
      return "gnome-shell";
  }
  return "?";
}

const char* nameOf(Panel panel) {
  switch (panel) {
    case Panel::waybar:
      return "waybar";
    case Panel::plasma:
      return "plasmashell";
    case Panel::gnomeShell:
      return "GNOME Shell's AppIndicator extension";
  }
  return "?";
}

// One line for the frame, then one per row, such as "Quit" at 40,90. A separator prints as ----,
// and an empty label as empty quotes.
std::string describe(const PanelMenu& menu) {
  std::ostringstream text;
  text << "menu at " << menu.frame.x() << "," << menu.frame.y() << " " << menu.frame.width()
       << "x" << menu.frame.height() << (menu.labelled ? "" : ", read from a screenshot") << ":\n";
  for (const auto& row : menu.rows) {
    text << "  " << (row.separator ? std::string("----") : "\"" + row.label.toStdString() + "\"")
         << (row.enabled ? "" : " disabled") << " at " << row.centre.x() << "," << row.centre.y()
         << "\n";
  }
  return text.str();
}

// Maps X key names to the evdev codes that KWin's input takes; 0 means unknown, and pressKey then
// fails instead of sending it.
int wayland::evdevCode(const std::string& key) {
  static const std::map<std::string, int> codes = {
      {"Escape", 1}, {"Tab", 15}, {"Return", 28}, {"space", 57}, {"Up", 103}, {"Down", 108}};
  const auto found = codes.find(key);
  return found == codes.end() ? 0 : found->second;
}

// Only looks for programs and files and starts nothing. missing, which may be null, gets the first
// one not found, so a caller can name it.
bool WaylandSession::available(Compositor compositor, Panel panel, std::string* missing) {
  std::vector<std::string> programs = {"dbus-daemon", "Xwayland", "xterm", "xdotool"};
  std::vector<std::filesystem::path> files;
  switch (compositor) {
    case Compositor::sway:
      programs.insert(programs.end(), {"sway", "swaymsg", "foot", "wtype", "grim"});
      break;
    case Compositor::kwin:
      programs.push_back("kwin_wayland");
      break;
    case Compositor::gnome:
      programs.insert(programs.end(), {"gnome-shell", "gnome-terminal", "gdbus"});
      files = {kGnomeTerminalServer, kAppIndicatorExtension};
      break;
  }
  // GNOME Shell draws its tray through the extension checked above, so panel does not count there.
  if (compositor != Compositor::gnome && panel == Panel::waybar) programs.push_back("waybar");
  if (compositor == Compositor::kwin && panel == Panel::plasma) {
    programs.insert(programs.end(), {"plasmashell", "kded5"});
    files.push_back(kActivityManager);
  }
  if (geteuid() == 0) programs.push_back("setpriv");
  for (const auto& program : programs) {
    if (!support::installed(program)) {
      if (missing) *missing = program;
      return false;
    }
  }
  for (const auto& file : files) {
    if (!std::filesystem::exists(file)) {
      if (missing) *missing = file.string();
      return false;
    }
  }
  return true;
}

// Gives a copy of file that the session's user can run even when the original lies in a private
// folder. Copies are made once per process, and the static folder keeps the returned paths valid
// until it exits.
std::filesystem::path WaylandSession::reachable(const std::filesystem::path& file) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::filesystem::path> copies;
  static TempDir bin("wayland-bin");
  std::lock_guard<std::mutex> lock(mutex);
  auto found = copies.find(file);
  if (found != copies.end()) return found->second;
  // A path can be used only if each folder above it can be entered, so the parent is handed over
  // too.
  handOver(bin.path().parent_path());
  handOver(bin.path());
  // A plain copy: a file capability (kwin_wayland's) does not come along.
  auto copy = bin / file.filename().string();
  std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
  chmod(copy.c_str(), 0755);
  copies.emplace(file, copy);
  return copy;
}

// Leaves early when a step fails; the parts not reached stay unstarted, and the destructor has to
// deal with them in that state. GNOME has just its own panel, and asking for that one elsewhere
// gives waybar.
WaylandSession::WaylandSession(WaylandOptions options)
    : Session(SessionOptions{.panel = options.panel}),
      compositorKind_(options.compositor),
      panelKind_(options.compositor == Compositor::gnome ? Panel::gnomeShell
                 : options.panelKind == Panel::gnomeShell ? Panel::waybar
                                                          : options.panelKind) {
  handOver(dir().parent_path());
  handOver(dir());
  for (const char* sub : {"home", "home/.config", "home/.config/sway", "home/.config/waybar",
                          "home/.config/glib-2.0", "home/.config/glib-2.0/settings", "home/.cache",
                          "home/.local", "home/.local/share", "log"}) {
    makeUserDir(dir() / sub);
  }
  // The runtime folder must be closed to other users: programs may refuse one that is not 0700.
  makeUserDir(dir() / "run", 0700);
  writeFile(dir() / "home/.config/waybar/config", kWaybarConfig);
  // The pid is written beside its final name and moved there, so a reader never finds half a
  // number. exec keeps the shell's pid, which makes it waybar's own.
  writeScript(dir() / "waybar.sh",
              "#!/bin/sh\n"
              "# Started by the compositor (sway: an exec line or swaymsg exec).\n"
              "echo $$ >" +
                  (dir() / "log/waybar.pid").string() +
                  ".new\n"
                  "mv " +
                  (dir() / "log/waybar.pid").string() + ".new " +
                  (dir() / "log/waybar.pid").string() +
                  "\n"
                  "exec waybar -c " +
                  (dir() / "home/.config/waybar/config").string() + " >>" +
                  (dir() / "log/waybar.log").string() + " 2>&1\n");
  writeScript(dir() / "probe.sh", "#!/bin/sh\nenv >" + (dir() / "log/probe-env.new").string() +
                                      "\nmv " + (dir() / "log/probe-env.new").string() + " " +
                                      (dir() / "log/probe-env").string() + "\n");
  if (!startBus()) return;
  switch (compositorKind_) {
    case Compositor::sway:
      if (!startSway()) return;
      break;
    case Compositor::kwin:
      if (!(panelKind_ == Panel::plasma ? startPlasma() : startKWin())) return;
      break;
    case Compositor::gnome:
      // Its pointer and keyboard are the shell's own virtual devices.
      if (!startGnome()) return;
      break;
  }
  // Comes after the compositor, whose socket name in waylandDisplay_ the helper needs.
  if (compositorKind_ != Compositor::gnome && !connectInput()) return;
  if (!options_.panel) return;
  if (compositorKind_ == Compositor::sway) {
    // waybar comes from sway's config; ready once it has registered as the host.
    if (!eventually([&] {
          // Cleared on each try; stol throws while the script has not written the file yet, so an
          // early look counts as not ready.
          panelPid_ = 0;
          try {
            panelPid_ = static_cast<pid_t>(std::stol(readFile(dir() / "log/waybar.pid")));
          } catch (...) {
          }
          return panelPid_ > 0 && hostRegistered();
        })) {
      fail("waybar did not register as a host: " + readFile(dir() / "log/waybar.log"));
    }
  } else if (!startPanel()) {
    fail(std::string(nameOf(panelKind_)) + " did not register as a host: " +
         readFile(dir() / (panelKind_ == Panel::plasma   ? "plasmashell.log"
                           : panelKind_ == Panel::waybar ? "log/waybar.log"
                                                         : "gnome-shell.log")));
  }
}

// Goes backwards through the start: the panel goes while the compositor can still be asked, and
// the buses go last because the programs before them use them.
WaylandSession::~WaylandSession() {
  stopPanel();
  input_.stop();
  if (inputSocket_ >= 0) close(inputSocket_);
  monitor_.stop();
  activities_.stop();
  stopCompositor();
  accessibility_.reset();
  systemBus_.reset();
}

void WaylandSession::stopCompositor() {
  input_.stop();
  // Ended as a session ends it, the compositor alone, so that it takes XWayland down and
  // removes the X display's lock files (ended with its group, they stay behind in /tmp).
  compositor_.signal(SIGTERM);
  // Waits up to 10 seconds for the tidy end; stop() is for one that is still there then.
  compositor_.waitExit(10s);
  compositor_.stop();
}

// Starts the helper as the session's user and takes its first line as the verdict: ok, or error
// with the reason.
bool WaylandSession::connectInput() {
  // One socket is the helper's standard input and output: a write to it once the
  // helper has gone fails instead of raising SIGPIPE.
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    return fail("no socket for the session's pointer");
  }
  SpawnOptions options;
  options.argv = {reachable(support::program("wayland-input")).string(),
                  (dir() / "run" / waylandDisplay_).string(),
                  compositorKind_ == Compositor::sway ? "sway" : "kwin", std::to_string(kWidth),
                  std::to_string(kHeight)};
  options.passFds = {{0, ends[1]}, {1, ends[1]}};
  options.stderrPath = dir() / "log/wayland-input.log";
  input_ = spawn(options);
  // With the test's copy closed, a helper that exits leaves an end of file to read, not an endless
  // wait.
  close(ends[1]);
  inputSocket_ = ends[0];
  const auto first = support::readLine(inputSocket_);
  if (first != "ok") {
    return fail("no pointer for the session: " + first.value_or("wayland-input said nothing"));
  }
  return true;
}

// One line out, one line back, so commands cannot overtake each other: "click 1" returns after the
// compositor has seen it. GNOME has no helper, so the socket stays -1 and the answer is false.
bool WaylandSession::input(const std::string& command) const {
  if (inputSocket_ < 0) return false;
  const std::string line = command + "\n";
  if (::send(inputSocket_, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) {
    return false;
  }
  return support::readLine(inputSocket_) == "ok";
}

std::vector<std::string> WaylandSession::asUser(std::vector<std::string> argv) const {
  if (geteuid() != 0) return argv;
  // The test's own working folder (a build tree in a private temporary folder, say) may
  // be out of the session user's reach, and foot refuses to start a shell there: the
  // session's programs start in its home.
  std::vector<std::string> prefix = {"env", "-C", (dir() / "home").string(), "setpriv", "--reuid=" + std::to_string(kNobody),
                                     "--regid=" + std::to_string(kNobody), "--clear-groups",
                                     // a change of user clears the death signal: set again
                                     "--pdeathsig", "KILL"};
  // env and setpriv each replace themselves with the next program, so the pid of the child is that
  // of the program asked for.
  argv.insert(argv.begin(), prefix.begin(), prefix.end());
  return argv;
}

// Grows with the session: the display names, the X authority and sway's socket go in once they are
// learnt, so the compositor itself starts without them and later programs get them.
Environment WaylandSession::environment() const {
  Environment env = Session::environment();
  env["XDG_DATA_DIRS"] = "/usr/local/share:/usr/share";
  env["XDG_RUNTIME_DIR"] = (dir() / "run").string();
  env["XDG_SESSION_TYPE"] = "wayland";
  if (!waylandDisplay_.empty()) env["WAYLAND_DISPLAY"] = waylandDisplay_;
  if (!display_.empty()) env["DISPLAY"] = display_;
  if (!xauthority_.empty()) env["XAUTHORITY"] = xauthority_;
  if (systemBus_) env["DBUS_SYSTEM_BUS_ADDRESS"] = systemBus_->address();
  switch (compositorKind_) {
    case Compositor::sway:
      env["XDG_CURRENT_DESKTOP"] = "sway";
      if (!swaySocket_.empty()) env["SWAYSOCK"] = env["I3SOCK"] = swaySocket_;
      break;
    case Compositor::kwin:
      env["XDG_CURRENT_DESKTOP"] = "KDE";
      env["KDE_FULL_SESSION"] = "true";
      env["KDE_SESSION_VERSION"] = "5";
      break;
    case Compositor::gnome:
      env["XDG_CURRENT_DESKTOP"] = "GNOME";
      env["XDG_SESSION_DESKTOP"] = "gnome";
      // Settings in a file of the session's home: there is no dconf service to start.
      env["GSETTINGS_BACKEND"] = "keyfile";
      break;
  }
  return env;
}

Child WaylandSession::spawn(SpawnOptions options) const {
  Environment env = environment();
  for (const auto& [key, value] : options.env) env[key] = value;
  options.env = env;
  options.argv = asUser(options.argv);
  return Child(options);
}

std::optional<std::string> WaylandSession::run(const std::vector<std::string>& argv,
                                               Deadline deadline) const {
  return support::runTool(asUser(argv), environment(), deadline);
}

// The counter, shared with kwinScriptOnce, makes each name new: two shots may get user-shot-4 and
// user-shot-5.
std::filesystem::path WaylandSession::userDir(const std::string& name) const {
  auto path = dir() / ("user-" + name + "-" + std::to_string(scripts_++));
  makeUserDir(path);
  return path;
}

// Waiting for mere existence is enough because the probe moves its finished file into place.
// Without DISPLAY the start fails; a missing XAUTHORITY is kept as empty and left out of
// environment().
bool WaylandSession::learnDisplay(const std::filesystem::path& envFile) {
  if (!eventually([&] { return std::filesystem::exists(envFile); })) {
    return fail("the compositor never started the probe that tells XWayland's display");
  }
  auto display = variable(readFile(envFile), "DISPLAY");
  if (!display || display->empty()) {
    return fail("the compositor gave its programs no DISPLAY (no XWayland)");
  }
  display_ = *display;
  xauthority_ = variable(readFile(envFile), "XAUTHORITY").value_or("");
  return true;
}

// Writes sway's config, starts it and finds its sockets by pattern, since sway chooses their names
// itself. Then a probe run by sway tells the X display.
bool WaylandSession::startSway() {
  std::ostringstream config;
  config << "output HEADLESS-1 resolution " << kWidth << "x" << kHeight << "\n"
         << "xwayland enable\n"
         // The test's pointer moves only to click: it must not move the focus too.
         << "focus_follows_mouse no\n";
  if (options_.panel) config << "exec " << (dir() / "waybar.sh").string() << "\n";
  writeFile(dir() / "home/.config/sway/config", config.str());
  chmod((dir() / "home/.config/sway/config").c_str(), 0644);

  SpawnOptions options;
  options.argv = {"sway", "-c", (dir() / "home/.config/sway/config").string()};
  // Headless output, software rendering and no input devices: the session needs neither a graphics
  // card nor a seat.
  options.env = {
      {"WLR_BACKENDS", "headless"}, {"WLR_RENDERER", "pixman"}, {"WLR_LIBINPUT_NO_DEVICES", "1"}};
  options.stdoutPath = options.stderrPath = dir() / "sway.log";
  compositor_ = spawn(options);
  std::string socket, display;
  if (!eventually([&] {
        socket = firstMatching(dir() / "run", "sway-ipc.", ".sock");
        display = firstMatching(dir() / "run", "wayland-");
        return (!socket.empty() && !display.empty()) || compositor_.poll();
      }) ||
      compositor_.exited()) {
    return fail("sway did not start: " + readFile(dir() / "sway.log"));
  }
  // Needed before the next call: run() gets SWAYSOCK from environment(), and swaymsg finds sway by
  // it.
  swaySocket_ = (dir() / "run" / socket).string();
  waylandDisplay_ = display;
  // sway gives DISPLAY (its XWayland's) to its own children alone: one tells it.
  if (!eventually([&] {
        // The socket can be there before sway serves it, so the command is repeated until it is
        // taken.
        return run({"swaymsg", "exec", (dir() / "probe.sh").string()}).has_value();
      })) {
    return fail("sway's IPC did not answer: " + readFile(dir() / "sway.log"));
  }
  return learnDisplay(dir() / "log/probe-env");
}

// KWin is told its socket's name, so the start waits for one known file. The monitor must run
// before any kwinScript, which reads its answers from the monitor's output.
bool WaylandSession::startKWin() {
  const auto kwin = reachable("/usr/bin/kwin_wayland");
  SpawnOptions options;
  // KWin gives its XWayland's DISPLAY to the programs it starts itself, once XWayland
  // is up: the probe is one.
  options.argv = {kwin.string(),
                  "--virtual",
                  "--no-lockscreen",
                  "--xwayland",
                  "--socket",
                  "wayland-kwin",
                  "--width",
                  std::to_string(kWidth),
                  "--height",
                  std::to_string(kHeight),
                  (dir() / "probe.sh").string()};
  // The tests' own pointer and keyboard (KWin's fake input) and screenshots.
  options.env = {{"KWIN_WAYLAND_NO_PERMISSION_CHECKS", "1"},
                 {"KWIN_SCREENSHOT_NO_PERMISSION_CHECKS", "1"}};
  options.stdoutPath = options.stderrPath = dir() / "kwin.log";
  compositor_ = spawn(options);
  if (!eventually([&] {
        return std::filesystem::exists(dir() / "run/wayland-kwin") || compositor_.poll();
      }) ||
      compositor_.exited()) {
    return fail("kwin_wayland did not start: " + readFile(dir() / "kwin.log"));
  }
  waylandDisplay_ = "wayland-kwin";
  if (!learnDisplay(dir() / "log/probe-env")) return false;
  // KWin's scripts report through a call that a monitor of the bus overhears.
  SpawnOptions monitor;
  // Runs through Child and not spawn, so it keeps the test's own user.
  monitor.argv = {"dbus-monitor", "--session", "interface='local.Report'"};
  monitor.env = baseEnvironment();
  monitor.env["DBUS_SESSION_BUS_ADDRESS"] = busAddress();
  monitor.stdoutPath = dir() / "log/reports.txt";
  monitor_ = Child(monitor);
  // Output shows that it is listening; a report sent sooner would be missed.
  if (!eventually([&] { return !readFile(dir() / "log/reports.txt").empty(); })) {
    return fail("dbus-monitor did not start");
  }
  return true;
}

// The system bus must exist before KWin, because environment() passes its address to what spawn
// starts after it.
bool WaylandSession::startPlasma() {
  // Plasma's login manager and power code want a system bus: one with nothing on it.
  makeUserDir(dir() / "system");
  systemBus_ = std::make_unique<support::SessionBus>(dir() / "system");
  if (systemBus_->address().empty()) return fail("the stand-in system bus did not start");
  // plasmashell puts its tree on the accessibility bus (its tray's buttons, with where
  // they are); Vostrel, not told to, keeps its own off it.
  accessibility_ = std::make_unique<AccessibilityBus>(QString::fromStdString(busAddress()),
                                                      /*screenReader=*/false);
  if (!accessibility_->registered()) return fail("the accessibility bus could not take its name");
  if (!startKWin()) return false;
  // Without activities plasmashell loads no panel at all.
  SpawnOptions activities;
  activities.argv = {kActivityManager.string()};
  activities.env = {{"QT_QPA_PLATFORM", "wayland"}};
  activities.stdoutPath = activities.stderrPath = dir() / "kactivitymanagerd.log";
  activities_ = spawn(activities);
  if (!eventually([&] {
        auto* names = bus().interface();
        return (names && names->isServiceRegistered(QStringLiteral("org.kde.ActivityManager"))) ||
               activities_.poll();
      }) ||
      activities_.exited()) {
    return fail("kactivitymanagerd did not start: " + readFile(dir() / "kactivitymanagerd.log"));
  }
  return true;
}

// Starts the watcher's daemon and the shell, waits for the tray host, then for the focus to
// settle. If either process ends during the wait for the host, the start fails at once.
bool WaylandSession::startPlasmaPanel() {
  // kded5 owns the watcher; plasmashell is the host, and draws the panel.
  SpawnOptions kded;
  kded.argv = {"kded5"};
  kded.env = {{"QT_QPA_PLATFORM", "wayland"}};
  kded.stdoutPath = kded.stderrPath = dir() / "kded5.log";
  watcherDaemon_ = spawn(kded);
  SpawnOptions shell;
  // Without a respawn the pid stays the one itemFrame looks up, and a crash shows as an exit.
  shell.argv = {"plasmashell", "--no-respawn"};
  // Forces Qt to build the accessible tree with no screen reader about; itemFrame finds the tray
  // button in it.
  shell.env = {{"QT_QPA_PLATFORM", "wayland"}, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}};
  shell.stdoutPath = shell.stderrPath = dir() / "plasmashell.log";
  panel_ = spawn(shell);
  panelPid_ = panel_.pid();
  if (!eventually([&] { return hostRegistered() || panel_.poll() || watcherDaemon_.poll(); }) ||
      panel_.exited() || watcherDaemon_.exited()) {
    return false;
  }
  // Ready once KWin has given its desktop window the focus, as it does once at the
  // start, when nothing else has it: done later, it would take it from a window of a
  // test's.
  return eventually([&] {
    const auto active = kwinScript(R"(
var active = workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient;
report = active && active.desktopWindow ? "desktop" : "other";)");
    return active == "desktop";
  });
}

bool WaylandSession::startWaybar() {
  // An old file would give the pid of a waybar that is gone.
  std::filesystem::remove(dir() / "log/waybar.pid");
  panelPid_ = 0;
  if (compositorKind_ == Compositor::sway) {
    // sway expands '$' in a command line: the script holds the command.
    if (!run({"swaymsg", "exec", (dir() / "waybar.sh").string()})) return false;
  } else {
    SpawnOptions options;
    options.argv = {(dir() / "waybar.sh").string()};
    panel_ = spawn(options);
  }
  return eventually([&] {
    if (panelPid_ <= 0) {
      try {
        panelPid_ = static_cast<pid_t>(std::stol(readFile(dir() / "log/waybar.pid")));
      } catch (...) {
      }
    }
    return panelPid_ > 0 && hostRegistered();
  });
}

// Asks the tray watcher over the bus, for at most 5 seconds. No watcher or no answer gives an
// invalid QVariant, which the callers' conversions turn into false or an empty list.
QVariant WaylandSession::watcherProperty(const char* name) const {
  QDBusMessage call =
      QDBusMessage::createMethodCall("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                     "org.freedesktop.DBus.Properties", "Get");
  call << QStringLiteral("org.kde.StatusNotifierWatcher") << QString::fromLatin1(name);
  QDBusReply<QDBusVariant> reply = bus().call(call, QDBus::Block, 5000);
  return reply.isValid() ? reply.value().variant() : QVariant();
}

bool WaylandSession::hostRegistered() const {
  return watcherProperty("IsStatusNotifierHostRegistered").toBool();
}

// For GNOME the panel is an extension inside the running shell, so it is enabled there, and the
// host is waited for separately.
bool WaylandSession::startPanel() {
  switch (panelKind_) {
    case Panel::waybar:
      return startWaybar();
    case Panel::plasma:
      return startPlasmaPanel();
    case Panel::gnomeShell:
      return shellEval("Main.extensionManager.enableExtension(" + jsString(kAppIndicatorUuid) +
                       ")")
                 .has_value() &&
             eventually([&] { return hostRegistered(); });
  }
  return false;
}

// Takes the tray away and leaves the compositor running, so that startPanel can bring it back.
void WaylandSession::stopPanel() {
  if (panelKind_ == Panel::gnomeShell) {
    // The extension can be switched off only by a live shell; without one there is nothing to
    // stop.
    if (!compositor_.started() || compositor_.exited()) return;
    shellEval("Main.extensionManager.disableExtension(" + jsString(kAppIndicatorUuid) + ")");
    // Waits until the watcher's name has left the bus, or a following start could take the old one
    // for the new.
    eventually([&] {
      auto* names = bus().interface();
      return names && !names->isServiceRegistered(tray::kWatcherService);
    });
    return;
  }
  // A started panel_ is the test's own child; waybar on sway is known by its pid alone.
  if (panel_.started()) {
    panel_.stop();
  } else if (panelPid_ > 0) {
    // sway's child, which sway reaps.
    kill(panelPid_, SIGTERM);
    // Signal 0 only tests whether the process exists; the call fails once sway has reaped it.
    eventually([&] { return kill(panelPid_, 0) != 0; });
  }
  watcherDaemon_.stop();
  panelPid_ = 0;
}

std::vector<QString> WaylandSession::registeredItems() const {
  const QStringList items = watcherProperty("RegisteredStatusNotifierItems").toStringList();
  return {items.begin(), items.end()};
}

std::optional<Watcher::Item> WaylandSession::itemOfProcess(pid_t pid) const {
  auto items = itemsOfProcess(pid);
  if (items.empty()) return std::nullopt;
  return items.back();  // the newest
}

// The list names bus services, not processes, so the bus daemon is asked for the pid behind each
// entry.
std::vector<Watcher::Item> WaylandSession::itemsOfProcess(pid_t pid) const {
  std::vector<Watcher::Item> found;
  for (const QString& entry : registeredItems()) {
    // waybar lists "SERVICE/PATH", KDE's watcher "SERVICE" alone.
    Watcher::Item item;
    // ":1.42/StatusNotifierItem" splits into ":1.42" and "/StatusNotifierItem"; ":1.42@/Item"
    // loses its @ below; an entry without a slash gets the default path.
    const int slash = entry.indexOf('/');
    item.service = slash < 0 ? entry : entry.left(slash);
    // GNOME's extension lists "SERVICE@/PATH".
    if (item.service.endsWith(QLatin1Char('@'))) item.service.chop(1);
    item.path = slash < 0 ? QStringLiteral("/StatusNotifierItem") : entry.mid(slash);
    QDBusMessage call =
        QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "GetConnectionUnixProcessID");
    call << item.service;
    QDBusReply<uint> reply = bus().call(call, QDBus::Block, 5000);
    // An owner that left after the list was read has no pid; its entry is skipped.
    if (!reply.isValid()) continue;
    item.pid = reply.value();
    if (item.pid == static_cast<uint>(pid)) found.push_back(item);
  }
  return found;
}

// An empty optional means the list could not be read, an empty vector that there are no windows;
// describeWindows keeps the two apart.
std::optional<std::vector<WaylandWindow>> WaylandSession::windows() const {
  switch (compositorKind_) {
    case Compositor::sway:
      return swayWindows();
    case Compositor::kwin:
      return kwinWindows();
    case Compositor::gnome:
      return gnomeWindows();
  }
  return std::nullopt;
}

std::optional<std::vector<WaylandWindow>> WaylandSession::swayWindows() const {
  auto tree = run({"swaymsg", "-r", "-t", "get_tree"});
  if (!tree) return std::nullopt;
  const auto document = QJsonDocument::fromJson(QByteArray::fromStdString(*tree));
  if (!document.isObject()) return std::nullopt;
  std::vector<WaylandWindow> out;
  walkSway(document.object(), false, out);
  return out;
}

// Runs body until it gives a usable report, at most 6 times, so body must bear being run twice. A
// report that starts with "error " counts as a failure.
std::optional<std::string> WaylandSession::kwinScript(const std::string& body) const {
  // A script that meets a window as it goes may stop half-way, reporting nothing or
  // its error: it is run anew.
  for (int attempt = 0; attempt < 6; ++attempt) {
    auto report = kwinScriptOnce(body);
    if (report && report->rfind("error ", 0) != 0) return report;
  }
  return std::nullopt;
}

// A KWin script cannot return a value. body sets report, the wrapper sends it as a bus call that
// nobody needs to answer, dbus-monitor writes the call to reports.txt, and the text is picked out
// there by a tag used once.
std::optional<std::string> WaylandSession::kwinScriptOnce(const std::string& body) const {
  const int number = ++scripts_;
  const std::string tag = "report-" + std::to_string(number);
  const auto file = userDir("script") / "script.js";
  // Tag and report travel in one string, tag first, so the search below finds both together. The
  // catch turns an exception into a report that kwinScript can see and retry.
  writeFile(file, "var report = \"\";\ntry {\n" + body +
                      "\n} catch (e) {\n  report = \"error \" + e;\n}\n"
                      "callDBus(\"org.freedesktop.DBus\", \"/WaylandSessionReport\", "
                      "\"local.Report\", \"report\", \"" +
                      tag + "\\n\" + report);\n");
  chmod(file.c_str(), 0644);
  const QString name = QString::fromStdString("wayland-session-" + tag);
  auto call = [&](const QString& path, const QString& iface, const QString& method,
                  const QVariantList& args) {
    QDBusMessage message = QDBusMessage::createMethodCall("org.kde.KWin", path, iface, method);
    message.setArguments(args);
    return bus().call(message, QDBus::Block, 10000);
  };
  const QDBusMessage loaded = call("/Scripting", "org.kde.kwin.Scripting", "loadScript",
                                   {QString::fromStdString(file.string()), name});
  if (loaded.type() != QDBusMessage::ReplyMessage || loaded.arguments().isEmpty()) {
    return std::nullopt;
  }
  const int id = loaded.arguments().first().toInt();
  // KWin 6 puts a script at /Scripting/ScriptN, KWin 5 at /N.
  if (call(QStringLiteral("/Scripting/Script%1").arg(id), "org.kde.kwin.Script", "run", {})
          .type() != QDBusMessage::ReplyMessage) {
    call(QStringLiteral("/%1").arg(id), "org.kde.kwin.Script", "run", {});
  }
  std::optional<std::string> report;
  // dbus-monitor prints a string argument as the word string and the quoted text. The line break
  // after the tag keeps report-1 from matching report-12.
  const std::string marker = "string \"" + tag + "\n";
  eventually(
      [&] {
        const std::string text = readFile(dir() / "log/reports.txt");
        const auto at = text.find(marker);
        if (at == std::string::npos) return false;
        const auto start = at + marker.size();
        const auto end = text.find("\"\n", start);
        if (end == std::string::npos) return false;
        report = text.substr(start, end - start);
        return true;
      },
      3s);
  // Done whether or not a report came, so neither scripts nor folders pile up.
  call("/Scripting", "org.kde.kwin.Scripting", "unloadScript", {name});
  std::filesystem::remove_all(file.parent_path());
  return report;
}

// Asks KWin for its ordinary windows and dialogs, one line each with tabs between the fields;
// panels and the desktop are left out by the script.
std::optional<std::vector<WaylandWindow>> WaylandSession::kwinWindows() const {
  // KWin 5 names them clientList and activeClient, KWin 6 windowList and activeWindow.
  auto report = kwinScript(R"(
var list = workspace.windowList ? workspace.windowList() : workspace.clientList();
var active = workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient;
var lines = [];
for (var i = 0; i < list.length; ++i) {
  var c = list[i];
  if (!c.normalWindow && !c.dialog) continue;
  lines.push([c === active ? 1 : 0, c.keepAbove ? 1 : 0, c.pid, String(c.internalId),
              c.windowId || 0, String(c.resourceClass), c.caption].join("\t"));
}
report = lines.join("\n");)");
  if (!report) return std::nullopt;
  std::vector<WaylandWindow> out;
  std::istringstream lines(*report);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
    if (fields.size() < 7) continue;
    WaylandWindow w;
    w.focused = fields[0] == "1";
    w.keptAbove = fields[1] == "1";
    w.pid = static_cast<pid_t>(std::atoi(fields[2].c_str()));
    w.handle = fields[3];
    // Only X11 windows have a window number; 0 marks a native Wayland one.
    w.x11Window = std::strtoul(fields[4].c_str(), nullptr, 10);
    w.xwayland = w.x11Window != 0;
    w.appId = fields[5];
    w.title = fields[6];
    out.push_back(std::move(w));
  }
  return out;
}

std::vector<WaylandWindow> WaylandSession::windowsOf(pid_t pid) const {
  std::vector<WaylandWindow> mine;
  for (auto& w : windows().value_or(std::vector<WaylandWindow>{})) {
    if (w.pid == pid) mine.push_back(w);
  }
  return mine;
}

std::string WaylandSession::describeWindows() const {
  auto all = windows();
  if (!all) return "(the compositor's windows could not be read)\n";
  std::string text;
  for (const auto& w : *all) {
    text += w.handle + (w.focused ? " focused" : " -") + (w.floating ? " floating" : "") +
            (w.keptAbove ? " above" : "") + (w.xwayland ? " xwayland" : " wayland") + " pid " +
            std::to_string(w.pid) + " " + w.appId + " \"" + w.title + "\"\n";
  }
  return text.empty() ? "(no windows)\n" : text;
}

std::optional<WaylandWindow> WaylandSession::focusedWaylandWindow() const {
  for (auto& w : windows().value_or(std::vector<WaylandWindow>{})) {
    if (w.focused) return w;
  }
  return std::nullopt;
}

// Waits for a window with exactly this title; of several in one list the last is returned.
std::optional<WaylandWindow> WaylandSession::windowTitled(const std::string& title) const {
  std::optional<WaylandWindow> found;
  eventually([&] {
    for (auto& w : windows().value_or(std::vector<WaylandWindow>{})) {
      if (w.title == title) found = w;
    }
    return found.has_value();
  });
  return found;
}

// Asks for the focus and returns when the request is taken, not when the focus has moved;
// focusAndWait checks that.
bool WaylandSession::focus(const WaylandWindow& window) const {
  if (compositorKind_ == Compositor::gnome) return gnomeFocus(window);
  if (compositorKind_ == Compositor::sway) {
    // Container ids are numbers: nothing else goes into the command.
    if (window.handle.find_first_not_of("0123456789") != std::string::npos) return false;
    return run({"swaymsg", "[con_id=" + window.handle + "] focus"}).has_value();
  }
  // An X11 window as a pager asks: a script that KWin runs late (after its report was
  // given up on) would take the focus back from what came after it.
  if (window.x11Window) {
    return run({"xdotool", "windowactivate", std::to_string(window.x11Window)}).has_value();
  }
  // A uuid of KWin's own, "{" hex and dashes "}".
  if (window.handle.find_first_not_of("{}-0123456789abcdefABCDEF") != std::string::npos)
    return false;
  // The handle is pasted into a string literal, which the check above keeps intact. The report is
  // done only if a window with that id was found.
  return kwinScript(R"(
var list = workspace.windowList ? workspace.windowList() : workspace.clientList();
report = "none";
for (var i = 0; i < list.length; ++i) {
  if (String(list[i].internalId) !== ")" +
                    window.handle + R"(") continue;
  if (workspace.activeWindow !== undefined) workspace.activeWindow = list[i];
  else workspace.activeClient = list[i];
  report = "done";
})")
             .value_or("") == "done";
}

// Looks before it asks, so a window that has the focus is left alone, and asks again on each round
// in case another took it.
bool WaylandSession::focusAndWait(const WaylandWindow& window) const {
  return eventually([&] {
    const auto focused = focusedWaylandWindow();
    if (focused && focused->handle == window.handle) return true;
    focus(window);
    return false;
  });
}

std::optional<Window> WaylandSession::focusedWindow() const {
  auto focused = focusedWaylandWindow();
  if (!focused) return std::nullopt;
  return *focused;
}

std::vector<Window> WaylandSession::windowsOfProcess(pid_t pid) const {
  std::vector<Window> mine;
  for (const auto& w : windowsOf(pid)) mine.push_back(w);
  return mine;
}

bool WaylandSession::pressKeys(const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    if (!pressKey(key)) return false;
  }
  return true;
}

bool WaylandSession::pressKey(const std::string& key) const {
  // The compositor records the focus of an XWayland window before the X server gives the
  // window its input focus; a key sent meanwhile goes to the window that had it.
  const auto focused = focusedWaylandWindow();
  if (focused && focused->xwayland && focused->x11Window) {
    // The result is not looked at: after the wait the key is sent in any case.
    eventually([&] {
      const auto held = run({"xdotool", "getwindowfocus"});
      return held && std::strtoul(held->c_str(), nullptr, 10) == focused->x11Window;
    });
  }
  switch (compositorKind_) {
    case Compositor::sway:
      // A client learns of a new virtual keyboard (its keymap) before its keys count.
      return run({"wtype", "-s", "600", "-k", key}).has_value();
    case Compositor::kwin:
      // Return, for one, becomes "key 28"; a name without a code fails before anything is sent.
      return evdevCode(key) != 0 && input("key " + std::to_string(evdevCode(key)));
    case Compositor::gnome:
      return gnomeKey(key);
  }
  return false;
}

// The pointer moves first, as the button acts where it stands; if the move fails no button is
// pressed.
bool WaylandSession::click(QPoint at, int button) const {
  if (compositorKind_ == Compositor::gnome) return gnomeClick(at, button);
  return input("move " + std::to_string(at.x()) + " " + std::to_string(at.y())) &&
         input("click " + std::to_string(button));
}

std::optional<QImage> WaylandSession::screenshot() const {
  // A compositor busy with a new window may fail one; it is taken again.
  std::optional<QImage> shot;
  eventually(
      [&] {
        shot = screenshotOnce();
        return shot.has_value();
      },
      10s);
  return shot;
}

std::optional<QImage> WaylandSession::screenshotOnce() const {
  switch (compositorKind_) {
    case Compositor::sway: {
      // grim runs as the session's user, so it needs a folder that user can write to.
      const auto folder = userDir("shot");
      if (!run({"grim", (folder / "shot.png").string()})) return std::nullopt;
      QImage image((folder / "shot.png").c_str());
      std::filesystem::remove_all(folder);
      if (image.isNull()) return std::nullopt;
      return image.convertToFormat(QImage::Format_RGB32);
    }
    case Compositor::kwin:
      return kwinScreenshot();
    case Compositor::gnome:
      return gnomeScreenshot();
  }
  return std::nullopt;
}

// Passes KWin the write end of a pipe, gets size, stride and format in the reply, and then reads
// the pixels until the pipe ends.
std::optional<QImage> WaylandSession::kwinScreenshot() const {
  // KWin writes the pixels into a pipe once it has answered with their layout.
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  QDBusMessage reply;
  {
    // The message holds a copy of the write end: it must go before the pipe can end.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.KWin"), QStringLiteral("/org/kde/KWin/ScreenShot2"),
        QStringLiteral("org.kde.KWin.ScreenShot2"), QStringLiteral("CaptureWorkspace"));
    QVariantMap options;
    options[QStringLiteral("include-cursor")] = false;
    call << options << QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]));
    // As long as the test holds a write end, the read loop below would never see the end.
    close(ends[1]);
    reply = bus().call(call, QDBus::Block, 10000);
  }
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    close(ends[0]);
    return std::nullopt;
  }
  QVariantMap layout;
  reply.arguments().at(0).value<QDBusArgument>() >> layout;
  QByteArray data;
  for (;;) {
    pollfd entry{ends[0], POLLIN, 0};
    // 10 seconds for each piece; a stall ends the loop, and the size check below judges what came.
    if (poll(&entry, 1, 10000) <= 0) break;
    char chunk[65536];
    const ssize_t got = read(ends[0], chunk, sizeof chunk);
    if (got <= 0) break;
    data.append(chunk, got);
  }
  close(ends[0]);
  const int width = layout.value(QStringLiteral("width")).toInt();
  const int height = layout.value(QStringLiteral("height")).toInt();
  const int stride = layout.value(QStringLiteral("stride")).toInt();
  const auto format = QImage::Format(layout.value(QStringLiteral("format")).toInt());
  // QImage wraps the bytes as they are, so there must be stride times height of them: 400 bytes a
  // row and 50 rows need 20000.
  if (width <= 0 || height <= 0 || data.size() < qsizetype(stride) * height) return std::nullopt;
  return QImage(reinterpret_cast<const uchar*>(data.constData()), width, height, stride, format)
      .convertToFormat(QImage::Format_RGB32);
}

// Frames of open menus and popups, tooltips left out. Only KWin is asked for them; elsewhere the
// result is an empty optional.
std::optional<std::vector<QRect>> WaylandSession::popupFrames() const {
  if (compositorKind_ != Compositor::kwin) return std::nullopt;
  auto report = kwinScript(R"(
var list = workspace.windowList ? workspace.windowList() : workspace.clientList();
var lines = [];
for (var i = 0; i < list.length; ++i) {
  var c = list[i];
  if (!(c.popupWindow || c.popupMenu || c.dropdownMenu) || c.tooltip) continue;
  var g = c.frameGeometry;
  lines.push([g.x, g.y, g.width, g.height].join("\t"));
}
report = lines.join("\n");)");
  if (!report) return std::nullopt;
  std::vector<QRect> frames;
  std::istringstream lines(*report);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream cells(line);
    double x = 0, y = 0, width = 0, height = 0;
    if (cells >> x >> y >> width >> height) {
      frames.emplace_back(int(x), int(y), int(width), int(height));
    }
  }
  return frames;
}

// Finds where the panel draws the item: through gnomeItemFrame for the shell, the accessible tree
// for Plasma, the pixels of a screenshot for waybar. An empty optional can mean just not drawn
// yet, so clickItemForMenu repeats the call.
std::optional<QRect> WaylandSession::itemFrame(const Watcher::Item& item,
                                               const QString& title) const {
  switch (panelKind_) {
    case Panel::gnomeShell:
      return gnomeItemFrame(item);
    case Panel::plasma: {
      // The tray's button, named after the item's title.
      auto frame = accessibleFrame(bus(), static_cast<uint>(panelPid_),
                                   QStringLiteral("push button"), title);
      // A frame that leaves the output cannot be photographed whole, so it counts as not found.
      if (frame && !QRect(0, 0, kWidth, kHeight).contains(*frame)) return std::nullopt;
      return frame;
    }
    case Panel::waybar: {
      // The tray, all there is in the bar, is a box of its own colour at its right end;
      // what in it is not of that colour is the item.
      const auto shot = screenshot();
      if (!shot) return std::nullopt;
      // The pixel at the right end gives the box's colour; the result is cut to the 28 rows of the
      // bar so nothing below it counts.
      const QRect tray =
          boxAround(*shot, QPoint(kWidth - 1, 1)) & QRect(0, 0, kWidth, kWaybarHeight);
      const QRect found = areaUnlike(*shot, tray, shot->pixel(kWidth - 1, 1));
      // An icon is 22 pixels wide, so anything wider than 64 is not taken for a single item.
      if (found.isEmpty() || found.width() > 64) return std::nullopt;
      return found;
    }
  }
  return std::nullopt;
}

std::optional<QImage> WaylandSession::itemImage(const Watcher::Item& item,
                                                const QString& title) const {
  if (panelKind_ == Panel::gnomeShell) return gnomeItemImage(item);
  const auto frame = itemFrame(item, title);
  if (!frame) return std::nullopt;
  const auto shot = screenshot();
  if (!shot) return std::nullopt;
  // A square around the item, room for any of its pixmaps in the panel's own colour.
  const int side = std::max(frame->width(), frame->height()) + 16;
  // A 22 x 22 frame gives a side of 38, 8 pixels more on each edge.
  return shot->copy(QRect(frame->center() - QPoint(side / 2, side / 2), QSize(side, side)));
}

// Clicks the item and waits for its menu, up to 3 times with 10 seconds each. On GNOME shellMenu
// gives the menu; on KWin the popup's frame is known and its rows are read from a screenshot; on
// sway the frame too comes from comparing screenshots before and after the click.
std::optional<PanelMenu> WaylandSession::clickItemForMenu(const Watcher::Item& item,
                                                          const QString& title, int button) const {
  std::optional<QRect> frame;
  if (!eventually([&] {
        frame = itemFrame(item, title);
        return frame.has_value();
      })) {
    return std::nullopt;
  }
  const QPoint at = frame->center();
  const QRect screen(0, 0, kWidth, kHeight);
  // A client may learn of the pointer's device late and miss a click: it is clicked
  // again while no menu came.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::optional<QImage> before;
    if (compositorKind_ == Compositor::sway) {
      // sway lists no popups: the menu is what a click changes on the screen.
      if (!input("move " + std::to_string(at.x()) + " " + std::to_string(at.y()))) {
        return std::nullopt;
      }
      // Taken with the pointer already there, so that a hover effect is in this picture and not in
      // the difference.
      before = screenshot();
      if (!before) return std::nullopt;
    }
    if (!click(at, button)) return std::nullopt;
    std::optional<PanelMenu> menu;
    eventually(
        [&] {
          if (compositorKind_ == Compositor::gnome) {
            menu = shellMenu(item);
            return menu.has_value();
          }
          std::optional<QRect> popup;
          std::optional<QImage> shot;
          if (compositorKind_ == Compositor::kwin) {
            for (const QRect& found : popupFrames().value_or(std::vector<QRect>{})) {
              if (!popup || found.width() * found.height() > popup->width() * popup->height()) {
                popup = found;
              }
            }
            if (!popup) return false;
            shot = screenshot();
          } else {
            shot = screenshot();
            if (!shot) return false;
            // Apart from the pointer and the item under it.
            QImage masked = *shot;
            // The 64 x 64 pixels round the click get their old values back, so neither the cursor
            // nor a pressed icon counts as change.
            const QRect pointer(at - QPoint(32, 32), QSize(64, 64));
            for (int y = pointer.top(); y <= pointer.bottom(); ++y) {
              for (int x = pointer.left(); x <= pointer.right(); ++x) {
                // The tray lies at the edge, so part of the square can be off the screen, where
                // there is no pixel to set.
                if (screen.contains(x, y)) masked.setPixel(x, y, before->pixel(x, y));
              }
            }
            const QRect changed = changedArea(*before, masked, screen);
            // Smaller changes are no menu: a tooltip of 120 x 24 fails on its height, and the wait
            // goes on.
            if (changed.width() < 80 || changed.height() < 60) return false;
            popup = changed;
          }
          if (!shot) return false;
          PanelMenu read;
          read.frame = *popup;
          read.rows = menuRows(*shot, *popup);
          // A popup can be mapped before its rows are drawn; without rows it is looked at again.
          if (read.rows.empty()) return false;
          menu = read;
          return true;
        },
        10s);
    if (menu) return menu;
  }
  return std::nullopt;
}

// Row centres are points on the screen, so the menu must still be open where it was read.
bool WaylandSession::choose(const PanelMenu::Row& row) const { return click(row.centre, 1); }

}  // namespace desktop
