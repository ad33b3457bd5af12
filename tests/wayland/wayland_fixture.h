#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/session/desktop_test.h"
#include "tests/session/vostrel.h"
#include "tests/session/wayland_session.h"

// What the Wayland tests share: a desktop (compositor and panel, and Qt's platform for
// Vostrel: wayland natively or xcb through XWayland), the stand-in parent and the built
// vostrel run inside the session as its user.
namespace desktop {

struct Desk {
  Compositor compositor;
  Panel panel;
  bool native;  // Vostrel on Qt's wayland platform; else on xcb through XWayland
};
// "Native" or "XWayland": the suite's name says the desktop.
std::string deskName(const ::testing::TestParamInfo<Desk>& info);
// For gtest's listing of the cases: "gnome-shell with GNOME Shell's AppIndicator
// extension, Vostrel native".
void PrintTo(const Desk& desk, std::ostream* out);
// The desktop with Vostrel native and through XWayland.
std::vector<Desk> desksOf(Compositor compositor, Panel panel);

// A suite on every desktop, each a suite of its own (Sway/Item, KWin/Item, Plasma/Item,
// Gnome/Item), which ctest runs as one test that starts its desktop once.
#define INSTANTIATE_ON_EVERY_DESKTOP(suite)                                                    \
  INSTANTIATE_TEST_SUITE_P(Sway, suite,                                                        \
                           ::testing::ValuesIn(desksOf(Compositor::sway, Panel::waybar)),      \
                           deskName);                                                          \
  INSTANTIATE_TEST_SUITE_P(KWin, suite,                                                        \
                           ::testing::ValuesIn(desksOf(Compositor::kwin, Panel::waybar)),      \
                           deskName);                                                          \
  INSTANTIATE_TEST_SUITE_P(Plasma, suite,                                                      \
                           ::testing::ValuesIn(desksOf(Compositor::kwin, Panel::plasma)),      \
                           deskName);                                                          \
  INSTANTIATE_TEST_SUITE_P(Gnome, suite,                                                       \
                           ::testing::ValuesIn(desksOf(Compositor::gnome, Panel::gnomeShell)), \
                           deskName)

// What hosts a window of a test: a real terminal or a small test window.
enum class Host { none, foot, xterm, gnomeTerminal, testWindow };
const char* nameOf(Host host);

// The argv that opens a window of this kind titled so, running command in it (none: a
// command that keeps it open).
std::vector<std::string> windowCommand(Host host, const std::string& title,
                                       std::vector<std::string> command = {});

// The stand-in parent in the session, started directly or as the command of a window.
class WaylandParent {
 public:
  WaylandParent(const WaylandSession& session, Host host = Host::none,
                const std::string& title = "tarnwick-terminal", bool ignoreTerm = false);

  // Waits until it has written "ready" (its handlers are in place).
  bool ready() const;
  std::vector<std::string> log() const;
  std::vector<std::string> logOnce(std::size_t count) const;
  pid_t pid() const;
  // The process the test started: the stand-in, or the window hosting it.
  Child& process() { return child_; }

 private:
  std::filesystem::path dir_;
  Child child_;
  bool hosted_;
};

class WaylandVostrel {
 public:
  WaylandVostrel(WaylandSession& session, pid_t parent, bool native, VostrelOptions options = {});
  ~WaylandVostrel();

  pid_t pid() const { return child_.pid(); }
  Child& process() { return child_; }
  std::string out() const { return readFile(outDir_.path() / "stdout"); }
  std::string err() const { return readFile(outDir_.path() / "stderr"); }

  // Waits for the item to register with the panel; null if it does not.
  const ItemView* item();
  // The item as the watcher lists it now.
  std::optional<Watcher::Item> registration() const;
  // A left click on the item as a host that does not read ItemIsMenu sends it (Activate).
  bool activate();
  // The alert once the compositor shows one of vostrel's windows.
  std::optional<WaylandWindow> alert();
  std::vector<WaylandWindow> windows() const { return session_.windowsOf(child_.pid()); }

  std::vector<std::string> launcherCalls() const;
  void setVersion(const std::string& version);

 private:
  WaylandSession& session_;
  std::filesystem::path dir_;
  TempDir outDir_{"wayland-run"};
  Child child_;
  std::unique_ptr<ItemView> view_;
};

// The common start: a stand-in parent that is ready, vostrel beside it, and its item.
struct WaylandRunning {
  WaylandRunning(WaylandSession& session, bool native, VostrelOptions options = {});
  // Empty when the parent got ready and the item registered; else what did not.
  std::string failure() const;

  WaylandParent parent;
  WaylandVostrel vostrel;
  const ItemView* item = nullptr;
};

// The tests of a suite share one desktop while each leaves it as it found it: no
// windows of their own left, no item registered, the panel there. One that ends the
// compositor, changes the panel or fails gets a new desktop for the next test.
class WaylandTest : public ::testing::TestWithParam<Desk> {
 public:
  static void TearDownTestSuite();

 protected:
  // A test whose panel comes later has a desktop of its own.
  virtual bool panelFirst() const { return true; }
  void SetUp() override;
  void TearDown() override;
  // A new desktop for the rest of this test (and none shared with the next).
  void startOwnSession();

  WaylandSession& session() { return *session_; }
  bool native() const { return GetParam().native; }
  bool onSway() const { return GetParam().compositor == Compositor::sway; }
  bool onGnome() const { return GetParam().compositor == Compositor::gnome; }
  bool onPlasma() const { return GetParam().panel == Panel::plasma; }
  // The terminal that runs natively here (foot on sway, gnome-terminal on GNOME, the
  // test window on KWin, where foot ends at once) and the one over XWayland.
  Host nativeTerminal() const;

  // A window of another program, open until the test ends.
  Child window(Host host, const std::string& title);
  // The start-up check has answered: the launcher logged it and Check is enabled.
  std::vector<MenuEntry> waitChecked(const WaylandVostrel& vostrel, const ItemView& item);

 private:
  static std::unique_ptr<WaylandSession>& shared();
  std::unique_ptr<WaylandSession> session_;
  bool ownSession_ = false;
};

}  // namespace desktop
