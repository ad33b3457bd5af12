// Alerts under sway, KWin, Plasma and GNOME: they open in front with the focus while
// another terminal has it (the compositor's own record of the focused window), stay
// above it, come forward again on a click on the item or a menu choice, and are
// answered from the keyboard, also when every answer of sway's comes late. GNOME lets
// no program raise or keep above a native window of its own: there a native alert opens
// focused (mutter focuses new windows) and no more; through XWayland it does all of it
// (mutter honours the X11 requests).
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "tests/wayland/wayland_fixture.h"

namespace desktop {
namespace {

const QString kOffer = installTitle(QStringLiteral("2.3.0"));

class Alerts : public WaylandTest {};

TEST_P(Alerts, CheckAndInstallOpenFocusedInFrontOfAnotherTerminalAndComeForwardOnAClick) {
  // The other terminal: foot on sway; on KWin an XWayland xterm (the test window would
  // do as well, but the focus moves between a native and an X11 client there).
  Child other = window(onSway() ? Host::foot : Host::xterm, "other-terminal");
  const auto otherWindow = session().windowTitled("other-terminal");
  ASSERT_TRUE(otherWindow) << "the other terminal did not show";

  Running run(session(), onDesk({.version = "2.3.0"}));
  ASSERT_EQ(run.failure(), "");
  StandIn& parent = run.parent;
  Vostrel& vostrel = run.vostrel;
  const ItemView* item = run.item;
  waitChecked(vostrel, *item);
  ASSERT_TRUE(eventually([&] { return shownIn(item->menu(), kOffer); }));

  struct Case {
    QString entry;
    std::string key;  // what answers it
    std::vector<std::string> launcherCalls;
    std::vector<std::string> parentLog;
  };
  const std::vector<Case> cases = {
      // "2.3.0 is available": OK.
      {kCheck, "Return", {"--check-update []", "--check-update []"}, {"ready"}},
      // The confirmation: Escape cancels, Return installs and signals the parent.
      {kOffer, "Escape", {"--check-update []", "--check-update []"}, {"ready"}},
      {kOffer,
       "Return",
       {"--check-update []", "--check-update []", "--update [790a]"},
       {"ready", "USR1"}},
  };
  const bool raisable = !(onGnome() && native());
  for (const auto& [entry, key, calls, parentLog] : cases) {
    SCOPED_TRACE(entry.toStdString() + ", answered with " + key);
    ASSERT_TRUE(session().focusAndWait(*otherWindow))
        << "the other terminal did not take the focus:\n"
        << session().describeWindows();

    ASSERT_TRUE(item->click(entry));
    auto alert = alertOf(vostrel);
    ASSERT_TRUE(alert) << "no alert came";
    std::optional<Window> focused;
    EXPECT_TRUE(eventually([&] {
      focused = session().focusedWindow();
      return focused && focused->pid == vostrel.pid();
    })) << "the alert opened without the focus; focused: "
        << (focused ? focused->title : std::string("nothing")) << "\n"
        << session().describeWindows();
    // In front of tiled windows (sway floats it) or kept above (KWin, GNOME's X11): the
    // compositor may record that a moment after the focus.
    auto shown = windowsOf(vostrel);
    ASSERT_EQ(shown.size(), 1u);
    if (raisable) {
      EXPECT_TRUE(eventually([&] {
        shown = windowsOf(vostrel);
        return shown.size() == 1 && (onSway() ? shown.front().floating : shown.front().keptAbove);
      })) << "the alert may go behind other windows:\n"
          << session().describeWindows();
      ASSERT_EQ(shown.size(), 1u);
    }
    // Natively, the app id names Vostrel's desktop entry, whose icon compositors show.
    if (native()) {
      EXPECT_EQ(shown.front().appId, "vostrel");
    }

    // The user turns to the other terminal; a click on the item brings the alert back.
    ASSERT_TRUE(session().focusAndWait(*otherWindow)) << session().describeWindows();
    ASSERT_TRUE(vostrel.activate());
    if (raisable) {
      EXPECT_TRUE(eventually([&] {
        focused = session().focusedWindow();
        return focused && focused->pid == vostrel.pid();
      })) << "a click on the item left the alert behind:\n"
          << session().describeWindows();
    }
    // So does a menu choice, which is dropped while the alert runs (it runs nothing: the
    // launcher's calls and the parent's log are checked below).
    if (raisable) {
      ASSERT_TRUE(session().focusAndWait(*otherWindow)) << session().describeWindows();
    }
    ASSERT_TRUE(item->click(kOpen, /*waitForReply=*/true));
    // Where it stays behind, the user clicks it to answer it.
    if (!raisable) {
      ASSERT_TRUE(session().focusAndWait(shown.front()));
    }
    EXPECT_TRUE(eventually([&] {
      focused = session().focusedWindow();
      return focused && focused->pid == vostrel.pid();
    })) << "a dropped menu choice left the alert behind:\n"
        << session().describeWindows();

    ASSERT_TRUE(session().pressKey(key));
    EXPECT_TRUE(eventually([&] { return windowsOf(vostrel).empty(); }))
        << key << " did not answer the alert:\n"
        << session().describeWindows();
    EXPECT_EQ(parent.logOnce(parentLog.size()), parentLog);
    EXPECT_EQ(vostrel.launcherCalls(), calls);
  }
  EXPECT_FALSE(vostrel.process().poll()) << "vostrel ended";
  EXPECT_SILENT(vostrel);
}

INSTANTIATE_ON_EVERY_DESKTOP(Alerts);

// Stands between Vostrel and sway's socket, and hands on each of sway's messages (replies
// and events) only after a delay, as a busy compositor answers; Vostrel's requests go
// through at once, and are recorded by type.
class LateSway {
 public:
  LateSway(const WaylandSession& session, std::chrono::milliseconds delay)
      : sway_(session.environment().at("SWAYSOCK")), delay_(delay) {
    path_ = (session.userDir("late-sway") / "ipc.sock").string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path_.size() >= sizeof address.sun_path) return;
    std::strcpy(address.sun_path, path_.c_str());
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0 || pipe2(stop_, O_CLOEXEC) != 0)
      return;
    // Reachable for the session's user.
    chmod(path_.c_str(), 0777);
    thread_ = std::thread([this] { serve(); });
  }
  ~LateSway() {
    if (thread_.joinable()) {
      (void)!write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int fd : {listener_, stop_[0], stop_[1]})
      if (fd >= 0) close(fd);
  }

