// The registry against a compositor's IPC socket served by the test: it answers
// "get_tree" with a canned tree of native and XWayland windows, takes subscriptions to
// window events and records the commands it is sent, as sway (or i3) would receive them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/qt/peer_support.h"
#include "tests/qt/support.h"
#include "tests/support/bus.h"
#include "tests/support/child.h"
#include "tests/support/files.h"

namespace {

using namespace peertest;
using vostrel::platform::qt::OwnWindowFocus;

constexpr std::uint32_t kRunCommand = 0, kSubscribe = 2, kGetTree = 4;
constexpr std::uint32_t kWindowEvent = 0x80000003;

enum class Behaviour {
  answer,
  refuse,   // commands fail: the container has gone
  garbage,  // not the protocol at all
  hangUp,
  silent,   // takes the request and never answers
  hold,     // answers only once the test releases it
  oversize  // says its answer is 64 MiB long
};

// Serves any number of connections at once from a thread of its own.
class FakeCompositor {
 public:
  explicit FakeCompositor(std::string tree, Behaviour behaviour = Behaviour::answer)
      : tree_(std::move(tree)), behaviour_(behaviour) {
    char dir[] = "/tmp/vostrel-sway-XXXXXX";
    if (!mkdtemp(dir)) return;
    dir_ = dir;
    path_ = dir_ + "/ipc.sock";
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path_.c_str());
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0 || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
      return;
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeCompositor() {
    if (thread_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        stopping_ = true;
      }
      poke();
      thread_.join();
    }
    for (int fd : {listener_, wake_[0], wake_[1]})
      if (fd >= 0) close(fd);
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  bool running() const { return thread_.joinable(); }
  const std::string& path() const { return path_; }

  std::vector<std::pair<std::uint32_t, std::string>> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::vector<std::uint32_t> types() {
    std::vector<std::uint32_t> out;
    for (auto& [type, payload] : received()) out.push_back(type);
    return out;
  }
  std::vector<std::string> commands() {
    std::vector<std::string> out;
    for (auto& [type, payload] : received())
      if (type == kRunCommand) out.push_back(payload);
    return out;
  }
  // Waits until count requests have come.
  bool receivedAtLeast(std::size_t count) {
    return vostrel::platform::testing::runUntil([&] { return received().size() >= count; },
                                                kAnswerWait);
  }

