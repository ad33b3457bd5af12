// The running-application registry against a private X server: the test plays the
// window manager, publishing the client list and reading the activation requests.
#include "platform/running_apps.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "platform/windows/running_apps_p.h"
#include "platform/windows/window_backend_p.h"
#include "tests/qt/peer_support.h"
#include "tests/qt/support.h"
#include "tests/support/bus.h"
#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/xserver.h"

// Last: Xlib's macros clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace peertest;

// A child that is killed and reaped when the test leaves, also on a failed assertion.
support::Child spawn(const std::vector<std::string>& argv) {
  support::SpawnOptions options;
  options.argv = argv;
  options.env = support::baseEnvironment();
  return support::Child(options);
}

// Xvfb on a display number it picks itself; DISPLAY names it while the test runs.
class PrivateX {
 public:
  PrivateX() : dir_("registry"), server_(dir_ / "xvfb.log", "640x480x24") {
    if (server_.display().empty()) return;
    const char* old = std::getenv("DISPLAY");
    if (old) saved_ = old;
    hadDisplay_ = old != nullptr;
    setenv("DISPLAY", server_.display().c_str(), 1);
    display_ = XOpenDisplay(nullptr);
  }
  ~PrivateX() {
    if (display_) XCloseDisplay(display_);
    if (hadDisplay_)
      setenv("DISPLAY", saved_.c_str(), 1);
    else
      unsetenv("DISPLAY");
  }
  Display* display() const { return display_; }
  support::Child& server() { return server_.process(); }

 private:
  support::TempDir dir_;
  support::XServer server_;
  Display* display_ = nullptr;
  std::string saved_;
  bool hadDisplay_ = false;
};

class RegistryOverX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x_.display()) GTEST_SKIP() << "no Xvfb to run a private X server";
    // The X server is the only mechanism here: no compositor's socket, and no session
    // bus with a KWin (each test runs in a process of its own, before any bus is used).
    unsetenv("SWAYSOCK");
    unsetenv("I3SOCK");
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vostrel-test-bus", 1);
    root_ = DefaultRootWindow(dpy());
    // As the window manager: client messages sent to the root window come here.
    XSelectInput(dpy(), root_, SubstructureRedirectMask);
    XSync(dpy(), False);
  }

  Display* dpy() const { return x_.display(); }
  Atom atom(const char* name) const { return XInternAtom(dpy(), name, False); }

  Window client(const char* name, const char* klass, pid_t pid) {
    Window window = XCreateSimpleWindow(dpy(), root_, 0, 0, 10, 10, 0, 0, 0);
    XClassHint hint{const_cast<char*>(name), const_cast<char*>(klass)};
    XSetClassHint(dpy(), window, &hint);
    if (pid > 0) {
      const long value = pid;
      XChangeProperty(dpy(), window, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&value), 1);
    }
    return window;
  }

  void publish(const char* property, const std::vector<Window>& windows) {
    std::vector<long> values(windows.begin(), windows.end());
    XChangeProperty(dpy(), root_, atom(property), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()), int(values.size()));
    XSync(dpy(), False);
  }

  // The _NET_ACTIVE_WINDOW requests received so far, with their source indication.
  std::vector<std::pair<Window, long>> activationRequests() {
    XSync(dpy(), False);
    std::vector<std::pair<Window, long>> requests;
    XEvent event;
    while (XCheckTypedEvent(dpy(), ClientMessage, &event)) {
      if (event.xclient.message_type == atom("_NET_ACTIVE_WINDOW"))
        requests.emplace_back(event.xclient.window, event.xclient.data.l[0]);
    }
    return requests;
  }

  PrivateX x_;
  Window root_ = 0;
};

