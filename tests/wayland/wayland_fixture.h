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
// Vostrel: wayland natively or xcb through XWayland), in which the stand-in parent and the
// built vostrel run as its user (Running, Vostrel and StandIn of tests/session/vostrel.h).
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
  const WaylandSession& session() const { return *session_; }
  bool native() const { return GetParam().native; }
  bool onSway() const { return GetParam().compositor == Compositor::sway; }
  bool onGnome() const { return GetParam().compositor == Compositor::gnome; }
  bool onPlasma() const { return GetParam().panel == Panel::plasma; }
  // The terminal that runs natively here (foot on sway, gnome-terminal on GNOME, the
  // test window on KWin, where foot ends at once) and the one over XWayland.
  Host nativeTerminal() const;

  // Vostrel's options on this desk: Qt's wayland platform natively, else xcb.
  VostrelOptions onDesk(VostrelOptions options = {}) const;
  // The stand-in parent in the session as the command of a window of this kind.
  StandInOptions hostedIn(Host host, const std::string& title, bool ignoreTerm = false) const;
  // A window of another program, open until the test ends.
  Child window(Host host, const std::string& title);
  // Vostrel's windows as the compositor records them.
  std::vector<WaylandWindow> windowsOf(const Vostrel& vostrel) const;
  // The alert once the compositor shows one of vostrel's windows; nullopt if none comes.
  std::optional<WaylandWindow> alertOf(Vostrel& vostrel) const;
  // The start-up check has answered: the launcher logged it and Check is enabled.
  std::vector<MenuEntry> waitChecked(const Vostrel& vostrel, const ItemView& item);

 private:
  static std::unique_ptr<WaylandSession>& shared();
  std::unique_ptr<WaylandSession> session_;
  bool ownSession_ = false;
};

}  // namespace desktop