  // Held requests are answered now, and later ones at once.
  void release() {
    {
      std::lock_guard lock(mutex_);
      behaviour_ = Behaviour::answer;
    }
    poke();
  }
  // A window event ("new", "focus", ...) for container, sent to every subscriber.
  void windowEvent(const std::string& change, const std::string& container) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(R"({"change":")" + change + R"(","container":)" + container + "}");
    }
    poke();
  }

 private:
  struct Client {
    int fd;
    std::string in;
    bool subscribed = false;
    std::vector<std::pair<std::uint32_t, std::string>> held;
  };

  void poke() { (void)!write(wake_[1], "x", 1); }

  static void send(int fd, std::uint32_t type, const std::string& payload) {
    std::string message = "i3-ipc";
    const std::uint32_t header[2] = {std::uint32_t(payload.size()), type};
    message.append(reinterpret_cast<const char*>(header), sizeof header);
    message += payload;
    std::size_t sent = 0;
    while (sent < message.size()) {
      pollfd out{fd, POLLOUT, 0};
      if (poll(&out, 1, 5000) <= 0) return;
      const ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += std::size_t(n);
    }
  }

  std::string answerTo(std::uint32_t type, const std::string& payload, Behaviour behaviour) {
    if (type == kGetTree) return tree_;
    if (type == kSubscribe)
      return payload == R"(["window"])" ? R"({"success":true})" : R"({"success":false})";
    return behaviour == Behaviour::refuse ? R"([{"success":false,"error":"No matching node"}])"
                                          : R"([{"success":true}])";
  }

  // One request from a client; false once the client is to be dropped.
  bool handle(Client& client, std::uint32_t type, const std::string& payload) {
    Behaviour behaviour;
    {
      std::lock_guard lock(mutex_);
      received_.emplace_back(type, payload);
      behaviour = behaviour_;
    }
    switch (behaviour) {
      case Behaviour::answer:
      case Behaviour::refuse:
        if (type == kSubscribe) client.subscribed = true;
        send(client.fd, type, answerTo(type, payload, behaviour));
        return true;
      case Behaviour::garbage:
        (void)!::send(client.fd, "HTTP/1.0 400\r\n\r\n", 16, MSG_NOSIGNAL);
        return false;
      case Behaviour::hangUp:
        return false;
      case Behaviour::silent:
        return true;
      case Behaviour::hold:
        client.held.emplace_back(type, payload);
        return true;
      case Behaviour::oversize: {
        std::string head = "i3-ipc";
        const std::uint32_t header[2] = {64u << 20, type};
        head.append(reinterpret_cast<const char*>(header), sizeof header);
        head += std::string(4096, ' ');
        (void)!::send(client.fd, head.data(), head.size(), MSG_NOSIGNAL);
        return true;
      }
    }
    return true;
  }

  void serve() {
    std::vector<Client> clients;
    for (;;) {
      std::vector<pollfd> ready = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      for (const Client& client : clients) ready.push_back({client.fd, POLLIN, 0});
      if (poll(ready.data(), ready.size(), -1) < 0) continue;
      std::vector<std::string> events;
      bool released = false;
      if (ready[1].revents) {
        char drain[64];
        while (read(wake_[0], drain, sizeof drain) > 0) {
        }
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        events.swap(events_);
        released = behaviour_ == Behaviour::answer;
      }
      for (Client& client : clients) {
        if (released) {
          for (auto& [type, payload] : client.held) {
            if (type == kSubscribe) client.subscribed = true;
            send(client.fd, type, answerTo(type, payload, Behaviour::answer));
          }
          client.held.clear();
        }
        if (client.subscribed)
          for (const std::string& event : events) send(client.fd, kWindowEvent, event);
      }
      std::vector<Client> kept;
      for (std::size_t i = 0; i < clients.size(); ++i) {
        Client& client = clients[i];
        bool keep = true;
        if (ready[i + 2].revents) {
          char buffer[65536];
          const ssize_t n = read(client.fd, buffer, sizeof buffer);
          if (n <= 0) keep = false;
          if (n > 0) client.in.append(buffer, std::size_t(n));
          while (keep && client.in.size() >= 14) {
            std::uint32_t header[2];
            std::memcpy(header, client.in.data() + 6, sizeof header);
            if (client.in.size() < 14 + header[0]) break;
            const std::string payload = client.in.substr(14, header[0]);
            client.in.erase(0, 14 + header[0]);
            keep = handle(client, header[1], payload);
          }
        }
        if (keep)
          kept.push_back(std::move(client));
        else
          close(client.fd);
      }
      clients = std::move(kept);
      if (ready[0].revents) {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) clients.push_back({fd, {}, false, {}});
      }
    }
    for (const Client& client : clients) close(client.fd);
  }

  std::string tree_;
  Behaviour behaviour_;
  std::string dir_, path_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<std::string> events_;
  std::vector<std::pair<std::uint32_t, std::string>> received_;
};