  bool running() const { return thread_.joinable(); }
  const std::string& path() const { return path_; }
  // The types of the requests Vostrel sent since the last clear().
  std::vector<std::uint32_t> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Link {
    int client, sway;
    std::string fromClient, fromSway;
    std::deque<std::pair<Clock::time_point, std::string>> late;
  };

  // Whole messages off the front of a buffer, by the length in their header.
  static std::vector<std::string> messages(std::string& buffer) {
    std::vector<std::string> whole;
    while (buffer.size() >= 14) {
      std::uint32_t length;
      std::memcpy(&length, buffer.data() + 6, sizeof length);
      if (buffer.size() < 14 + std::size_t(length)) break;
      whole.push_back(buffer.substr(0, 14 + length));
      buffer.erase(0, 14 + length);
    }
    return whole;
  }

  static void sendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += std::size_t(n);
    }
  }

  int connectToSway() const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, sway_.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    return -1;
  }

  void serve() {
    std::vector<Link> links;
    for (;;) {
      std::vector<pollfd> ready = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      for (const Link& link : links) {
        ready.push_back({link.client, POLLIN, 0});
        ready.push_back({link.sway, POLLIN, 0});
      }
      int wait = -1;
      const auto now = Clock::now();
      for (const Link& link : links)
        if (!link.late.empty())
          wait = std::max(0, int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     link.late.front().first - now)
                                     .count()) +
                                 1);
      if (poll(ready.data(), ready.size(), wait) < 0) continue;
      if (ready[1].revents) break;
      std::vector<Link> kept;
      for (std::size_t i = 0; i < links.size(); ++i) {
        Link& link = links[i];
        bool open = true;
        char buffer[65536];
        if (ready[2 + 2 * i].revents) {
          const ssize_t n = read(link.client, buffer, sizeof buffer);
          if (n <= 0) open = false;
          if (n > 0) link.fromClient.append(buffer, std::size_t(n));
          for (const std::string& message : messages(link.fromClient)) {
            std::uint32_t type;
            std::memcpy(&type, message.data() + 10, sizeof type);
            {
              std::lock_guard lock(mutex_);
              requests_.push_back(type);
            }
            sendAll(link.sway, message);
          }
        }
        if (ready[3 + 2 * i].revents) {
          const ssize_t n = read(link.sway, buffer, sizeof buffer);
          if (n <= 0) open = false;
          if (n > 0) link.fromSway.append(buffer, std::size_t(n));
          for (std::string& message : messages(link.fromSway))
            link.late.emplace_back(Clock::now() + delay_, std::move(message));
        }
        while (!link.late.empty() && link.late.front().first <= Clock::now()) {
          sendAll(link.client, link.late.front().second);
          link.late.pop_front();
        }
        if (open) {
          kept.push_back(std::move(link));
        } else {
          close(link.client);
          close(link.sway);
        }
      }
      links = std::move(kept);
      if (ready[0].revents) {
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        const int sway = client >= 0 ? connectToSway() : -1;
        if (sway >= 0)
          links.push_back({client, sway, {}, {}, {}});
        else if (client >= 0)
          close(client);
      }
    }
    for (const Link& link : links) {
      close(link.client);
      close(link.sway);
    }
  }

  std::string sway_;
  std::chrono::milliseconds delay_;
  std::string path_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::uint32_t> requests_;
};

