/*
 * Brings up a throwaway X display and D-Bus session bus for one test and answers questions about
 * the windows on it. The constructor starts the parts in order of need: the display number and bus
 * address that the two servers report through pipes feed environment(), which the window manager
 * and the X tools run with. The first step that fails leaves its reason in failure_ and ends the
 * start-up. Logs, configuration and HOME share one temporary directory.
 */
#include "tests/desktop/session.h"

#include <fcntl.h>
#include <unistd.h>

#include <sstream>

namespace desktop {
namespace {

// Our own bus configuration: no service activation, so nothing of the machine's
// desktop can start on this bus.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@DIR@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Looks in these three directories only, whatever PATH holds.
bool installed(const char* program) {
  for (const char* dir : {"/usr/local/bin/", "/usr/bin/", "/bin/"}) {
    if (access((std::string(dir) + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Both ends close on exec; the child gets the write end as the descriptor it is told.
struct Pipe {
  int read = -1, write = -1;
  // If pipe2 fails, both ends stay -1 and the closes below skip them.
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
    // Marks the end as closed, so the destructor cannot close a descriptor number that has since
    // been reused.
    write = -1;
  }
};

constexpr int kChildReportFd = 3;

}  // namespace

bool Session::available(std::string* missing) {
  for (const char* program : {"Xvfb", "dbus-daemon"}) {
    if (!installed(program)) {
      if (missing) *missing = program;
      return false;
    }
  }
  return true;
}

Session::Session(SessionOptions options) : dir_("session") {
  std::filesystem::create_directories(dir_ / "home");
  if (!startX()) return;
  if (!startBus()) return;
  if (options.windowManager && !startWindowManager()) return;
  if (options.panel && !startPanel()) {
    // Set here because startPanel() only returns false; tests also call it directly to restart the
    // panel.
    failure_ = "the StatusNotifier watcher could not take its name";
    return;
  }
  if (options.accessibility) {
    accessibility_ = std::make_unique<AccessibilityBus>(QString::fromStdString(busAddress_));
    if (!accessibility_->registered()) failure_ = "the accessibility bus could not take its name";
  }
}

Session::~Session() {
  // Off the bus before it goes.
  accessibility_.reset();
  watcher_.reset();
  // Qt keeps connections by name, so without this the next session in the same process would get
  // the connection to this session's dead bus from bus().
  QDBusConnection::disconnectFromBus(QStringLiteral("desktop-test-session"));
}

bool Session::startX() {
  Pipe report;
  SpawnOptions options;
  // -audit 2: the log records each client's connection, with its process.
  options.argv = {"Xvfb",      "-displayfd", std::to_string(kChildReportFd),
                  "-nolisten", "tcp",        "-noreset",
                  "-audit",    "2",          "-screen",
                  "0",         "1280x800x24"};
  options.env = baseEnvironment();
  options.stderrPath = dir_ / "xvfb.log";
  options.passFds = {{kChildReportFd, report.write}};
  xserver_ = Child(options);
  // With this copy closed the child holds the write end, so the pipe reaches end of file if Xvfb
  // dies before reporting.
  report.closeWrite();
  auto number = readLine(report.read);
  if (!number || number->empty()) {
    // The log is copied into the message because its file goes away with dir_.
    failure_ = "Xvfb did not report a display: " + readFile(dir_ / "xvfb.log");
    return false;
  }
  // A reported "7" becomes the display name ":7".
  display_ = ":" + *number;
  return true;
}

bool Session::startBus() {
  std::string config = kBusConfig;
  // 5 is the length of "@DIR@"; the daemon then creates its socket inside the session's directory.
  config.replace(config.find("@DIR@"), 5, dir_.path().string());
  writeFile(dir_ / "bus.conf", config);
  Pipe report;
  SpawnOptions options;
  // --nofork keeps the daemon in the process that bus_ holds, so stopping that child stops the
  // bus.
  options.argv = {"dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork",
                  "--print-address=" + std::to_string(kChildReportFd)};
  options.env = baseEnvironment();
  options.stderrPath = dir_ / "bus.log";
  options.passFds = {{kChildReportFd, report.write}};
  bus_ = Child(options);
  report.closeWrite();
  auto address = readLine(report.read);
  if (!address || address->empty()) {
    failure_ = "dbus-daemon did not report an address: " + readFile(dir_ / "bus.log");
    return false;
  }
  busAddress_ = *address;
  return true;
}

bool Session::startWindowManager() {
  SpawnOptions options;
  options.argv = {"openbox", "--sm-disable"};
  options.env = environment();
  options.stderrPath = dir_ / "openbox.log";
  windowManager_ = Child(options);
  // The manager is ready once it has announced itself on the root window.
  bool ready = eventually([&] {
    // A failed xprop run counts as not ready yet and is tried again until the deadline.
    auto out = x({"xprop", "-root", "-notype", "_NET_SUPPORTING_WM_CHECK"});
    return out && out->find("window id") != std::string::npos;
  });
  if (!ready) failure_ = "openbox did not start: " + readFile(dir_ / "openbox.log");
  return ready;
}

void Session::stopPanel() { watcher_.reset(); }

bool Session::startPanel() {
  // The old watcher must go first: make_unique builds the new one before the assignment would
  // destroy the old, and both would want the same name.
  watcher_.reset();
  watcher_ = std::make_unique<Watcher>(QString::fromStdString(busAddress_));
  return watcher_->registered();
}

QDBusConnection Session::bus() const {
  return QDBusConnection::connectToBus(QString::fromStdString(busAddress_),
                                       QStringLiteral("desktop-test-session"));
}

Environment Session::environment() const {
  Environment env = baseEnvironment();
  env["DISPLAY"] = display_;
  env["DBUS_SESSION_BUS_ADDRESS"] = busAddress_;
  env["HOME"] = (dir_ / "home").string();
  env["XDG_CONFIG_HOME"] = (dir_ / "home" / ".config").string();
  env["XDG_CACHE_HOME"] = (dir_ / "home" / ".cache").string();
  env["XDG_DATA_HOME"] = (dir_ / "home" / ".local" / "share").string();
  return env;
}

std::optional<std::string> Session::x(const std::vector<std::string>& argv) const {
  return runTool(argv, environment());
}

unsigned long Session::activeWindow() const {
  auto out = x({"xprop", "-root", "-notype", "_NET_ACTIVE_WINDOW"});
  if (!out) return 0;
  auto hash = out->find('#');
  if (hash == std::string::npos) return 0;
  // For "window id # 0x1a00007" the text after '#' is " 0x1a00007"; stoul skips the space, accepts
  // the 0x prefix in base 16 and gives 27262983.
  return std::stoul(out->substr(hash + 1), nullptr, 16);
}

std::vector<unsigned long> Session::windowsOf(pid_t pid) const {
  std::vector<unsigned long> windows;
  // xdotool answers with a failure status when nothing matches.
  auto out = x({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
  // An empty list therefore means no match, a failed tool or a timeout alike.
  if (!out) return windows;
  std::istringstream lines(*out);
  unsigned long window;
  while (lines >> window) windows.push_back(window);
  return windows;
}

}  // namespace desktop
