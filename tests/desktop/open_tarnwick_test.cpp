// "Open Tarnwick" brings the terminal the parent runs in to the front, under a real
// window manager, with another terminal and another window about; and it holds nothing
// while the X server or KWin it asks does not answer, or KWin answers far too much.
#include <signal.h>

#include <algorithm>
#include <sstream>

#include "tests/session/desktop_test.h"
#include "tests/support/proc.h"
#include "tests/support/programs.h"

namespace desktop {
namespace {

// The start-up check has answered: Check for Updates… and Quit are enabled again.
void startUpCheckDone(const ItemView& item) {
  menuWhen(
      item, [](const auto& m) { return enabledIn(m, kQuit) && enabledIn(m, kCheck); },
      "show the start-up check done");
}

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
    startUpCheckDone(*item);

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
  startUpCheckDone(*item);
  ASSERT_TRUE(item->click(kOpen, /*waitForReply=*/true));
  EXPECT_TRUE(eventually([&] { return session().activeWindow() == terminal; }))
      << "the active window is " << session().activeWindow() << ", the terminal " << terminal
      << ", the other terminal " << other;
  EXPECT_SILENT(vostrel);
}

class OpenTarnwickWhileXIsStopped : public DesktopTest {};

// The X server stops answering (a hung XWayland, a stopped Xvfb) while Vostrel runs on it:
// Open Tarnwick's question goes to it from a thread of Vostrel's own, so the menu goes on
// answering meanwhile, a second choice too, and the parent's end still ends Vostrel.
TEST_F(OpenTarnwickWhileXIsStopped, TheMenuAndTheParentWatchGoOn) {
  Running run(session());
  ASSERT_EQ(run.failure(), "");
  startUpCheckDone(*run.item);
  const auto menuPath = run.item->menuPath();
  ASSERT_TRUE(menuPath);
  const auto xserver = support::proc::childNamed(getpid(), "Xvfb");
  ASSERT_TRUE(xserver) << "no Xvfb of the test's own";

  kill(*xserver, SIGSTOP);
  struct Resume {
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{*xserver};
  ASSERT_TRUE(run.item->click(kOpen, /*waitForReply=*/true));
  // The question has gone to the X server, which holds it.
  EXPECT_TRUE(eventually([&] {
    return support::proc::hasThread(run.vostrel.pid(), "vostrel-x11");
  })) << "Open Tarnwick never asked the X server";
  for (int read = 0; read < 3; ++read) {
    const auto menu = run.item->menuAt(*menuPath);
    ASSERT_TRUE(menu) << "the menu did not answer while the X server was stopped";
    EXPECT_TRUE(enabledIn(*menu, kOpen)) << describe(*menu);
  }
  ASSERT_TRUE(run.item->click(kOpen, /*waitForReply=*/true));
  EXPECT_TRUE(run.item->menuAt(*menuPath)) << "a second Open Tarnwick held the menu";

  run.parent.process().signal(SIGKILL);
  ASSERT_TRUE(run.parent.process().waitExit());
  const auto status = run.vostrel.process().waitExit(60s);
  ASSERT_TRUE(status) << "vostrel outlived its parent";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describeStatus(*status);
  EXPECT_SILENT(run.vostrel);
}

// KWin's scripting on the session bus, as a KWin that answers nothing, or one that reports
// far more than any KWin would.
class OpenTarnwickBesideAFaultyKWin : public DesktopTest {
 protected:
  // The stand-in, once it owns KWin's name; its calls are logged in log.
  std::optional<Child> kwin(const std::string& mode) {
    SpawnOptions options;
    options.argv = {support::program("desktop-kwin-stub"), mode};
    options.env = session().environment();
    options.stdoutPath = log_;
    Child stub(options);
    if (!eventually([&] { return !calls().empty() && calls().front() == "ready"; }))
      return std::nullopt;
    return stub;
  }
  std::vector<std::string> calls() const { return lines(readFile(log_)); }
  std::size_t count(const std::string& call) const {
    const auto all = calls();
    return std::size_t(std::count(all.begin(), all.end(), call));
  }

 private:
  std::filesystem::path log_ = scratch() / "kwin.log";
};

// Asked once, given up without being asked again, and the menu answers meanwhile: it
// answers while the first call is still unanswered, before any second one.
TEST_F(OpenTarnwickBesideAFaultyKWin, ASilentKWinIsAskedOnceAndTheMenuAnswersMeanwhile) {
  auto stub = kwin("silent");
  ASSERT_TRUE(stub) << "the stand-in for KWin did not start";
  Running run(session());
  ASSERT_EQ(run.failure(), "");
  startUpCheckDone(*run.item);
  const auto menuPath = run.item->menuPath();
  ASSERT_TRUE(menuPath);
  ASSERT_TRUE(run.item->click(kOpen, /*waitForReply=*/true));
  ASSERT_TRUE(eventually([&] { return count("loadScript") == 1; })) << "KWin was never asked";
  EXPECT_TRUE(run.item->menuAt(*menuPath)) << "the menu did not answer";
  EXPECT_EQ(count("loadScript"), 1u) << "the menu answered only after KWin was asked again";
  // Given up: the script, should KWin still load it, is unloaded.
  ASSERT_TRUE(eventually([&] { return count("unloadScript") == 1; }));
  EXPECT_EQ(count("loadScript"), 1u);
  EXPECT_SILENT(run.vostrel);
}

// A report of 30 MiB is refused unread; what it took is given back.
TEST_F(OpenTarnwickBesideAFaultyKWin, AHugeReportIsRefusedAndLittleOfItStaysResident) {
  auto stub = kwin("huge");
  ASSERT_TRUE(stub) << "the stand-in for KWin did not start";
  Running run(session());
  ASSERT_EQ(run.failure(), "");
  startUpCheckDone(*run.item);
  const long before = support::proc::statusNumber(run.vostrel.pid(), "VmRSS");
  ASSERT_TRUE(run.item->click(kOpen, /*waitForReply=*/true));
  ASSERT_TRUE(eventually([&] { return count("reported") == 1 && count("unloadScript") == 1; }))
      << "the report was not sent, or its script never unloaded";
  // Once the menu answers, the report has been dealt with.
  ASSERT_EQ(run.item->menu().size(), 7u);
  const long after = support::proc::statusNumber(run.vostrel.pid(), "VmRSS");
  // It went through as 30 MiB of text, 60 MiB once decoded; far less of it may stay.
  EXPECT_LT(after - before, 16 * 1024)
      << "resident before " << before << " KiB, after " << after << " KiB";
  EXPECT_EQ(count("loadScript"), 1u) << "a refused report is not asked for again";
  EXPECT_SILENT(run.vostrel);
}

}  // namespace
}  // namespace desktop