class AlertsBesideALateSway : public WaylandTest {};

// Each of sway's answers comes 1.5 s late, within the time Vostrel waits for one: the
// alert still opens focused, the focus asked for once (a subscription to window events,
// one tree, one command, however late sway is to show the window), and the menu is read
// meanwhile.
TEST_P(AlertsBesideALateSway, TheAlertIsFocusedAskedForOnceAndTheMenuAnswersMeanwhile) {
  constexpr std::uint32_t kRunCommand = 0, kSubscribe = 2, kGetTree = 4;
  LateSway late(session(), std::chrono::milliseconds(1500));
  ASSERT_TRUE(late.running());
  Child other = window(Host::foot, "other-terminal");
  const auto otherWindow = session().windowTitled("other-terminal");
  ASSERT_TRUE(otherWindow) << "the other terminal did not show";

  StandIn parent(inSession(session()));
  ASSERT_TRUE(parent.ready());
  VostrelOptions options;
  options.extraEnv["SWAYSOCK"] = late.path();
  Vostrel vostrel(session(), parent.pid(), onDesk(options));
  const ItemView* item = vostrel.item();
  ASSERT_TRUE(item) << "no item registered";
  waitChecked(vostrel, *item);
  ASSERT_TRUE(session().focusAndWait(*otherWindow)) << session().describeWindows();

  const std::vector<std::uint32_t> askedOnce = {kSubscribe, kGetTree, kRunCommand};
  late.clear();
  ASSERT_TRUE(item->click(kCheck));
  ASSERT_TRUE(alertOf(vostrel)) << "no alert came";
  ASSERT_TRUE(eventually([&] { return !late.requests().empty(); })) << "sway was never asked";
  EXPECT_FALSE(item->menu().empty()) << "the menu did not answer while sway was late";
  // Asked once when it opens, however late sway is to show it.
  EXPECT_TRUE(eventually([&] { return late.requests().size() >= askedOnce.size(); }));
  EXPECT_EQ(late.requests(), askedOnce);

  // The user turns to the other terminal; a click on the item brings the alert back,
  // asked for once again.
  ASSERT_TRUE(session().focusAndWait(*otherWindow)) << session().describeWindows();
  late.clear();
  ASSERT_TRUE(vostrel.activate());
  EXPECT_FALSE(item->menu().empty()) << "the menu did not answer while sway was late";
  std::optional<Window> focused;
  EXPECT_TRUE(eventually([&] {
    focused = session().focusedWindow();
    return focused && focused->pid == vostrel.pid();
  })) << "a click on the item left the alert behind; focused: "
      << (focused ? focused->title : std::string("nothing")) << "\n"
      << session().describeWindows();
  EXPECT_EQ(late.requests(), askedOnce);

  ASSERT_TRUE(session().pressKey("Return"));
  EXPECT_TRUE(eventually([&] { return windowsOf(vostrel).empty(); }))
      << "Return did not answer the alert:\n"
      << session().describeWindows();
  EXPECT_FALSE(vostrel.process().poll()) << "vostrel ended";
  EXPECT_SILENT(vostrel);
}

INSTANTIATE_TEST_SUITE_P(Sway, AlertsBesideALateSway,
                         ::testing::ValuesIn(desksOf(Compositor::sway, Panel::waybar)),
                         deskName);

}  // namespace
}  // namespace desktop