TEST_F(RegistryOverX, HostingWindowsWinWhateverTheirClassNearestFirst) {
  // Tarnwick is a child of this process, which plays the terminal it runs in; this
  // process's own parent plays a terminal further out.
  const pid_t self = getpid(), outer = getppid();
  support::Child tarnwick = spawn({"sleep", "60"});
  ASSERT_GT(tarnwick.pid(), 0);
  const pid_t otherTerminal = 999990, browser = 999991, iterm = 999992;

  const Window firefox = client("Navigator", "firefox", browser);
  const Window kitty = client("kitty", "kitty", otherTerminal);
  // A terminal of a class no table knows, hosting Tarnwick.
  const Window quill1 = client("quillterm", "Quillterm", self);
  const Window xterm = client("xterm", "XTerm", outer);
  const Window gnome = client("gnome-terminal-server", "Gnome-terminal", 0);
  const Window quill2 = client("quillterm", "Quillterm", self);
  const Window iterm2 = client("iTerm2", "iTerm2", iterm);
  const Window gone = 0x7ffff0;  // listed, but no such window: X errors stay quiet
  publish("_NET_CLIENT_LIST", {firefox, kitty, quill1, gnome, xterm, gone, quill2, iterm2});

  // As the window manager lists them, each with its process and class, and no more.
  const auto ewmh = vostrel::platform::qt::makeEwmhBackend();
  const auto listed = windows(*ewmh);
  ASSERT_TRUE(listed && listed->has_value());
  std::vector<std::tuple<std::uint64_t, pid_t, std::string, std::string>> seen;
  for (const auto& w : **listed) seen.emplace_back(w.handle, w.pid, w.instance, w.klass);
  EXPECT_EQ(seen, (decltype(seen){{firefox, browser, "Navigator", "firefox"},
                                  {kitty, otherTerminal, "kitty", "kitty"},
                                  {quill1, self, "quillterm", "Quillterm"},
                                  {gnome, 0, "gnome-terminal-server", "Gnome-terminal"},
                                  {xterm, outer, "xterm", "XTerm"},
                                  {gone, 0, "", ""},
                                  {quill2, self, "quillterm", "Quillterm"},
                                  {iterm2, iterm, "iTerm2", "iTerm2"}}));

  const auto near = ask("com.apple.Terminal", tarnwick.pid());
  ASSERT_TRUE(near);
  // Known terminals that host nothing are not offered in place of the ones that do.
  ASSERT_EQ(pids(*near), (std::vector<pid_t>{self, outer}));
  EXPECT_EQ(windowsOf((*near)[0]), (std::vector<std::uint64_t>{quill1, quill2}));
  EXPECT_EQ(RunningApplication::Impl::of((*near)[0]).choice.name, "Quillterm");
  EXPECT_EQ(windowsOf((*near)[1]), (std::vector<std::uint64_t>{xterm}));

  // Tarnwick in no window at all (tmux, ssh): the known terminals, in client list order.
  const auto far = ask("com.apple.Terminal", 1);
  ASSERT_TRUE(far);
  EXPECT_EQ(pids(*far), (std::vector<pid_t>{otherTerminal, 0, outer}));

  // iTerm2 is iTerm2's windows only, hosting or not.
  const auto iterms = ask("com.googlecode.iterm2", tarnwick.pid());
  ASSERT_TRUE(iterms);
  ASSERT_EQ(pids(*iterms), (std::vector<pid_t>{iterm}));
  EXPECT_EQ(windowsOf((*iterms)[0]), (std::vector<std::uint64_t>{iterm2}));

  const auto others = ask("org.mozilla.firefox", tarnwick.pid());
  ASSERT_TRUE(others);
  EXPECT_TRUE(others->empty());
}

TEST_F(RegistryOverX, ClassesCompareInAsciiWhateverTheLocale) {
  // Under tr_TR the C library lowers 'I' to itself (its lower case is the dotless one).
  support::TempDir locales("locales");
  const std::string made = locales.file("tr_TR.UTF-8");
  if (!support::runTool({"localedef", "-i", "tr_TR", "-f", "UTF-8", made},
                        support::baseEnvironment(), std::chrono::minutes(2))) {
    GTEST_SKIP() << "localedef could not make tr_TR.UTF-8";
  }
  setenv("LOCPATH", locales.path().c_str(), 1);
  const std::string before = setlocale(LC_ALL, nullptr);
  ASSERT_NE(setlocale(LC_ALL, "tr_TR.UTF-8"), nullptr);
  ASSERT_NE(std::tolower('I'), 'i') << "the locale lowers 'I' as ASCII does: no test";

  // GTK capitalises the class: io.elementary.terminal's is "Io.elementary.terminal"
  // (here the instance too, so that neither matches by luck).
  const Window elementary = client("Io.elementary.terminal", "Io.elementary.terminal", 999990);
  const Window iterm = client("ITERM2", "ITERM2", 999991);
  publish("_NET_CLIENT_LIST", {elementary, iterm});
  const auto terminals = ask("com.apple.Terminal", 1);
  const auto iterms = ask("com.googlecode.iterm2", 1);
  setlocale(LC_ALL, before.c_str());
  unsetenv("LOCPATH");
  ASSERT_TRUE(terminals && iterms);
  EXPECT_EQ(pids(*terminals), (std::vector<pid_t>{999990}));
  EXPECT_EQ(pids(*iterms), (std::vector<pid_t>{999991}));
}

TEST_F(RegistryOverX, ActivationAsksTheWindowManagerAsAPagerWouldFrontmostLast) {
  const Window back = client("xterm", "XTerm", getpid());
  const Window front = client("xterm", "XTerm", getpid());
  const Window other = client("kitty", "kitty", 999990);
  publish("_NET_CLIENT_LIST", {front, other, back});
  publish("_NET_CLIENT_LIST_STACKING", {back, other, front});
  const auto apps = ask("com.apple.Terminal", 1);
  ASSERT_TRUE(apps);
  ASSERT_EQ(apps->size(), 2u);
  const vostrel::platform::RunningApplication& xterm = (*apps)[0];
  ASSERT_EQ(windowsOf(xterm), (std::vector<std::uint64_t>{front, back}));

  // Sent on a connection that closes at once: they must still arrive.
  EXPECT_EQ(activate(xterm, true), true);
  EXPECT_EQ(activationRequests(), (std::vector<std::pair<Window, long>>{{back, 2}, {front, 2}}));

  EXPECT_EQ(activate(xterm, false), true);
  EXPECT_EQ(activationRequests(), (std::vector<std::pair<Window, long>>{{front, 2}}));
}

