/*
 * Runs a real Wayland compositor, sway or KWin, with waybar as the panel, on a bus and in
 * directories private to the session. The constructor prepares the directories and scripts, then
 * starts the bus, the compositor and the panel in that order, and stops at the first failure. Sway
 * is steered through its IPC with swaymsg; KWin is steered through scripts loaded over D-Bus,
 * whose results come back through a bus monitor's output file. Both ways end in the same
 * WaylandWindow list, on which the focus and lookup methods build. When the tests run as root, the
 * session's programs run as an unprivileged user.
 */
#include "tests/session/wayland_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

namespace desktop {
namespace {

// The unprivileged user a root test process runs the session as.
constexpr uid_t kNobody = 65534;

constexpr const char* kWaybarConfig =
    R"({ "layer": "top", "position": "top", "height": 28, "modules-right": ["tray"],)"
    R"( "tray": { "icon-size": 22, "spacing": 6 } })"
    "\n";

// The session's user owns what it must write in; everything stays readable for the
// test process.
void handOver(const std::filesystem::path& path, mode_t mode = 0755) {
  chmod(path.c_str(), mode);
  // Only root can give files away; otherwise the test's own user already runs the session. lchown
  // changes a symbolic link itself, not what it points to.
  if (geteuid() == 0 && lchown(path.c_str(), kNobody, kNobody) != 0) {
  }
}

void makeUserDir(const std::filesystem::path& path, mode_t mode = 0755) {
  std::filesystem::create_directories(path);
  handOver(path, mode);
}

void writeScript(const std::filesystem::path& path, const std::string& text) {
  writeFile(path, text);
  chmod(path.c_str(), 0755);
}

// The size check keeps prefix and suffix from overlapping in a short name. Lock files are passed
// over because a display socket such as "wayland-1" has a "wayland-1.lock" beside it that the same
// prefix matches. A directory that cannot be read gives an empty string through the error code
// instead of an exception, so callers can keep polling.
std::string firstMatching(const std::filesystem::path& dir, const std::string& prefix,
                          const std::string& suffix = {}) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name.size() >= prefix.size() + suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        name.find(".lock") == std::string::npos) {
      return name;
    }
  }
  return {};
}

// The name must start the line and be followed by "=", so asking for DISPLAY in
// "WAYLAND_DISPLAY=wayland-1" finds nothing, while "DISPLAY=:1" gives ":1". A variable set to
// nothing gives an empty string, not nullopt.
std::optional<std::string> variable(const std::string& environ, const std::string& name) {
  std::istringstream lines(environ);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
  }
  return std::nullopt;
}

// Walks the tree depth first and adds the windows to out. Being floating is not read from the
// node: it is passed down, and once a branch is entered through floating_nodes everything below it
// counts as floating.
void walkSway(const QJsonObject& node, bool floating, std::vector<WaylandWindow>& out) {
  const QString type = node.value("type").toString();
  // Containers that only group others have the type "con" too; a process id or an X11 window id
  // marks the ones that hold a window.
  const bool window = node.value("pid").toInt() > 0 || node.value("window").toInt() > 0;
  if ((type == "con" || type == "floating_con") && window) {
    WaylandWindow w;
    w.handle = std::to_string(node.value("id").toInteger());
    w.pid = static_cast<pid_t>(node.value("pid").toInt());
    w.focused = node.value("focused").toBool();
    w.floating = floating;
    w.xwayland = node.value("shell").toString() == "xwayland";
    // X11 windows have no app_id string in sway's tree, so their window class stands in for it.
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
  return compositor == Compositor::sway ? "sway" : "kwin";
}

// Checks the programs in order and names the first one not found, so that a test can say why it is
// skipped. setpriv is needed only by root, since asUser() adds it only then.
bool WaylandSession::available(Compositor compositor, std::string* missing) {
  std::vector<std::string> programs = {"dbus-daemon", "waybar", "Xwayland", "xterm", "xdotool"};
  if (compositor == Compositor::sway) {
    programs.insert(programs.end(), {"sway", "swaymsg", "foot", "wtype", "grim"});
  } else {
    programs.push_back("kwin_wayland");
  }
  if (geteuid() == 0) programs.push_back("setpriv");
  for (const auto& program : programs) {
    if (!support::installed(program)) {
      if (missing) *missing = program;
      return false;
    }
  }
  return true;
}

// Copies a program to where the session's user can run it, once per source path in the whole test
// process. The map, the directory and the lock are static, so sessions share the copies, and the
// lock is held through the copying so that a second caller cannot get a path whose file is still
// being written.
std::filesystem::path WaylandSession::reachable(const std::filesystem::path& file) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::filesystem::path> copies;
  static TempDir bin("wayland-bin");
  std::lock_guard<std::mutex> lock(mutex);
  auto found = copies.find(file);
  if (found != copies.end()) return found->second;
  // The user must be able to pass through each directory on the way to the copy, so the parent is
  // opened up as well.
  handOver(bin.path().parent_path());
  handOver(bin.path());
  // A plain copy: a file capability (kwin_wayland's) does not come along.
  auto copy = bin / file.filename().string();
  std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
  chmod(copy.c_str(), 0755);
  copies.emplace(file, copy);
  return copy;
}

