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

// Both cases name the same compositor and panel, so the second can take over the first's desktop
// in SetUp.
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
  // Each case sets only the words before the command, which the end of the function appends; that
  // is why xterm's -e comes last.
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
      // Counted per process, so two windows open at once get different names on the bus: Test1,
      // then Test2.
      const std::string id = "org.gnome.Terminal.Test" + std::to_string(++count);
      // The title and each word go between single quotes, so none may contain one. If the name is
      // not on the bus within 30 seconds, the && keeps the client from starting.
      std::string script = "'" + wayland::kGnomeTerminalServer.string() + "' --app-id " + id +
                           " & gdbus wait --session --timeout 30 " + id +
                           " && exec gnome-terminal --app-id " + id + " --wait --title '" +
                           title + "' --";
      for (const auto& word : command) script += " '" + word + "'";
      // Returns here because the script already holds the command; the append below would add it
      // again.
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

// ---- the test base ----

std::unique_ptr<WaylandSession>& WaylandTest::shared() {
  static std::unique_ptr<WaylandSession> session;
  return session;
}

// Ends the kept desktop with its suite, so the next suite starts its own.
void WaylandTest::TearDownTestSuite() { shared().reset(); }

void WaylandTest::SetUp() {
  std::string missing;
  if (!WaylandSession::available(GetParam().compositor, GetParam().panel, &missing)) {
    GTEST_SKIP() << missing << " is not installed; the Wayland tests on "
                 << nameOf(GetParam().compositor) << " with " << nameOf(GetParam().panel)
                 << " need it (scripts/install-deps test)";
  }
  auto& kept = shared();
  // The platform is not compared: native or XWayland is a matter of Vostrel's options, not of the
  // desktop.
  if (kept && panelFirst() && kept->compositor() == GetParam().compositor &&
      kept->panelKind() == GetParam().panel) {
    session_ = std::move(kept);
    return;
  }
  kept.reset();
  startOwnSession();
  // startOwnSession marks the desktop as not to be shared; this undoes that for an ordinary test.
  // If the start failed, the recorded failure still keeps it from being passed on.
  ownSession_ = !panelFirst();
}

void WaylandTest::startOwnSession() {
  // The old desktop ends before the new one starts; references from session() are invalid from
  // here on.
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
  // A skipped test gets here without a session.
  if (!session_) return;
  // Kept for the next test only as the desktop was: the windows of this test gone,
  // its item too, the compositor still running.
  std::vector<std::string> left;
  // A test with its own desktop or a failure is ruled out first, without waiting for windows to
  // close.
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

VostrelOptions WaylandTest::onDesk(VostrelOptions options) const {
  options.platform = native() ? "wayland" : "xcb";
  return options;
}

StandInOptions WaylandTest::hostedIn(Host host, const std::string& title, bool ignoreTerm) const {
  StandInOptions options = inSession(session(), {.ignoreTerm = ignoreTerm});
  // Captures by value, since the function is called after this one has returned.
  options.host = [host, title](std::vector<std::string> command) {
    return windowCommand(host, title, std::move(command));
  };
  return options;
}

Child WaylandTest::window(Host host, const std::string& title) {
  SpawnOptions options;
  options.argv = windowCommand(host, title);
  return session().spawn(options);
}

std::vector<WaylandWindow> WaylandTest::windowsOf(const Vostrel& vostrel) const {
  return session().windowsOf(vostrel.pid());
}

std::optional<WaylandWindow> WaylandTest::alertOf(Vostrel& vostrel) const {
  std::vector<WaylandWindow> shown;
  // Also stops when Vostrel has ended, so a crash does not use up the whole wait.
  eventually([&] {
    shown = windowsOf(vostrel);
    return !shown.empty() || vostrel.process().poll();
  });
  if (shown.empty()) return std::nullopt;
  return shown.front();
}

std::vector<MenuEntry> WaylandTest::waitChecked(const Vostrel& vostrel, const ItemView& item) {
  std::vector<MenuEntry> menu;
  const bool done = eventually([&] {
    menu = item.menu();
    return !vostrel.launcherCalls().empty() && enabledIn(menu, kCheck) && enabledIn(menu, kQuit);
  });
  // Records a failure but lets the test go on, as a function that returns a value cannot use
  // ASSERT.
  EXPECT_TRUE(done) << "the start-up check never finished; the menu reads:\n" << describe(menu);
  return menu;
}

}  // namespace desktop