// As sway 1.7 reports it: the native Quill windows (this process plays Quill, the
// terminal Tarnwick runs in) with an app id that would be a command if pasted into one,
// and an XWayland xterm, focused, that hosts nothing.
std::string swayTree(pid_t quill) {
  // The "focus" lists give the order of use, most recent first, and differ from the order of the
  // nodes: workspace 5 is listed before 4 but focused after it. Following them down gives 12, 11,
  // then 21, while plain tree order would put 21 first.
  const std::string pid = std::to_string(quill);
  return R"({"id":1,"type":"root","name":"root","focus":[3],"nodes":[
    {"id":2,"type":"output","name":"__i3","focus":[],"nodes":[]},
    {"id":3,"type":"output","name":"HEADLESS-1","focus":[4,5],"nodes":[
      {"id":5,"type":"workspace","name":"2","focus":[21],"nodes":[
        {"id":21,"type":"con","pid":)" +
         pid + R"(,"app_id":"org.example.Quill\"]; exec rm -rf ~; [","window":null,
         "nodes":[],"floating_nodes":[],"focus":[]}],"floating_nodes":[]},
      {"id":4,"type":"workspace","name":"1","focus":[12,11],"nodes":[
        {"id":11,"type":"con","pid":)" +
         pid + R"(,"app_id":"org.example.Quill\"]; exec rm -rf ~; [","window":null,
         "nodes":[],"floating_nodes":[],"focus":[]},
        {"id":12,"type":"con","pid":999990,"app_id":null,"window":4194305,"focused":true,
         "shell":"xwayland","window_properties":{"class":"XTerm","instance":"xterm",
         "title":"xterm"},"nodes":[],"floating_nodes":[],"focus":[]}],
       "floating_nodes":[
        {"id":13,"type":"floating_con","pid":999991,"app_id":"foot","nodes":[],
         "floating_nodes":[],"focus":[]}]}]}]})";
}

// One workspace of count windows, each a container of its own, with a focus list that
// names them all, the last one first. Those whose number is a multiple of 1,000 belong
// to host; the others to a program that hosts nothing.
std::string wideTree(int count, pid_t host) {
  std::string nodes, focus;
  for (int i = 0; i < count; ++i) {
    const int id = 100 + i;
    if (i) nodes += ',';
    nodes += R"({"id":)" + std::to_string(id) + R"(,"type":"con","pid":)" +
             std::to_string(i % 1000 == 0 ? host : 999990) + R"(,"app_id":"foot","nodes":[]})";
    if (i) focus += ',';
    focus += std::to_string(100 + count - 1 - i);
  }
  return R"({"id":1,"type":"root","focus":[2],"nodes":[{"id":2,"type":"workspace","focus":[)" +
         focus + R"(],"nodes":[)" + nodes + "]}]}";
}

class RegistryOverSwayIpc : public ::testing::Test {
 protected:
  void SetUp() override {
    // The compositor's socket is the only mechanism here: no X server, and no session
    // bus with a KWin (each test runs in a process of its own, before any bus is used).
    unsetenv("DISPLAY");
    unsetenv("I3SOCK");
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vostrel-test-bus", 1);
    tarnwick_ = support::idleChild();
    ASSERT_GT(tarnwick_.pid(), 0);
  }
  void TearDown() override {
    unsetenv("SWAYSOCK");
    tarnwick_.kill();
  }
  std::optional<std::vector<RunningApplication>> terminals(FakeCompositor& sway, pid_t near) {
    setenv("SWAYSOCK", sway.path().c_str(), 1);
    return ask("com.apple.Terminal", near);
  }

  qttest::HookReset reset_;
  support::Child tarnwick_;
};

TEST_F(RegistryOverSwayIpc, FocusesTheHostsContainersByNumberMostRecentLast) {
  FakeCompositor sway(swayTree(getpid()));
  ASSERT_TRUE(sway.running());
  const auto apps = terminals(sway, tarnwick_.pid());
  ASSERT_TRUE(apps);
  ASSERT_EQ(apps->size(), 1u) << "only the host, never the known terminals beside it";
  const auto& host = apps->front();
  EXPECT_EQ(pidOf(host), getpid());
  const auto& first = RunningApplication::Impl::of(host).choice;
  EXPECT_EQ(int(first.mechanism), int(vostrel::platform::qt::Mechanism::swayIpc));
  // Most recently focused first: workspace 1 was focused after workspace 2.
  EXPECT_EQ(first.windows, (std::vector<std::uint64_t>{11, 21}));
  ASSERT_EQ(sway.received().size(), 1u);
  EXPECT_EQ(sway.received()[0], (std::pair<std::uint32_t, std::string>{kGetTree, ""}));

  EXPECT_EQ(activate(host, true), true);
  EXPECT_EQ(activate(host, false), true);
  EXPECT_EQ(sway.commands(),
            (std::vector<std::string>{"[con_id=21] focus;[con_id=11] focus", "[con_id=11] focus"}));
  const QRegularExpression numbersOnly(
      QRegularExpression::anchoredPattern(QStringLiteral(R"((\[con_id=[0-9]+\] focus;?)+)")));
  for (const std::string& command : sway.commands())
    EXPECT_TRUE(numbersOnly.match(QString::fromStdString(command)).hasMatch()) << command;
}