WaylandSession::WaylandSession(WaylandOptions options)
    : Session(SessionOptions{.panel = options.panel}), compositorKind_(options.compositor) {
  handOver(dir().parent_path());
  handOver(dir());
  for (const char* sub :
       {"home", "home/.config", "home/.config/sway", "home/.config/waybar", "log"}) {
    makeUserDir(dir() / sub);
  }
  // The runtime directory, which environment() names as XDG_RUNTIME_DIR, holds the sockets. The
  // XDG specification asks that its user own it and be the only one with access, hence 0700.
  makeUserDir(dir() / "run", 0700);
  writeFile(dir() / "home/.config/waybar/config", kWaybarConfig);
  // The shell writes its own pid and then replaces itself with waybar through exec, so the pid in
  // the file is waybar's. Writing to a ".new" file and renaming it means a reader sees either no
  // file or a complete number.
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
  // Saves the environment the compositor gives its children, from which learnDisplay() takes
  // DISPLAY. The rename again makes the file appear only when complete.
  writeScript(dir() / "probe.sh", "#!/bin/sh\nenv >" + (dir() / "log/probe-env.new").string() +
                                      "\nmv " + (dir() / "log/probe-env.new").string() + " " +
                                      (dir() / "log/probe-env").string() + "\n");
  if (!startBus()) return;
  if (compositorKind_ == Compositor::sway ? !startSway() : !startKWin()) return;
  // KWin has no config line that starts waybar, so the panel is started here, once the compositor
  // is up. For sway the config's exec line has already done it and only the wait below remains.
  if (compositorKind_ == Compositor::kwin && options_.panel && !startPanel()) {
    fail("waybar did not start: " + readFile(dir() / "log/waybar.log"));
  }
  if (compositorKind_ == Compositor::sway && options_.panel) {
    // waybar comes from sway's config; ready once it has registered as the host.
    if (!eventually([&] {
          // Reset in each round: while the file is missing or empty, std::stol throws, the pid
          // stays 0 and the wait goes on.
          panelPid_ = 0;
          try {
            panelPid_ = static_cast<pid_t>(std::stol(readFile(dir() / "log/waybar.pid")));
          } catch (...) {
          }
          return panelPid_ > 0 && hostRegistered();
        })) {
      fail("waybar did not register as a host: " + readFile(dir() / "log/waybar.log"));
    }
  }
}

// The panel goes before the compositor. Under sway waybar is sway's child, and stopPanel() waits
// until its pid is gone, which needs sway alive to reap it.
WaylandSession::~WaylandSession() {
  stopPanel();
  monitor_.stop();
  compositor_.stop();
}

// setpriv replaces itself with the given program, so the pid that the caller's Child holds is the
// program's own. For a test process that is not root the command is returned unchanged.
std::vector<std::string> WaylandSession::asUser(std::vector<std::string> argv) const {
  if (geteuid() != 0) return argv;
  std::vector<std::string> prefix = {"setpriv", "--reuid=" + std::to_string(kNobody),
                                     "--regid=" + std::to_string(kNobody), "--clear-groups",
                                     // a change of user clears the death signal: set again
                                     "--pdeathsig", "KILL"};
  argv.insert(argv.begin(), prefix.begin(), prefix.end());
  return argv;
}

