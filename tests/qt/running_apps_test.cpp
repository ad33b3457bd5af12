// The running-application registry against a private X server: the test plays the
// window manager, publishing the client list and reading the activation requests.
#include "platform/running_apps.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

// Last: Xlib's macros clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

pid_t spawn(std::vector<std::string> args, posix_spawn_file_actions_t* actions = nullptr) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

void endChild(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Xvfb on a display number it picks itself; DISPLAY names it while the test runs.
class PrivateX {
 public:
  PrivateX() {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    server_ = spawn({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24"},
                    &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    pollfd ready{fds[0], POLLIN, 0};
    char c = 0;
    while (server_ > 0 && poll(&ready, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    close(fds[0]);
    if (number.empty()) return;
    const char* old = std::getenv("DISPLAY");
    if (old) saved_ = old;
    hadDisplay_ = old != nullptr;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    display_ = XOpenDisplay(nullptr);
  }
  ~PrivateX() {
    if (display_) XCloseDisplay(display_);
    if (hadDisplay_)
      setenv("DISPLAY", saved_.c_str(), 1);
    else
      unsetenv("DISPLAY");
    endChild(server_);
  }
  Display* display() const { return display_; }

 private:
  pid_t server_ = -1;
  Display* display_ = nullptr;
  std::string saved_;
  bool hadDisplay_ = false;
};

class RegistryOverX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x_.display()) GTEST_SKIP() << "no Xvfb to run a private X server";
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

std::vector<pid_t> pids(const std::vector<platform::RunningApplication>& apps) {
  std::vector<pid_t> out;
  for (const auto& app : apps) out.push_back(app.pid());
  return out;
}

TEST_F(RegistryOverX, TerminalsComeNearestFirstThenInClientListOrder) {
  // This process plays the terminal that Tarnwick (a child of it) runs in.
  const pid_t self = getpid();
  const pid_t tarnwick = spawn({"sleep", "60"});
  ASSERT_GT(tarnwick, 0);
  const pid_t otherTerminal = 999990, browser = 999991, iterm = 999992;

  const Window firefox = client("Navigator", "firefox", browser);
  const Window kitty = client("kitty", "kitty", otherTerminal);
  const Window xterm1 = client("xterm", "XTerm", self);
  const Window gnome = client("gnome-terminal-server", "Gnome-terminal", 0);
  const Window xterm2 = client("xterm", "XTerm", self);
  const Window iterm2 = client("iTerm2", "iTerm2", iterm);
  const Window gone = 0x7ffff0;  // listed, but no such window: X errors stay quiet
  publish("_NET_CLIENT_LIST", {firefox, kitty, xterm1, gnome, gone, xterm2, iterm2});

  const auto near =
      platform::runningApplicationsWithBundleIdentifier("com.apple.Terminal", tarnwick);
  ASSERT_EQ(pids(near), (std::vector<pid_t>{self, otherTerminal, 0}));
  EXPECT_EQ(near[0].windows(), (std::vector<unsigned long>{xterm1, xterm2}));
  EXPECT_EQ(near[1].windows(), (std::vector<unsigned long>{kitty}));
  EXPECT_EQ(near[2].windows(), (std::vector<unsigned long>{gnome}));

  // Tarnwick in none of them: the client list's order.
  EXPECT_EQ(pids(platform::runningApplicationsWithBundleIdentifier("com.apple.Terminal", 1)),
            (std::vector<pid_t>{otherTerminal, self, 0}));

  const auto iterms =
      platform::runningApplicationsWithBundleIdentifier("com.googlecode.iterm2", tarnwick);
  ASSERT_EQ(pids(iterms), (std::vector<pid_t>{iterm}));
  EXPECT_EQ(iterms[0].windows(), (std::vector<unsigned long>{iterm2}));

  EXPECT_TRUE(
      platform::runningApplicationsWithBundleIdentifier("org.mozilla.firefox", tarnwick).empty());
  endChild(tarnwick);
}

TEST_F(RegistryOverX, ActivationAsksTheWindowManagerAsAPagerWouldFrontmostLast) {
  const Window back = client("xterm", "XTerm", getpid());
  const Window front = client("xterm", "XTerm", getpid());
  const Window other = client("kitty", "kitty", 999990);
  publish("_NET_CLIENT_LIST", {front, other, back});
  publish("_NET_CLIENT_LIST_STACKING", {back, other, front});
  const auto apps = platform::runningApplicationsWithBundleIdentifier("com.apple.Terminal", 1);
  ASSERT_EQ(apps.size(), 2u);
  const platform::RunningApplication& xterm = apps[0];
  ASSERT_EQ(xterm.windows(), (std::vector<unsigned long>{front, back}));

  // Sent on a connection that closes at once: they must still arrive.
  EXPECT_TRUE(xterm.activate(true));
  EXPECT_EQ(activationRequests(), (std::vector<std::pair<Window, long>>{{back, 2}, {front, 2}}));

  EXPECT_TRUE(xterm.activate(false));
  EXPECT_EQ(activationRequests(), (std::vector<std::pair<Window, long>>{{front, 2}}));
}

}  // namespace