TEST_F(RegistryOverSwayIpc, WithoutAHostTheKnownTerminalsServeNativeAndXWaylandAlike) {
  FakeCompositor sway(swayTree(999999));
  const auto apps = terminals(sway, tarnwick_.pid());
  ASSERT_TRUE(apps);
  ASSERT_EQ(apps->size(), 2u);
  EXPECT_EQ(pidOf((*apps)[0]), 999990);  // the XWayland xterm, by its X11 class
  EXPECT_EQ(windowsOf((*apps)[0]), (std::vector<std::uint64_t>{12}));
  EXPECT_EQ(pidOf((*apps)[1]), 999991);  // foot, by its app id
  EXPECT_EQ(activate((*apps)[0], true), true);
  EXPECT_EQ(sway.commands(), (std::vector<std::string>{"[con_id=12] focus"}));
}

TEST_F(RegistryOverSwayIpc, I3SocketServesWhereSwaysIsUnset) {
  FakeCompositor i3(swayTree(getpid()));
  setenv("I3SOCK", i3.path().c_str(), 1);
  unsetenv("SWAYSOCK");
  const auto apps = ask("com.apple.Terminal", tarnwick_.pid());
  unsetenv("I3SOCK");
  ASSERT_TRUE(apps);
  ASSERT_EQ(apps->size(), 1u);
  EXPECT_EQ(pidOf(apps->front()), getpid());
}

TEST_F(RegistryOverSwayIpc, ACompositorThatFailsToAnswerIsSilentlyAbsent) {
  for (Behaviour behaviour :
       {Behaviour::garbage, Behaviour::hangUp, Behaviour::silent, Behaviour::oversize}) {
    SCOPED_TRACE(int(behaviour));
    FakeCompositor sway(swayTree(getpid()), behaviour);
    ASSERT_TRUE(sway.running());
    const auto apps = terminals(sway, tarnwick_.pid());
    ASSERT_TRUE(apps) << "no answer at all";
    EXPECT_TRUE(apps->empty());
    EXPECT_EQ(sway.received().size(), 1u);
  }
  // No one listening at all, or a path too long for a socket.
  for (const std::string& path :
       {std::string("/nonexistent/sway-ipc.sock"), "/tmp/" + std::string(200, 'x')}) {
    setenv("SWAYSOCK", path.c_str(), 1);
    const auto apps = ask("com.apple.Terminal", tarnwick_.pid());
    ASSERT_TRUE(apps);
    EXPECT_TRUE(apps->empty());
  }
}

TEST_F(RegistryOverSwayIpc, AContainerGoneInBetweenFailsTheActivation) {
  FakeCompositor sway(swayTree(getpid()), Behaviour::refuse);
  const auto apps = terminals(sway, tarnwick_.pid());
  ASSERT_TRUE(apps);
  ASSERT_EQ(apps->size(), 1u);
  EXPECT_EQ(activate(apps->front(), true), false);
  EXPECT_EQ(sway.commands().size(), 1u);
}