// An alert's focus goes through the registry's order: with no sway and no KWin to ask, the
// window manager gets the request, as a pager's, whether the compositors were to be asked
// first or not; a window that is none goes nowhere.
TEST_F(RegistryOverX, OwnWindowFocusFallsThroughAbsentCompositorsToTheWindowManager) {
  const Window own = client("vostrel", "Vostrel", getpid());
  XSync(dpy(), False);
  for (const bool compositors : {true, false}) {
    SCOPED_TRACE(compositors ? "compositors first" : "the window manager only");
    const auto call = vostrel::platform::qt::focusOwnWindow(own, compositors);
    std::vector<std::pair<Window, long>> requests;
    ASSERT_TRUE(vostrel::platform::testing::runUntil(
        [&] {
          for (const auto& request : activationRequests()) requests.push_back(request);
          return !requests.empty();
        },
        kAnswerWait));
    EXPECT_EQ(requests, (std::vector<std::pair<Window, long>>{{own, 2}}));
  }
  const auto none = vostrel::platform::qt::focusOwnWindow(0, true);
  // Given time to reach the X server, had it been sent.
  const auto marker = ask("com.apple.Terminal", 1);
  ASSERT_TRUE(marker);
  EXPECT_TRUE(activationRequests().empty());
}

// An X server that stops answering (stopped, or hung) costs the main loop nothing: the
// question is answered without it at its deadline, while the thread that asked it waits
// on; and once the server answers again, so does the registry.
TEST_F(RegistryOverX, AStoppedXServerHoldsNothingAndIsAskedAgainOnceItAnswers) {
  qttest::HookReset reset;
  support::TempDir dir("x-bus");
  support::SessionBus bus(dir.path());
  const Window xterm = client("xterm", "XTerm", getpid());
  publish("_NET_CLIENT_LIST", {xterm});

  x_.server().signal(SIGSTOP);
  // Going on again however the test leaves: the test's own connection closes with it.
  struct Resume {
    support::Child& server;
    ~Resume() { server.signal(SIGCONT); }
  } resume{x_.server()};
  std::optional<std::vector<vostrel::platform::RunningApplication>> answer;
  {
    LoopWitness witness(QString::fromStdString(bus.address()));
    vostrel::platform::runningApplicationsWithBundleIdentifier(
        "com.apple.Terminal", 1,
        [&](std::vector<vostrel::platform::RunningApplication> apps) { answer = std::move(apps); });
    EXPECT_TRUE(witness.served()) << "posted call " << witness.postedCallRan() << ", D-Bus call "
                                  << witness.dbusAnswered();
    ASSERT_TRUE(
        vostrel::platform::testing::runUntil([&] { return answer.has_value(); }, kAnswerWait));
    EXPECT_TRUE(answer->empty()) << "the X server answered while stopped";
    // Another question while the first still waits for the server: answered the same way.
    const auto again = ask("com.apple.Terminal", 1);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());
  }
  resume.server.signal(SIGCONT);
  // The stuck request ends once the server answers; the next one gets the window.
  ASSERT_TRUE(vostrel::platform::testing::runUntil(
      [&] {
        const auto apps = ask("com.apple.Terminal", 1);
        return apps && apps->size() == 1;
      },
      kAnswerWait));
}

TEST(RunningApplications, NoneForUnknownIdentifiersOrWithoutX11) {
  const auto other = ask("com.example.Other", getpid());
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->empty());
  const char* display = getenv("DISPLAY");
  const std::string saved = display ? display : "";
  unsetenv("DISPLAY");
  unsetenv("SWAYSOCK");
  unsetenv("I3SOCK");
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vostrel-test-bus", 1);
  const auto terminals = ask("com.apple.Terminal", getpid());
  ASSERT_TRUE(terminals);
  EXPECT_TRUE(terminals->empty());
  EXPECT_EQ(activate(vostrel::platform::RunningApplication::Impl::make(
                         {vostrel::platform::qt::Mechanism::ewmh, getpid(), "xterm", {1}}),
                     true),
            false);
  EXPECT_EQ(activate(vostrel::platform::RunningApplication::Impl::make(
                         {vostrel::platform::qt::Mechanism::ewmh, getpid(), "xterm", {}}),
                     true),
            false)
      << "no windows";
  if (display) setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
