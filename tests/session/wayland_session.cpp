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
#include <map>
#include <mutex>
#include <sstream>

namespace desktop {
namespace {

// The unprivileged user a root test process runs the session as.
constexpr uid_t kNobody = 65534;

// No service activation, so nothing of the machine's desktop can start on this bus;
// any user may connect: the test process reads the session as root.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@DIR@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

constexpr const char* kWaybarConfig =
    R"({ "layer": "top", "position": "top", "height": 28, "modules-right": ["tray"],)"
    R"( "tray": { "icon-size": 22, "spacing": 6 } })"
    "\n";

constexpr int kChildReportFd = 3;

struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Pipe() {
    closeWrite();
    if (read >= 0) close(read);
  }
  void closeWrite() {
    if (write >= 0) close(write);
    write = -1;
  }
};

bool installed(const std::string& program) {
  for (const char* dir : {"/usr/local/bin/", "/usr/bin/", "/bin/"}) {
    if (access((dir + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// The session's user owns what it must write in; everything stays readable for the
// test process.
void handOver(const std::filesystem::path& path, mode_t mode = 0755) {
  chmod(path.c_str(), mode);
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

std::optional<std::string> variable(const std::string& environ, const std::string& name) {
  std::istringstream lines(environ);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
  }
  return std::nullopt;
}

void walkSway(const QJsonObject& node, bool floating, std::vector<WaylandWindow>& out) {
  const QString type = node.value("type").toString();
  const bool window = node.value("pid").toInt() > 0 || node.value("window").toInt() > 0;
  if ((type == "con" || type == "floating_con") && window) {
    WaylandWindow w;
    w.id = std::to_string(node.value("id").toInteger());
    w.pid = static_cast<pid_t>(node.value("pid").toInt());
    w.focused = node.value("focused").toBool();
    w.floating = floating;
    w.xwayland = node.value("shell").toString() == "xwayland";
    w.appId = node.value("app_id").isString()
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

bool WaylandSession::available(Compositor compositor, std::string* missing) {
  std::vector<std::string> programs = {"dbus-daemon", "waybar", "Xwayland", "xterm",
                                       "xdotool"};
  if (compositor == Compositor::sway) {
    programs.insert(programs.end(), {"sway", "swaymsg", "foot", "wtype", "grim"});
  } else {
    programs.push_back("kwin_wayland");
  }
  if (geteuid() == 0) programs.push_back("setpriv");
  for (const auto& program : programs) {
    if (!installed(program)) {
      if (missing) *missing = program;
      return false;
    }
  }
  return true;
}

std::filesystem::path WaylandSession::reachable(const std::filesystem::path& file) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::filesystem::path> copies;
  static TempDir bin("wayland-bin");
  std::lock_guard<std::mutex> lock(mutex);
  auto found = copies.find(file);
  if (found != copies.end()) return found->second;
  handOver(bin.path().parent_path());
  handOver(bin.path());
  // A plain copy: a file capability (kwin_wayland's) does not come along.
  auto copy = bin / file.filename().string();
  std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
  chmod(copy.c_str(), 0755);
  copies.emplace(file, copy);
  return copy;
}

WaylandSession::WaylandSession(WaylandOptions options) : options_(options), dir_("wayland") {
  handOver(dir_.path().parent_path());
  handOver(dir_.path());
  for (const char* sub : {"home", "home/.config", "home/.config/sway", "home/.config/waybar",
                          "log", "bus"}) {
    makeUserDir(dir_ / sub);
  }
  makeUserDir(dir_ / "run", 0700);
  writeFile(dir_ / "home/.config/waybar/config", kWaybarConfig);
  writeScript(dir_ / "waybar.sh",
              "#!/bin/sh\n"
              "# Started by the compositor (sway: an exec line or swaymsg exec).\n"
              "echo $$ >" + (dir_ / "log/waybar.pid").string() + ".new\n"
              "mv " + (dir_ / "log/waybar.pid").string() + ".new " +
                  (dir_ / "log/waybar.pid").string() + "\n"
              "exec waybar -c " + (dir_ / "home/.config/waybar/config").string() + " >>" +
                  (dir_ / "log/waybar.log").string() + " 2>&1\n");
  writeScript(dir_ / "probe.sh", "#!/bin/sh\nenv >" + (dir_ / "log/probe-env.new").string() +
                                     "\nmv " + (dir_ / "log/probe-env.new").string() + " " +
                                     (dir_ / "log/probe-env").string() + "\n");
  if (!startBus()) return;
  if (options_.compositor == Compositor::sway ? !startSway() : !startKWin()) return;
  if (options_.compositor == Compositor::kwin && options_.panel && !startPanel()) {
    failure_ = "waybar did not start: " + readFile(dir_ / "log/waybar.log");
  }
  if (options_.compositor == Compositor::sway && options_.panel) {
    // waybar comes from sway's config; ready once it has registered as the host.
    if (!eventually([&] {
          panelPid_ = 0;
          try {
            panelPid_ = static_cast<pid_t>(std::stol(readFile(dir_ / "log/waybar.pid")));
          } catch (...) {
          }
          return panelPid_ > 0 && !registeredItems().empty() ? true : hostRegistered();
        })) {
      failure_ = "waybar did not register as a host: " + readFile(dir_ / "log/waybar.log");
    }
  }
}

WaylandSession::~WaylandSession() {
  stopPanel();
  compositor_.stop();
  bus_.stop();
  QDBusConnection::disconnectFromBus(QStringLiteral("wayland-test-session"));
}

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
  Environment env = baseEnvironment();
  env["HOME"] = (dir_ / "home").string();
  env["XDG_CONFIG_HOME"] = (dir_ / "home/.config").string();
  env["XDG_CACHE_HOME"] = (dir_ / "home/.cache").string();
  env["XDG_DATA_HOME"] = (dir_ / "home/.local/share").string();
  env["XDG_DATA_DIRS"] = "/usr/local/share:/usr/share";
  env["XDG_RUNTIME_DIR"] = (dir_ / "run").string();
  env["XDG_SESSION_TYPE"] = "wayland";
  if (!busAddress_.empty()) env["DBUS_SESSION_BUS_ADDRESS"] = busAddress_;
  if (!waylandDisplay_.empty()) env["WAYLAND_DISPLAY"] = waylandDisplay_;
  if (!display_.empty()) env["DISPLAY"] = display_;
  if (options_.compositor == Compositor::sway) {
    env["XDG_CURRENT_DESKTOP"] = "sway";
    if (!swaySocket_.empty()) env["SWAYSOCK"] = env["I3SOCK"] = swaySocket_;
  } else {
    env["XDG_CURRENT_DESKTOP"] = "KDE";
    env["KDE_FULL_SESSION"] = "true";
    env["KDE_SESSION_VERSION"] = "5";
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
  return runTool(asUser(argv), environment(), deadline);
}

std::filesystem::path WaylandSession::userDir(const std::string& name) const {
  auto path = dir_ / ("user-" + name + "-" + std::to_string(scripts_++));
  makeUserDir(path);
  return path;
}

bool WaylandSession::startBus() {
  std::string config = kBusConfig;
  config.replace(config.find("@DIR@"), 5, (dir_ / "bus").string());
  writeFile(dir_ / "bus.conf", config);
  chmod((dir_ / "bus.conf").c_str(), 0644);
  Pipe report;
  SpawnOptions options;
  options.argv = {"dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork",
                  "--print-address=" + std::to_string(kChildReportFd)};
  options.stderrPath = dir_ / "bus.log";
  options.passFds = {{kChildReportFd, report.write}};
  bus_ = spawn(options);
  report.closeWrite();
  auto address = readLine(report.read);
  if (!address || address->empty()) {
    failure_ = "dbus-daemon did not report an address: " + readFile(dir_ / "bus.log");
    return false;
  }
  busAddress_ = *address;
  return true;
}

bool WaylandSession::learnDisplay(const std::filesystem::path& envFile) {
  if (!eventually([&] { return std::filesystem::exists(envFile); })) {
    failure_ = "the compositor never started the probe that tells XWayland's display";
    return false;
  }
  auto display = variable(readFile(envFile), "DISPLAY");
  if (!display || display->empty()) {
    failure_ = "the compositor gave its programs no DISPLAY (no XWayland)";
    return false;
  }
  display_ = *display;
  return true;
}

bool WaylandSession::startSway() {
  std::ostringstream config;
  config << "output HEADLESS-1 resolution 1280x800\n"
         << "xwayland enable\n";
  if (options_.panel) config << "exec " << (dir_ / "waybar.sh").string() << "\n";
  writeFile(dir_ / "home/.config/sway/config", config.str());
  chmod((dir_ / "home/.config/sway/config").c_str(), 0644);

  SpawnOptions options;
  options.argv = {"sway", "-c", (dir_ / "home/.config/sway/config").string()};
  options.env = {{"WLR_BACKENDS", "headless"},
                 {"WLR_RENDERER", "pixman"},
                 {"WLR_LIBINPUT_NO_DEVICES", "1"}};
  options.stdoutPath = options.stderrPath = dir_ / "sway.log";
  compositor_ = spawn(options);
  std::string socket, display;
  if (!eventually([&] {
        socket = firstMatching(dir_ / "run", "sway-ipc.", ".sock");
        display = firstMatching(dir_ / "run", "wayland-");
        return (!socket.empty() && !display.empty()) || compositor_.poll();
      }) ||
      compositor_.exited()) {
    failure_ = "sway did not start: " + readFile(dir_ / "sway.log");
    return false;
  }
  swaySocket_ = (dir_ / "run" / socket).string();
  waylandDisplay_ = display;
  // sway gives DISPLAY (its XWayland's) to its own children alone: one tells it.
  if (!eventually([&] { return run({"swaymsg", "exec", (dir_ / "probe.sh").string()}).has_value(); })) {
    failure_ = "sway's IPC did not answer: " + readFile(dir_ / "sway.log");
    return false;
  }
  return learnDisplay(dir_ / "log/probe-env");
}

bool WaylandSession::startKWin() {
  const auto kwin = reachable("/usr/bin/kwin_wayland");
  SpawnOptions options;
  // KWin gives its XWayland's DISPLAY to the programs it starts itself, once XWayland
  // is up: the probe is one.
  options.argv = {kwin.string(), "--virtual", "--no-lockscreen", "--xwayland",
                  "--socket",    "wayland-kwin", "--width",      "1280",
                  "--height",    "800",          (dir_ / "probe.sh").string()};
  options.stdoutPath = options.stderrPath = dir_ / "kwin.log";
  compositor_ = spawn(options);
  if (!eventually([&] {
        return std::filesystem::exists(dir_ / "run/wayland-kwin") || compositor_.poll();
      }) ||
      compositor_.exited()) {
    failure_ = "kwin_wayland did not start: " + readFile(dir_ / "kwin.log");
    return false;
  }
  waylandDisplay_ = "wayland-kwin";
  if (!learnDisplay(dir_ / "log/probe-env")) return false;
  // KWin's scripts report through a call that a monitor of the bus overhears.
  SpawnOptions monitor;
  monitor.argv = {"dbus-monitor", "--session", "interface='local.Report'"};
  monitor.env = baseEnvironment();
  monitor.env["DBUS_SESSION_BUS_ADDRESS"] = busAddress_;
  monitor.stdoutPath = dir_ / "log/reports.txt";
  monitor_ = Child(monitor);
  if (!eventually([&] { return !readFile(dir_ / "log/reports.txt").empty(); })) {
    failure_ = "dbus-monitor did not start";
    return false;
  }
  return true;
}

QDBusConnection WaylandSession::bus() const {
  return QDBusConnection::connectToBus(QString::fromStdString(busAddress_),
                                       QStringLiteral("wayland-test-session"));
}

bool WaylandSession::hostRegistered() const {
  QDBusMessage call = QDBusMessage::createMethodCall(
      "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
      "Get");
  call << QStringLiteral("org.kde.StatusNotifierWatcher")
       << QStringLiteral("IsStatusNotifierHostRegistered");
  QDBusReply<QDBusVariant> reply = bus().call(call, QDBus::Block, 5000);
  return reply.isValid() && reply.value().variant().toBool();
}

bool WaylandSession::startPanel() {
  std::filesystem::remove(dir_ / "log/waybar.pid");
  panelPid_ = 0;
  if (options_.compositor == Compositor::sway) {
    // sway expands '$' in a command line: the script holds the command.
    if (!run({"swaymsg", "exec", (dir_ / "waybar.sh").string()})) return false;
  } else {
    SpawnOptions options;
    options.argv = {(dir_ / "waybar.sh").string()};
    panel_ = spawn(options);
  }
  return eventually([&] {
    if (panelPid_ <= 0) {
      try {
        panelPid_ = static_cast<pid_t>(std::stol(readFile(dir_ / "log/waybar.pid")));
      } catch (...) {
      }
    }
    return panelPid_ > 0 && hostRegistered();
  });
}

void WaylandSession::stopPanel() {
  if (panelPid_ > 0) {
    kill(panelPid_, SIGTERM);
    // Gone once its host has left the bus.
    eventually([&] { return kill(panelPid_, 0) != 0 || !hostRegistered(); });
    eventually([&] { return kill(panelPid_, 0) != 0; }, 10s);
  }
  panelPid_ = 0;
  panel_.stop();
}

std::vector<QString> WaylandSession::registeredItems() const {
  QDBusMessage call = QDBusMessage::createMethodCall(
      "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
      "Get");
  call << QStringLiteral("org.kde.StatusNotifierWatcher")
       << QStringLiteral("RegisteredStatusNotifierItems");
  QDBusReply<QDBusVariant> reply = bus().call(call, QDBus::Block, 5000);
  if (!reply.isValid()) return {};
  const QStringList items = reply.value().variant().toStringList();
  return {items.begin(), items.end()};
}

std::optional<Watcher::Item> WaylandSession::itemOfProcess(pid_t pid) const {
  std::optional<Watcher::Item> found;
  for (const QString& entry : registeredItems()) {
    // waybar lists "SERVICE/PATH", KDE's watcher "SERVICE" alone.
    Watcher::Item item;
    const int slash = entry.indexOf('/');
    item.service = slash < 0 ? entry : entry.left(slash);
    item.path = slash < 0 ? QStringLiteral("/StatusNotifierItem") : entry.mid(slash);
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID");
    call << item.service;
    QDBusReply<uint> reply = bus().call(call, QDBus::Block, 5000);
    if (!reply.isValid()) continue;
    item.pid = reply.value();
    if (item.pid == static_cast<uint>(pid)) found = item;  // the newest
  }
  return found;
}

std::optional<std::vector<WaylandWindow>> WaylandSession::windows() const {
  return options_.compositor == Compositor::sway ? swayWindows() : kwinWindows();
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

std::optional<std::string> WaylandSession::kwinScript(const std::string& body) const {
  const int number = ++scripts_;
  const std::string tag = "report-" + std::to_string(number);
  const auto dir = userDir("script");
  const auto file = dir / "script.js";
  writeFile(file, body + "\ncallDBus(\"org.freedesktop.DBus\", \"/WaylandSessionReport\", "
                         "\"local.Report\", \"report\", \"" + tag + "\\n\" + report);\n");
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
  const std::string marker = "string \"" + tag + "\n";
  eventually([&] {
    const std::string text = readFile(dir_ / "log/reports.txt");
    const auto at = text.find(marker);
    if (at == std::string::npos) return false;
    const auto start = at + marker.size();
    const auto end = text.find("\"\n", start);
    if (end == std::string::npos) return false;
    report = text.substr(start, end - start);
    return true;
  });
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
              c.windowId ? 1 : 0, String(c.resourceClass), c.caption].join("\t"));
}
var report = lines.join("\n");)");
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
    w.id = fields[3];
    w.xwayland = fields[4] == "1";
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
    text += w.id + (w.focused ? " focused" : " -") + (w.floating ? " floating" : "") +
            (w.keptAbove ? " above" : "") + (w.xwayland ? " xwayland" : " wayland") + " pid " +
            std::to_string(w.pid) + " " + w.appId + " \"" + w.title + "\"\n";
  }
  return text.empty() ? "(no windows)\n" : text;
}

std::optional<WaylandWindow> WaylandSession::focusedWindow() const {
  for (auto& w : windows().value_or(std::vector<WaylandWindow>{})) {
    if (w.focused) return w;
  }
  return std::nullopt;
}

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

bool WaylandSession::focus(const WaylandWindow& window) const {
  if (options_.compositor == Compositor::sway) {
    // Container ids are numbers: nothing else goes into the command.
    if (window.id.find_first_not_of("0123456789") != std::string::npos) return false;
    return run({"swaymsg", "[con_id=" + window.id + "] focus"}).has_value();
  }
  // A uuid of KWin's own, "{" hex and dashes "}".
  if (window.id.find_first_not_of("{}-0123456789abcdefABCDEF") != std::string::npos) return false;
  return kwinScript(R"(
var list = workspace.windowList ? workspace.windowList() : workspace.clientList();
var report = "none";
for (var i = 0; i < list.length; ++i) {
  if (String(list[i].internalId) !== ")" + window.id + R"(") continue;
  if (workspace.activeWindow !== undefined) workspace.activeWindow = list[i];
  else workspace.activeClient = list[i];
  report = "done";
})")
             .value_or("") == "done";
}

bool WaylandSession::focusAndWait(const WaylandWindow& window) const {
  return eventually([&] {
    const auto focused = focusedWindow();
    if (focused && focused->id == window.id) return true;
    focus(window);
    return false;
  });
}

bool WaylandSession::pressKey(const std::string& key) const {
  if (options_.compositor == Compositor::sway) {
    // A client learns of a new virtual keyboard (its keymap) before its keys count.
    return run({"wtype", "-s", "600", "-k", key}).has_value();
  }
  return run({"xdotool", "key", "--clearmodifiers", key}).has_value();
}

bool WaylandSession::click(int x, int y, int button) const {
  if (options_.compositor != Compositor::sway) return false;
  const std::string name = "button" + std::to_string(button);
  return run({"swaymsg", "seat seat0 cursor set " + std::to_string(x) + " " + std::to_string(y)}) &&
         run({"swaymsg", "seat seat0 cursor press " + name}) &&
         run({"swaymsg", "seat seat0 cursor release " + name});
}

bool WaylandSession::screenshot(const std::filesystem::path& png) const {
  if (options_.compositor != Compositor::sway) return false;
  const auto dir = userDir("shot");
  if (!run({"grim", (dir / "shot.png").string()})) return false;
  std::error_code error;
  std::filesystem::copy_file(dir / "shot.png", png,
                             std::filesystem::copy_options::overwrite_existing, error);
  return !error;
}

}  // namespace desktop
