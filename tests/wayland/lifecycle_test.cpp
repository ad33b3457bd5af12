// Vostrel lives as long as its parent under a Wayland compositor as on X11, and ends
// quietly when the compositor itself goes.
#include <signal.h>
#include <sys/wait.h>

#include "tests/wayland/wayland_fixture.h"

namespace desktop {
namespace {

class Lifecycle : public WaylandTest {};

TEST_P(Lifecycle, QuitTheParentsEndAndTheCompositorsEndEndVostrelQuietly) {
  enum class End { quit, parentKilled, compositorGone };
  struct Case {
    End end;
    const char* what;
    int status;  // Vostrel's exit status
  };
  const std::vector<Case> cases = {
      {End::quit, "Quit Tarnwick", 0},
      {End::parentKilled, "the parent killed", 0},
      // Its display is gone: the status of a lost display.
      {End::compositorGone, "the compositor gone", 1},
  };
  for (const auto& [end, what, status] : cases) {
    SCOPED_TRACE(what);
    if (end == End::compositorGone) {
      // A desktop of its own, which no other test shares.
      startOwnSession();
      if (HasFatalFailure()) return;
    }
    Running run(session(), onDesk());
    ASSERT_EQ(run.failure(), "");
    StandIn& parent = run.parent;
    Vostrel& vostrel = run.vostrel;
    const ItemView* item = run.item;
    waitChecked(vostrel, *item);
    switch (end) {
      case End::quit:
        ASSERT_TRUE(item->click(kQuit, /*waitForReply=*/true));
        ASSERT_TRUE(parent.process().waitExit()) << "the parent was not asked to end";
        EXPECT_EQ(parent.log(), (std::vector<std::string>{"ready", "TERM"}));
        break;
      case End::parentKilled:
        parent.process().signal(SIGKILL);
        ASSERT_TRUE(parent.process().waitExit());
        break;
      case End::compositorGone:
        session().stopCompositor();
        break;
    }
    auto ended = vostrel.process().waitExit();
    ASSERT_TRUE(ended) << "vostrel outlived " << what;
    EXPECT_EQ(describeStatus(*ended), "exit " + std::to_string(status));
    EXPECT_SILENT(vostrel);
  }
}

INSTANTIATE_ON_EVERY_DESKTOP(Lifecycle);

}  // namespace
}  // namespace desktop
