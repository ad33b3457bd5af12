// "Open Tarnwick" brings the terminal the parent runs in to the front, under a real
// window manager, with another terminal and another window about.
#include <sstream>

#include "tests/session/desktop_test.h"

namespace desktop {
namespace {

class OpenTarnwick : public DesktopTest {
 protected:
  SessionOptions sessionOptions() const override { return {.windowManager = true}; }

  // A window of its own with a title to find it by; the command keeps it open.
  Child window(const std::string& program, const std::string& title) {
    SpawnOptions options;
    options.env = session().environment();
    options.argv = program == "xmessage"
                       ? std::vector<std::string>{"xmessage", "-title", title, title}
                       : std::vector<std::string>{"xterm", "-title", title, "-e", "cat"};
    return Child(options);
  }
};

TEST_F(OpenTarnwick, RaisesTheParentsTerminalUnlessTheTerminalAskedForIsITerm) {
  // The other terminal comes first, so a pick by list order alone would take it.
  Child otherTerminal = window("xterm", "other-terminal");
  const unsigned long other = session().windowTitled("other-terminal");
  ASSERT_NE(other, 0u) << "the other terminal did not show";
  Child markerWindow = window("xmessage", "marker-window");
  const unsigned long marker = session().windowTitled("marker-window");
  ASSERT_NE(marker, 0u) << "the marker window did not show";

  // The stand-in keeps running through "Quit Tarnwick", which marks where a run's
  // actions have all been handled.
  StandIn parent(session().environment(), {"xterm", "-title", "tarnwick-terminal"},
                 /*ignoreTerm=*/true);
  ASSERT_TRUE(parent.ready()) << "the stand-in did not start in its terminal";
  const unsigned long terminal = session().windowTitled("tarnwick-terminal");
  ASSERT_NE(terminal, 0u) << "the stand-in's terminal did not show";

  struct Case {
    std::optional<std::string> termProgram;
    bool raises;
  };
  const std::vector<Case> cases = {
      {"iTerm.app", false},
      {std::nullopt, true},
      {"iterm.app", true},  // only the exact name means iTerm
      {"Apple_Terminal", true},
  };
  std::size_t logLines = 1;  // "ready"
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const auto& [termProgram, raises] = cases[n];
    SCOPED_TRACE("TERM_PROGRAM " + termProgram.value_or("unset"));
    ASSERT_TRUE(session().activate(other)) << "the other terminal could not be made active";

    VostrelOptions options;
    if (termProgram) options.extraEnv["TERM_PROGRAM"] = *termProgram;
    Vostrel vostrel(session(), parent.pid(), options);
    const ItemView* item = vostrel.item();
    ASSERT_TRUE(item) << "no item registered";
    menuWhen(
        *item, [](const auto& m) { return enabledIn(m, kQuit) && enabledIn(m, kCheck); },
        "show the start-up check done");

    // Every change of the active window, from before the click to the marker's turn.
    const auto spyLog = scratch() / ("active-" + std::to_string(n) + ".log");
    SpawnOptions spyOptions;
    spyOptions.argv = {"xprop", "-root", "-spy", "-notype", "_NET_ACTIVE_WINDOW"};
    spyOptions.env = session().environment();
    spyOptions.stdoutPath = spyLog;
    Child spy(spyOptions);
    ASSERT_TRUE(eventually([&] { return !readFile(spyLog).empty(); }));

    ASSERT_TRUE(item->click(kOpen, /*waitForReply=*/true));
    if (raises) {
      EXPECT_TRUE(eventually([&] { return session().activeWindow() == terminal; }))
          << "the active window is " << session().activeWindow() << ", the terminal " << terminal;
    } else {
      // Quit is handled after Open; once the parent logs it, Open's request (if any) has
      // reached the window manager, which handles it before the marker's activation.
      ASSERT_TRUE(item->click(kQuit, /*waitForReply=*/true));
      ASSERT_EQ(parent.logOnce(logLines + 1).size(), logLines + 1)
          << "Quit did not reach the parent";
      ++logLines;
      ASSERT_TRUE(session().activate(marker));
      spy.stop();
      std::ostringstream terminalHex;
      terminalHex << "0x" << std::hex << terminal;
      const std::string changes = readFile(spyLog);
      EXPECT_EQ(changes.find(terminalHex.str() + "\n"), std::string::npos)
          << "the terminal became active; the active window went:\n"
          << changes;
    }
    EXPECT_SILENT(vostrel);
  }
}

TEST_F(OpenTarnwick, RaisesTheHostingTerminalOfAnUnknownClassOverAKnownOneThatHostsNothing) {
  // A known terminal (xterm's own class), and a window that is active before the click.
  Child otherTerminal = window("xterm", "other-terminal");
  const unsigned long other = session().windowTitled("other-terminal");
  ASSERT_NE(other, 0u) << "the other terminal did not show";
  Child markerWindow = window("xmessage", "marker-window");
  const unsigned long marker = session().windowTitled("marker-window");
  ASSERT_NE(marker, 0u) << "the marker window did not show";

  // Tarnwick's terminal under a class no table of terminals holds (as mlterm's, Tabby's
  // or any new terminal's would be).
  StandIn parent(
      session().environment(),
      {"xterm", "-name", "quillterm", "-class", "Quillterm", "-title", "tarnwick-terminal"},
      /*ignoreTerm=*/true);
  ASSERT_TRUE(parent.ready()) << "the stand-in did not start in its terminal";
  const unsigned long terminal = session().windowTitled("tarnwick-terminal");
  ASSERT_NE(terminal, 0u) << "the stand-in's terminal did not show";
  const auto klass = session().x({"xprop", "-id", std::to_string(terminal), "WM_CLASS"});
  ASSERT_TRUE(klass && klass->find("\"Quillterm\"") != std::string::npos) << klass.value_or("");

  ASSERT_TRUE(session().activate(marker)) << "the marker window could not be made active";
  Vostrel vostrel(session(), parent.pid());
  const ItemView* item = vostrel.item();
  ASSERT_TRUE(item) << "no item registered";
  menuWhen(
      *item, [](const auto& m) { return enabledIn(m, kQuit) && enabledIn(m, kCheck); },
      "show the start-up check done");
  ASSERT_TRUE(item->click(kOpen, /*waitForReply=*/true));
  EXPECT_TRUE(eventually([&] { return session().activeWindow() == terminal; }))
      << "the active window is " << session().activeWindow() << ", the terminal " << terminal
      << ", the other terminal " << other;
  EXPECT_SILENT(vostrel);
}

}  // namespace
}  // namespace desktop