Environment WaylandSession::environment() const {
  Environment env = Session::environment();
  env["XDG_DATA_DIRS"] = "/usr/local/share:/usr/share";
  env["XDG_RUNTIME_DIR"] = (dir() / "run").string();
  env["XDG_SESSION_TYPE"] = "wayland";
  // The two displays and sway's socket become known only while the compositor starts. Until then
  // they are not added here, so the compositor itself is spawned without them.
  if (!waylandDisplay_.empty()) env["WAYLAND_DISPLAY"] = waylandDisplay_;
  if (!display_.empty()) env["DISPLAY"] = display_;
  if (compositorKind_ == Compositor::sway) {
    env["XDG_CURRENT_DESKTOP"] = "sway";
    if (!swaySocket_.empty()) env["SWAYSOCK"] = env["I3SOCK"] = swaySocket_;
  } else {
    env["XDG_CURRENT_DESKTOP"] = "KDE";
    env["KDE_FULL_SESSION"] = "true";
    env["KDE_SESSION_VERSION"] = "5";
  }
  return env;
}

// Variables in options.env win over the session's, which is how startSway() adds its WLR_
// settings.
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

// The counter in the name gives each call a fresh directory. It is shared with kwinScriptOnce():
// from 0, a first script takes number 1 and the directory "user-script-1", which leaves 2, so the
// next script is number 3. Numbers may skip but do not repeat within a session.
std::filesystem::path WaylandSession::userDir(const std::string& name) const {
  auto path = dir() / ("user-" + name + "-" + std::to_string(scripts_++));
  makeUserDir(path);
  return path;
}

// The file's existence is enough to wait for, because the probe renames it into place when
// complete. Programs spawned after this get the display through environment().
bool WaylandSession::learnDisplay(const std::filesystem::path& envFile) {
  if (!eventually([&] { return std::filesystem::exists(envFile); })) {
    return fail("the compositor never started the probe that tells XWayland's display");
  }
  auto display = variable(readFile(envFile), "DISPLAY");
  if (!display || display->empty()) {
    return fail("the compositor gave its programs no DISPLAY (no XWayland)");
  }
  display_ = *display;
  return true;
}

bool WaylandSession::startSway() {
  std::ostringstream config;
  config << "output HEADLESS-1 resolution 1280x800\n"
         << "xwayland enable\n";
  if (options_.panel) config << "exec " << (dir() / "waybar.sh").string() << "\n";
  writeFile(dir() / "home/.config/sway/config", config.str());
  chmod((dir() / "home/.config/sway/config").c_str(), 0644);

  SpawnOptions options;
  options.argv = {"sway", "-c", (dir() / "home/.config/sway/config").string()};
  // The headless backend needs no screen, pixman draws without a GPU, and the last setting lets
  // sway start without input devices.
  options.env = {
      {"WLR_BACKENDS", "headless"}, {"WLR_RENDERER", "pixman"}, {"WLR_LIBINPUT_NO_DEVICES", "1"}};
  options.stdoutPath = options.stderrPath = dir() / "sway.log";
  compositor_ = spawn(options);
  std::string socket, display;
  // Both sockets have names that sway picks, so the runtime directory is searched for them. The
  // wait also ends if sway exits, and exited() is asked afterwards so that sockets left by a sway
  // that died do not count as a start.
  if (!eventually([&] {
        socket = firstMatching(dir() / "run", "sway-ipc.", ".sock");
        display = firstMatching(dir() / "run", "wayland-");
        return (!socket.empty() && !display.empty()) || compositor_.poll();
      }) ||
      compositor_.exited()) {
    return fail("sway did not start: " + readFile(dir() / "sway.log"));
  }
  swaySocket_ = (dir() / "run" / socket).string();
  waylandDisplay_ = display;
  // sway gives DISPLAY (its XWayland's) to its own children alone: one tells it.
  if (!eventually([&] {
        return run({"swaymsg", "exec", (dir() / "probe.sh").string()}).has_value();
      })) {
    return fail("sway's IPC did not answer: " + readFile(dir() / "sway.log"));
  }
  return learnDisplay(dir() / "log/probe-env");
}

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
                  "1280",
                  "--height",
                  "800",
                  (dir() / "probe.sh").string()};
  options.stdoutPath = options.stderrPath = dir() / "kwin.log";
  compositor_ = spawn(options);
  // The socket's name was given on the command line, so there is nothing to search for, unlike
  // with sway.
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
  // The monitor writes down only what passes while it is connected, so it must run before the
  // first script reports. The match lets through the calls on the interface that kwinScriptOnce()
  // uses, and the first output in the file is taken as the sign that the monitor is listening.
  monitor.argv = {"dbus-monitor", "--session", "interface='local.Report'"};
  monitor.env = baseEnvironment();
  monitor.env["DBUS_SESSION_BUS_ADDRESS"] = busAddress();
  monitor.stdoutPath = dir() / "log/reports.txt";
  monitor_ = Child(monitor);
  if (!eventually([&] { return !readFile(dir() / "log/reports.txt").empty(); })) {
    return fail("dbus-monitor did not start");
  }
  return true;
}

