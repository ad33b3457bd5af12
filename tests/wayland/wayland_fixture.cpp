#include "tests/wayland/wayland_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include "tests/session/wayland_session_p.h"
#include "tests/support/programs.h"

namespace desktop {

std::string deskName(const ::testing::TestParamInfo<Desk>& info) {
  return info.param.native ? "Native" : "XWayland";
}

void PrintTo(const Desk& desk, std::ostream* out) {
  *out << nameOf(desk.compositor) << " with " << nameOf(desk.panel) << ", Vostrel "
       << (desk.native ? "native" : "through XWayland");
}

std::vector<Desk> desksOf(Compositor compositor, Panel panel) {
  return {{compositor, panel, true}, {compositor, panel, false}};
}

const char* nameOf(Host host) {
  switch (host) {
    case Host::none:
      return "none";
    case Host::foot:
      return "foot";
    case Host::xterm:
      return "xterm";
    case Host::gnomeTerminal:
      return "gnome-terminal";
    case Host::testWindow:
      return "test window";
  }
  return "?";
}

std::vector<std::string> windowCommand(Host host, const std::string& title,
                                       std::vector<std::string> command) {
  // cat at a terminal waits for input for good; the test window stays open by itself.
  if (command.empty() && host != Host::testWindow) command = {"cat"};
  std::vector<std::string> argv;
  switch (host) {
    case Host::foot:
      argv = {"foot", "-T", title};
      break;
    case Host::xterm:
      argv = {"xterm", "-title", title, "-e"};
      break;
    case Host::gnomeTerminal: {
      // A terminal server of the window's own (no bus activation here): the window is
      // its, and the command its child. The client waits until the server is on the
      // bus, and then for the command's end.
      static int count = 0;
      const std::string id = "org.gnome.Terminal.Test" + std::to_string(++count);
      std::string script = "'" + wayland::kGnomeTerminalServer.string() + "' --app-id " + id +
                           " & gdbus wait --session --timeout 30 " + id +
                           " && exec gnome-terminal --app-id " + id + " --wait --title '" +
                           title + "' --";
      for (const auto& word : command) script += " '" + word + "'";
      return {"/bin/sh", "-c", script};
    }
    case Host::testWindow:
      argv = {WaylandSession::reachable(support::program("test-window")).string(), title};
      break;
    case Host::none:
      break;
  }
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

// ---- the stand-in parent ----

WaylandParent::WaylandParent(const WaylandSession& session, Host host, const std::string& title,
                             bool ignoreTerm)
    : dir_(session.userDir("parent")), hosted_(host != Host::none) {
  const std::string command =
      "echo $$ > '" + (dir_ / "parent.pid").string() + "'; exec '" +
      WaylandSession::reachable(support::program("standin-parent")).string() + "' '" +
      (dir_ / "parent.log").string() + "'" + (ignoreTerm ? " --ignore-term" : "");
  SpawnOptions options;
  options.stdoutPath = dir_ / "parent.out";
  options.stderrPath = dir_ / "parent.err";
  options.argv = {"/bin/sh", "-c", command};
  if (hosted_) options.argv = windowCommand(host, title, options.argv);
  child_ = session.spawn(options);
}

bool WaylandParent::ready() const {
  return eventually([&] {
    auto log = this->log();
    return !log.empty() && log.front() == "ready" && pid() > 0;
  });
}

std::vector<std::string> WaylandParent::log() const { return lines(readFile(dir_ / "parent.log")); }

std::vector<std::string> WaylandParent::logOnce(std::size_t count) const {
  eventually([&] { return log().size() >= count; });
  return log();
}

pid_t WaylandParent::pid() const {
  try {
    return static_cast<pid_t>(std::stol(readFile(dir_ / "parent.pid")));
  } catch (...) {
    return 0;
  }
}

// ---- vostrel ----

WaylandVostrel::WaylandVostrel(WaylandSession& session, pid_t parent, bool native,
                               VostrelOptions options)
    : session_(session), dir_(session.userDir("vostrel")) {
  SpawnOptions spawn;
  spawn.env["QT_QPA_PLATFORM"] = native ? "wayland" : "xcb";
  spawn.env["LAUNCHER_LOG"] = dir_ / "launcher.log";
  spawn.env["LAUNCHER_VERSION"] = dir_ / "version";
  for (const auto& [key, value] : options.extraEnv) spawn.env[key] = value;
  setVersion(options.version);
  spawn.argv = {WaylandSession::reachable(vostrelBinary()).string(),
                WaylandSession::reachable(support::program("desktop-launcher")).string(),
                std::to_string(parent), options.label};
  // Opened by the test process before the change of user: its own folder will do.
  spawn.stdoutPath = outDir_ / "stdout";
  spawn.stderrPath = outDir_ / "stderr";
  child_ = session.spawn(spawn);
}

WaylandVostrel::~WaylandVostrel() { child_.stop(); }

std::optional<Watcher::Item> WaylandVostrel::registration() const {
  return session_.itemOfProcess(child_.pid());
}

const ItemView* WaylandVostrel::item() {
  auto locate = [this] { return session_.itemOfProcess(child_.pid()); };
  if (!eventually([&] { return locate().has_value() || child_.poll(); }) || !locate()) {
    return nullptr;
  }
  if (!view_) view_ = std::make_unique<ItemView>(session_.bus(), locate);
  return view_.get();
}

bool WaylandVostrel::activate() {
  const ItemView* view = item();
  return view && view->activate();
}

std::optional<WaylandWindow> WaylandVostrel::alert() {
  std::vector<WaylandWindow> shown;
  eventually([&] {
    shown = windows();
    return !shown.empty() || child_.poll();
  });
  if (shown.empty()) return std::nullopt;
  return shown.front();
}

std::vector<std::string> WaylandVostrel::launcherCalls() const {
  return lines(readFile(dir_ / "launcher.log"));
}

void WaylandVostrel::setVersion(const std::string& version) {
  if (version.empty()) {
    std::filesystem::remove(dir_ / "version");
  } else {
    writeFile(dir_ / "version", version + "\n");
  }
}

WaylandRunning::WaylandRunning(WaylandSession& session, bool native, VostrelOptions options)
    : parent(session),
      vostrel(session, (parent.ready(), parent.pid()), native, std::move(options)) {
  if (parent.ready()) item = vostrel.item();
}

std::string WaylandRunning::failure() const {
  if (!parent.ready()) return "the stand-in parent did not get ready";
  if (!item) return "no item registered with the panel";
  return {};
}

// ---- the test base ----

std::unique_ptr<WaylandSession>& WaylandTest::shared() {
  static std::unique_ptr<WaylandSession> session;
  return session;
}

void WaylandTest::TearDownTestSuite() { shared().reset(); }

void WaylandTest::SetUp() {
  std::string missing;
  if (!WaylandSession::available(GetParam().compositor, GetParam().panel, &missing)) {
    GTEST_SKIP() << missing << " is not installed; the Wayland tests on "
                 << nameOf(GetParam().compositor) << " with " << nameOf(GetParam().panel)
                 << " need it (scripts/install-deps test)";
  }
  auto& kept = shared();
  if (kept && panelFirst() && kept->compositor() == GetParam().compositor &&
      kept->panelKind() == GetParam().panel) {
    session_ = std::move(kept);
    return;
  }
  kept.reset();
  startOwnSession();
  ownSession_ = !panelFirst();
}

void WaylandTest::startOwnSession() {
  session_.reset();
  WaylandOptions options;
  options.compositor = GetParam().compositor;
  options.panelKind = GetParam().panel;
  options.panel = panelFirst();
  session_ = std::make_unique<WaylandSession>(options);
  ownSession_ = true;
  ASSERT_EQ(session_->failure(), "");
}

void WaylandTest::TearDown() {
  if (!session_) return;
  // Kept for the next test only as the desktop was: the windows of this test gone,
  // its item too, the compositor still running.
  std::vector<std::string> left;
  const bool clean = !ownSession_ && !HasFailure() && eventually([&] {
    auto windows = session_->windows();
    if (!windows) return false;
    left.clear();
    for (const auto& w : *windows) left.push_back(w.title);
    return left.empty() && session_->registeredItems().empty();
  });
  if (clean) {
    shared() = std::move(session_);
  } else {
    session_.reset();
  }
}

Host WaylandTest::nativeTerminal() const {
  switch (GetParam().compositor) {
    case Compositor::sway:
      return Host::foot;
    case Compositor::gnome:
      return Host::gnomeTerminal;
    case Compositor::kwin:
      return Host::testWindow;
  }
  return Host::testWindow;
}

Child WaylandTest::window(Host host, const std::string& title) {
  SpawnOptions options;
  options.argv = windowCommand(host, title);
  return session().spawn(options);
}

std::vector<MenuEntry> WaylandTest::waitChecked(const WaylandVostrel& vostrel,
                                                const ItemView& item) {
  std::vector<MenuEntry> menu;
  const bool done = eventually([&] {
    menu = item.menu();
    return !vostrel.launcherCalls().empty() && enabledIn(menu, kCheck) && enabledIn(menu, kQuit);
  });
  EXPECT_TRUE(done) << "the start-up check never finished; the menu reads:\n" << describe(menu);
  return menu;
}

}  // namespace desktop