// A compositor that takes its time costs the main loop nothing: it serves posted calls,
// timers and D-Bus calls while sway holds the request, and a newer question supersedes
// the one still waiting, whose answer is never given.
TEST_F(RegistryOverSwayIpc, AHeldRequestCostsTheMainLoopNothingAndANewerOneSupersedesIt) {
  vostrel::platform::testing::setPeerPatience(30);
  support::TempDir dir("sway-bus");
  support::SessionBus bus(dir.path());
  FakeCompositor sway(swayTree(getpid()), Behaviour::hold);
  ASSERT_TRUE(sway.running());
  setenv("SWAYSOCK", sway.path().c_str(), 1);

  LoopWitness witness(QString::fromStdString(bus.address()));
  int olderAnswers = 0;
  std::optional<std::vector<RunningApplication>> newer;
  vostrel::platform::runningApplicationsWithBundleIdentifier(
      "com.apple.Terminal", tarnwick_.pid(),
      [&](std::vector<RunningApplication>) { ++olderAnswers; });
  ASSERT_TRUE(sway.receivedAtLeast(1));
  vostrel::platform::runningApplicationsWithBundleIdentifier(
      "com.apple.Terminal", tarnwick_.pid(),
      [&](std::vector<RunningApplication> apps) { newer = std::move(apps); });
  ASSERT_TRUE(sway.receivedAtLeast(2));

  EXPECT_TRUE(witness.served()) << "posted call " << witness.postedCallRan() << ", D-Bus call "
                                << witness.dbusAnswered();
  EXPECT_FALSE(newer) << "answered before sway did";
  sway.release();
  ASSERT_TRUE(vostrel::platform::testing::runUntil([&] { return newer.has_value(); }, kAnswerWait));
  EXPECT_EQ(pids(*newer), std::vector<pid_t>{getpid()}) << "the late answer still counts";
  // Whatever else is delivered now, the older question stays unanswered.
  qttest::drainPosted();
  EXPECT_EQ(olderAnswers, 0);
}

// A node of 50,000 children with a focus list of 50,000 ids (2 MiB) is read whole, in
// the order of the focus list.
TEST_F(RegistryOverSwayIpc, AHugeTreeIsReadWholeInTheOrderOfItsFocusList) {
  vostrel::platform::testing::setPeerPatience(10);
  constexpr int kCount = 50000;
  const std::string tree = wideTree(kCount, getpid());
  ASSERT_GT(tree.size(), 2'000'000u);
  FakeCompositor sway(tree);
  const auto apps = terminals(sway, tarnwick_.pid());
  ASSERT_TRUE(apps);
  ASSERT_EQ(apps->size(), 1u);
  std::vector<std::uint64_t> expected;
  for (int i = kCount - 1; i >= 0; --i)
    if (i % 1000 == 0) expected.push_back(100 + std::uint64_t(i));
  EXPECT_EQ(windowsOf(apps->front()), expected);
}