// A failed call, for instance while no watcher is on the bus, gives an invalid QVariant. That
// converts to false or to an empty list, so callers read it as "no host" or "no items" and may
// poll.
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

bool WaylandSession::startPanel() {
  // A pid file left by an earlier panel would otherwise be read at once as the new panel's pid.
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
    // The pid alone shows only that the script ran; the panel is of use to a test once a host has
    // registered with the watcher.
    return panelPid_ > 0 && hostRegistered();
  });
}

// A panel that this process spawned is stopped through its Child. One that sway started is not our
// child and cannot be waited for, so it is signalled and then probed with signal 0, which fails
// once the pid no longer exists.
void WaylandSession::stopPanel() {
  if (panel_.started()) {
    panel_.stop();
  } else if (panelPid_ > 0) {
    // sway's child, which sway reaps.
    kill(panelPid_, SIGTERM);
    eventually([&] { return kill(panelPid_, 0) != 0; });
  }
  panelPid_ = 0;
}

std::vector<QString> WaylandSession::registeredItems() const {
  const QStringList items = watcherProperty("RegisteredStatusNotifierItems").toStringList();
  return {items.begin(), items.end()};
}

std::optional<Watcher::Item> WaylandSession::itemOfProcess(pid_t pid) const {
  std::optional<Watcher::Item> found;
  for (const QString& entry : registeredItems()) {
    // waybar lists "SERVICE/PATH", KDE's watcher "SERVICE" alone.
    Watcher::Item item;
    // ":1.42/StatusNotifierItem" has its slash at 5, giving the service ":1.42" and the path
    // "/StatusNotifierItem". Without a slash the whole entry is the service and the default path
    // is used.
    const int slash = entry.indexOf('/');
    item.service = slash < 0 ? entry : entry.left(slash);
    item.path = slash < 0 ? QStringLiteral("/StatusNotifierItem") : entry.mid(slash);
    QDBusMessage call =
        QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "GetConnectionUnixProcessID");
    call << item.service;
    QDBusReply<uint> reply = bus().call(call, QDBus::Block, 5000);
    // The owner may have left the bus since the list was read; such an entry is passed over.
    if (!reply.isValid()) continue;
    item.pid = reply.value();
    if (item.pid == static_cast<uint>(pid)) found = item;  // the newest
  }
  return found;
}

