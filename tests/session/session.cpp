/*
 * Carries the parts of a test desktop that need no particular display: its folder, the bus, the
 * watcher, accessibility and the launching of programs. A derived constructor calls startBus
 * first, because the watcher and the accessibility bus connect to the address it stores, and
 * startPanelAndAccessibility after it. A part that does not start leaves its reason in failure_.
 * Programs launched with spawn find the bus and a private HOME through environment().
 */
#include "tests/session/session.h"

namespace desktop {
namespace {

const QString kBusConnection = QStringLiteral("desktop-test-session");

}  // namespace

std::ostream& operator<<(std::ostream& out, const Window& window) {
  return out << "window " << window.handle << " (pid " << window.pid << ", \"" << window.title
             << "\", " << window.appId << ")";
}

Session::Session(const SessionOptions& options) : options_(options), dir_("session") {
  std::filesystem::create_directories(dir_ / "home");
}

Session::~Session() {
  // Off the bus before it goes.
  accessibility_.reset();
  watcher_.reset();
  QDBusConnection::disconnectFromBus(kBusConnection);
}

bool Session::fail(const std::string& why) {
  // Only the first reason is kept; a later one may just follow from it.
  if (failure_.empty()) failure_ = why;
  return false;
}

Child Session::start(const std::vector<std::string>& argv, const std::string& logName,
                     const Environment& env) const {
  SpawnOptions options;
  options.argv = argv;
  options.env = env;
  options.stderrPath = dir_ / logName;
  return Child(options);
}

Child Session::spawn(SpawnOptions options) const {
  Environment env = environment();
  // Applied last, so a caller's HOME, say, replaces the session's.
  for (const auto& [key, value] : options.env) env[key] = value;
  options.env = std::move(env);
  return Child(options);
}

std::filesystem::path Session::userDir(const std::string& name) const {
  // The counter runs across all names: "a" and then "b" give user-a-0 and user-b-1.
  auto path = dir() / ("user-" + name + "-" + std::to_string(userDirs_++));
  std::filesystem::create_directories(path);
  return path;
}

std::optional<Watcher::Item> Session::itemOfProcess(pid_t pid) const {
  if (!watcher_) return std::nullopt;
  return watcher_->itemOfProcess(static_cast<uint>(pid));
}

bool Session::startPanelAndAccessibility() {
  if (options_.panel && !startPanel()) {
    return fail("the StatusNotifier watcher could not take its name");
  }
  if (options_.accessibility) {
    accessibility_ = std::make_unique<AccessibilityBus>(QString::fromStdString(busAddress_));
    if (!accessibility_->registered()) return fail("the accessibility bus could not take its name");
  }
  return true;
}

bool Session::startBus() {
  bus_ = std::make_unique<support::SessionBus>(dir_.path());
  if (bus_->address().empty()) {
    return fail("dbus-daemon did not report an address: " + readFile(dir_ / "bus.log"));
  }
  busAddress_ = bus_->address();
  return true;
}

void Session::stopPanel() { watcher_.reset(); }

bool Session::startPanel() {
  // The old watcher has to go first: both use the same connection name and bus name, and its
  // destructor would close the connection under the new one.
  watcher_.reset();
  watcher_ = std::make_unique<Watcher>(QString::fromStdString(busAddress_));
  return watcher_->registered();
}

QDBusConnection Session::bus() const {
  // Later calls get the same connection back, as Qt keeps it under this name until the destructor
  // drops it.
  return QDBusConnection::connectToBus(QString::fromStdString(busAddress_), kBusConnection);
}

Environment Session::environment() const {
  Environment env = baseEnvironment();
  env["DBUS_SESSION_BUS_ADDRESS"] = busAddress_;
  env["HOME"] = (dir_ / "home").string();
  env["XDG_CONFIG_HOME"] = (dir_ / "home" / ".config").string();
  env["XDG_CACHE_HOME"] = (dir_ / "home" / ".cache").string();
  env["XDG_DATA_HOME"] = (dir_ / "home" / ".local" / "share").string();
  return env;
}

std::string missingForX11() {
  for (const char* program : {"Xvfb", "dbus-daemon"}) {
    if (!support::installed(program)) return program;
  }
  return {};
}

}  // namespace desktop