// Vostrel's own alert: focused at once where sway shows it already, else once sway says
// it has mapped it (its window event), asked once either way.
TEST_F(RegistryOverSwayIpc, VostrelsOwnWindowIsFocusedOnceSwayShowsItAskedOnce) {
  const std::string self = std::to_string(getpid());
  const std::string nativeOwn = R"({"id":41,"type":"floating_con","pid":)" + self +
                                R"(,"app_id":"vostrel","window":null,"nodes":[]})";
  const std::string olderOwn = R"({"id":40,"type":"floating_con","pid":)" + self +
                               R"(,"app_id":"vostrel","window":null,"nodes":[]})";
  const std::string xwaylandOwn = R"({"id":42,"type":"floating_con","pid":)" + self +
                                  R"(,"app_id":null,"window":6291457,"nodes":[]})";
  auto treeWith = [](const std::vector<std::string>& windows) {
    std::string list;
    for (const std::string& w : windows) list += (list.empty() ? "" : ",") + w;
    return R"({"id":1,"type":"root","focus":[],"nodes":[{"id":2,"type":"workspace",)"
           R"("focus":[],"nodes":[],"floating_nodes":[)" +
           list + "]}]}";
  };
  const struct Case {
    const char* what;
    std::string tree;
    std::uint64_t x11Window;
    std::optional<std::string> later;  // the window event that shows it
    std::string command;
  } cases[] = {
      {"shown already: the newest of the process's windows", treeWith({olderOwn, nativeOwn}), 0,
       std::nullopt, "[con_id=41] focus"},
      {"through XWayland: the container of its X11 window", treeWith({nativeOwn, xwaylandOwn}),
       6291457, std::nullopt, "[con_id=42] focus"},
      {"not shown yet: focused when sway maps it", treeWith({}), 0, nativeOwn, "[con_id=41] focus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeCompositor sway(c.tree);
    setenv("SWAYSOCK", sway.path().c_str(), 1);
    std::optional<OwnWindowFocus> result;
    const auto call = vostrel::platform::qt::focusOwnWindowThroughSway(
        getpid(), c.x11Window, [&](OwnWindowFocus focused) { result = focused; });
    if (c.later) {
      // Subscribed, the tree read, and nothing to focus yet: it waits.
      ASSERT_TRUE(sway.receivedAtLeast(2));
      qttest::drainPosted();
      EXPECT_FALSE(result);
      sway.windowEvent("focus", R"({"id":12,"type":"con","pid":999990,"nodes":[]})");
      sway.windowEvent("new", R"({"id":12,"type":"con","pid":999990,"nodes":[]})");
      sway.windowEvent("new", *c.later);
    }
    ASSERT_TRUE(
        vostrel::platform::testing::runUntil([&] { return result.has_value(); }, kAnswerWait));
    EXPECT_EQ(result, OwnWindowFocus::focused);
    EXPECT_EQ(sway.types(), (std::vector<std::uint32_t>{kSubscribe, kGetTree, kRunCommand}))
        << "asked more than once";
    EXPECT_EQ(sway.commands(), std::vector<std::string>{c.command});
  }

  unsetenv("SWAYSOCK");
  std::optional<OwnWindowFocus> result;
  const auto call = vostrel::platform::qt::focusOwnWindowThroughSway(
      getpid(), 0, [&](OwnWindowFocus focused) { result = focused; });
  ASSERT_TRUE(
      vostrel::platform::testing::runUntil([&] { return result.has_value(); }, kAnswerWait));
  EXPECT_EQ(result, OwnWindowFocus::absent) << "without sway";
}

// A sway that answers late holds nothing of the main loop while an alert waits for its
// focus; what it answers then still counts.
TEST_F(RegistryOverSwayIpc, ALateSwayHoldsNothingWhileTheAlertWaitsForItsFocus) {
  vostrel::platform::testing::setPeerPatience(30);
  support::TempDir dir("sway-bus");
  support::SessionBus bus(dir.path());
  const std::string own = R"({"id":41,"type":"floating_con","pid":)" + std::to_string(getpid()) +
                          R"(,"app_id":"vostrel","nodes":[]})";
  FakeCompositor sway(R"({"id":1,"type":"root","focus":[],"nodes":[)" + own + "]}",
                      Behaviour::hold);
  setenv("SWAYSOCK", sway.path().c_str(), 1);
  LoopWitness witness(QString::fromStdString(bus.address()));
  std::optional<OwnWindowFocus> result;
  const auto call = vostrel::platform::qt::focusOwnWindowThroughSway(
      getpid(), 0, [&](OwnWindowFocus focused) { result = focused; });
  ASSERT_TRUE(sway.receivedAtLeast(1));
  EXPECT_TRUE(witness.served()) << "posted call " << witness.postedCallRan() << ", D-Bus call "
                                << witness.dbusAnswered();
  EXPECT_FALSE(result);
  sway.release();
  ASSERT_TRUE(
      vostrel::platform::testing::runUntil([&] { return result.has_value(); }, kAnswerWait));
  EXPECT_EQ(result, OwnWindowFocus::focused);
  EXPECT_EQ(sway.commands(), std::vector<std::string>{"[con_id=41] focus"});
}

}  // namespace