std::optional<std::vector<WaylandWindow>> WaylandSession::windows() const {
  return compositorKind_ == Compositor::sway ? swayWindows() : kwinWindows();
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

// Tries up to six times, each with a new script and tag. A body can therefore run more than once,
// also when only its report was lost, so it must be harmless to repeat. A report such as "none" is
// a result and is returned; only one that starts with "error " is tried again.
std::optional<std::string> WaylandSession::kwinScript(const std::string& body) const {
  // A script that meets a window as it goes may stop half-way, reporting nothing or
  // its error: it is run anew.
  for (int attempt = 0; attempt < 6; ++attempt) {
    auto report = kwinScriptOnce(body);
    if (report && report->rfind("error ", 0) != 0) return report;
  }
  return std::nullopt;
}

// Wraps the body so that whatever it leaves in the variable report is sent as a D-Bus call, with
// the tag as its first line. Nobody needs to answer that call: the monitor started by startKWin()
// writes it to reports.txt, and the text is picked out there. The file is made readable to all
// because KWin, not this process, opens it.
std::optional<std::string> WaylandSession::kwinScriptOnce(const std::string& body) const {
  const int number = ++scripts_;
  const std::string tag = "report-" + std::to_string(number);
  const auto file = userDir("script") / "script.js";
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
  // dbus-monitor prints a text argument as the word string and the text in quotes. The tag belongs
  // to this one run, so a report from an earlier script, or a late one, is not taken for this
  // one's.
  const std::string marker = "string \"" + tag + "\n";
  eventually(
      [&] {
        const std::string text = readFile(dir() / "log/reports.txt");
        const auto at = text.find(marker);
        if (at == std::string::npos) return false;
        const auto start = at + marker.size();
        const auto end = text.find("\"\n", start);
        // The opening line is there but the closing quote is not, so the monitor is still writing:
        // look again in the next round.
        if (end == std::string::npos) return false;
        report = text.substr(start, end - start);
        return true;
      },
      3s);
  // Unloaded whether or not a report came, so that scripts do not pile up in KWin.
  call("/Scripting", "org.kde.kwin.Scripting", "unloadScript", {name});
  return report;
}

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
    // The fields follow the order of the script's push. "1, 0, 812, {uuid}, 0, foot, shell", with
    // tabs for the commas, is a focused window of process 812, not kept above; its X11 id of 0
    // makes it a Wayland window.
    WaylandWindow w;
    w.focused = fields[0] == "1";
    w.keptAbove = fields[1] == "1";
    w.pid = static_cast<pid_t>(std::atoi(fields[2].c_str()));
    w.handle = fields[3];
    w.x11Window = std::strtoul(fields[4].c_str(), nullptr, 10);
    w.xwayland = w.x11Window != 0;
    w.appId = fields[5];
    w.title = fields[6];
    out.push_back(std::move(w));
  }
  return out;
}

// A window list that could not be read counts as no windows here; use windows() where the
// difference matters.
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

// Reads the list anew in each round until a title matches exactly. If several windows share it,
// the last in the compositor's order is returned.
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

// True means that the request was accepted or carried out, not that the window has the focus by
// now; focusAndWait() checks that.
bool WaylandSession::focus(const WaylandWindow& window) const {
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
  // The script reports "done" only if it met a window with this id. "none" means the window is
  // gone, and the call returns false without another attempt.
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

// Looks before it asks, so a window that already has the focus is left alone, and asks again in
// each round because a single request may fail or be overtaken by another window. Windows are
// compared by handle, since titles can change.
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

// Sends the keys one by one and stops at the first that fails; those before it have been pressed.
// Under sway each key waits 600 ms first, so three keys take at least 1.8 seconds.
bool WaylandSession::pressKeys(const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    if (!pressKey(key)) return false;
  }
  return true;
}

bool WaylandSession::pressKey(const std::string& key) const {
  if (compositorKind_ == Compositor::sway) {
    // A client learns of a new virtual keyboard (its keymap) before its keys count.
    return run({"wtype", "-s", "600", "-k", key}).has_value();
  }
  return run({"xdotool", "key", "--clearmodifiers", key}).has_value();
}

// Works under sway alone, with x and y in the layout's coordinates. Each step runs only if the one
// before went through, so nothing is pressed when the cursor could not be moved.
bool WaylandSession::click(int x, int y, int button) const {
  if (compositorKind_ != Compositor::sway) return false;
  const std::string name = "button" + std::to_string(button);
  return run({"swaymsg", "seat seat0 cursor set " + std::to_string(x) + " " + std::to_string(y)}) &&
         run({"swaymsg", "seat seat0 cursor press " + name}) &&
         run({"swaymsg", "seat seat0 cursor release " + name});
}

// grim runs as the session's user, who may not be able to write at the target, so it writes into a
// directory made for that user and the test process copies the picture out. An older file at the
// target is replaced.
bool WaylandSession::screenshot(const std::filesystem::path& png) const {
  if (compositorKind_ != Compositor::sway) return false;
  const auto folder = userDir("shot");
  if (!run({"grim", (folder / "shot.png").string()})) return false;
  std::error_code error;
  std::filesystem::copy_file(folder / "shot.png", png,
                             std::filesystem::copy_options::overwrite_existing, error);
  return !error;
}

}  // namespace desktop
