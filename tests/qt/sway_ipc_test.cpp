// The registry against a compositor's IPC socket served by the test: it answers
// "get_tree" with a canned tree of native and XWayland windows and records the commands
// it is sent, as sway (or i3) would receive them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QRegularExpression>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/qt/running_apps_p.h"
#include "platform/qt/terminal_windows_p.h"
#include "platform/running_apps.h"
#include "tests/support/child.h"

namespace {

// Message types of the IPC protocol, carried in the second header word. A reply repeats the type
// of its request.
constexpr std::uint32_t kRunCommand = 0, kGetTree = 4;

// How a complete request is met, after it has been recorded. With refuse only commands fail:
// "get_tree" still gets the tree, so a test can find a window and then fail to focus it.
enum class Behaviour { answer, refuse, garbage, hangUp, silent };

// One thread serves one connection at a time and reads one request from each. The tree and the
// behaviour are set before that thread starts and stay as they are, so only the recorded requests,
// which both threads touch, need the mutex.
class FakeCompositor {
 public:
  FakeCompositor(std::string tree, Behaviour behaviour = Behaviour::answer)
      : tree_(std::move(tree)), behaviour_(behaviour) {
    // A writable array, since mkdtemp puts the chosen name in place of the X's. Each compositor
    // gets a directory, and so a socket path, of its own.
    char dir[] = "/tmp/vostrel-sway-XXXXXX";
    if (!mkdtemp(dir)) return;
    dir_ = dir;
    path_ = dir_ + "/ipc.sock";
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Fits: the path is 33 characters and a zero, and sun_path holds 108 bytes on Linux.
    std::strcpy(address.sun_path, path_.c_str());
    // Listening starts before the thread does, so a client can connect as soon as the constructor
    // returns. When a step fails no thread is started, which is what running() reports.
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0 || pipe2(stop_, O_CLOEXEC) != 0)
      return;
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeCompositor() {
    // The byte is never read, so the pipe stays readable and ends every later poll too, whichever
    // one the thread is in. Joining comes before closing because the thread still uses these
    // descriptors.
    if (thread_.joinable()) {
      (void)!write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int fd : {listener_, stop_[0], stop_[1]})
      if (fd >= 0) close(fd);
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  bool running() const { return thread_.joinable(); }
  const std::string& path() const { return path_; }
  // A copy taken under the lock, so a test can walk it while the thread goes on recording.
  std::vector<std::pair<std::uint32_t, std::string>> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::vector<std::string> commands() {
    std::vector<std::string> out;
    for (auto& [type, payload] : received())
      if (type == kRunCommand) out.push_back(payload);
    return out;
  }

 private:
  // A stream may deliver a message in pieces, so this reads on until size bytes are in. It fails
  // when the peer closes early or the test ends. For size 0, the empty payload of "get_tree", it
  // succeeds without waiting.
  bool readExactly(int fd, void* into, std::size_t size) {
    auto* bytes = static_cast<char*>(into);
    while (size > 0) {
      pollfd ready[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(ready, 2, -1) <= 0 || ready[1].revents) return false;
      const ssize_t n = read(fd, bytes, size);
      if (n <= 0) return false;
      bytes += n;
      size -= std::size_t(n);
    }
    return true;
  }

  // A message is the 6 bytes "i3-ipc", the payload's length and the type as 32-bit words in host
  // byte order, then the payload: [{"success":true}] is 18 bytes, so 32 in all. MSG_NOSIGNAL keeps
  // a client that has already closed from ending the test with SIGPIPE.
  void reply(int fd, std::uint32_t type, const std::string& payload) {
    std::string message = "i3-ipc";
    const std::uint32_t header[2] = {std::uint32_t(payload.size()), type};
    message.append(reinterpret_cast<const char*>(header), sizeof header);
    message += payload;
    (void)!send(fd, message.data(), message.size(), MSG_NOSIGNAL);
  }

  void serve() {
    for (;;) {
      pollfd ready[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(ready, 2, -1) <= 0 || ready[1].revents) return;
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      char magic[6];
      std::uint32_t header[2];
      std::string payload;
      if (readExactly(client, magic, sizeof magic) && readExactly(client, header, sizeof header)) {
        payload.resize(header[0]);
        if (readExactly(client, payload.data(), payload.size())) {
          {
            // Recorded before the reply, so a client that has its answer finds its request in
            // received() without waiting. The lock ends with this block: held through the silent
            // case, it would block received() until the test ends.
            std::lock_guard lock(mutex_);
            received_.emplace_back(header[1], payload);
          }
          switch (behaviour_) {
            case Behaviour::answer:
            case Behaviour::refuse:
              reply(client, header[1],
                    header[1] == kGetTree ? tree_
                    : behaviour_ == Behaviour::answer
                        ? std::string(R"([{"success":true}])")
                        : std::string(R"([{"success":false,)"
                                      R"("error":"No matching node"}])"));
              break;
            // 16 bytes, more than the 14 of a real header, so the client has enough to read and
            // must reject it by its content.
            case Behaviour::garbage:
              (void)!send(client, "HTTP/1.0 400\r\n\r\n", 16, MSG_NOSIGNAL);
              break;
            case Behaviour::hangUp:
              break;
            case Behaviour::silent: {
              // Holds the connection open, answering nothing, until the test ends.
              pollfd stop{stop_[0], POLLIN, 0};
              poll(&stop, 1, -1);
              break;
            }
          }
        }
      }
      // Closed after one request, so each further command has to come on a new connection.
      close(client);
    }
  }

  std::string tree_;
  Behaviour behaviour_;
  std::string dir_, path_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_;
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

class RegistryOverSwayIpc : public ::testing::Test {
 protected:
  void SetUp() override {
    // The compositor's socket is the only mechanism here: no X server, and no session
    // bus with a KWin (each test runs in a process of its own, before any bus is used).
    unsetenv("DISPLAY");
    unsetenv("I3SOCK");
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vostrel-test-bus", 1);
    // A child of this process, so windows carrying getpid() count as hosting it.
    tarnwick_ = support::idleChild();
    ASSERT_GT(tarnwick_.pid(), 0);
  }
  void TearDown() override {
    unsetenv("SWAYSOCK");
    tarnwick_.kill();
  }
  // Points SWAYSOCK at the given compositor on each call, as every one has its own path.
  std::vector<vostrel::platform::RunningApplication> terminals(FakeCompositor& sway, pid_t near) {
    setenv("SWAYSOCK", sway.path().c_str(), 1);
    return vostrel::platform::runningApplicationsWithBundleIdentifier("com.apple.Terminal", near);
  }

  support::Child tarnwick_;
};

TEST_F(RegistryOverSwayIpc, FocusesTheHostsContainersByNumberMostRecentLast) {
  FakeCompositor sway(swayTree(getpid()));
  ASSERT_TRUE(sway.running());
  const auto apps = terminals(sway, tarnwick_.pid());
  ASSERT_EQ(apps.size(), 1u) << "only the host, never the known terminals beside it";
  EXPECT_EQ(apps[0].pid(), getpid());
  const auto& first = vostrel::platform::RunningApplication::Impl::of(apps[0]).choice;
  EXPECT_EQ(int(first.mechanism), int(vostrel::platform::qt::Mechanism::swayIpc));
  // Most recently focused first: workspace 1 was focused after workspace 2.
  EXPECT_EQ(first.windows, (std::vector<std::uint64_t>{11, 21}));
  // Looking up sends one "get_tree" and no command, so it moves no focus.
  ASSERT_EQ(sway.received().size(), 1u);
  EXPECT_EQ(sway.received()[0], (std::pair<std::uint32_t, std::string>{kGetTree, ""}));

  // With true the windows are focused in reverse, {11, 21} as 21 then 11, so the most recent ends
  // up in front; with false only the first is. Either way it is a single message.
  EXPECT_TRUE(apps[0].activate(true));
  EXPECT_TRUE(apps[0].activate(false));
  EXPECT_EQ(sway.commands(),
            (std::vector<std::string>{"[con_id=21] focus;[con_id=11] focus", "[con_id=11] focus"}));
  // Anchored, so the whole command must be container numbers: no part of the app id can have got
  // into it.
  const QRegularExpression numbersOnly(
      QRegularExpression::anchoredPattern(QStringLiteral(R"((\[con_id=[0-9]+\] focus;?)+)")));
  for (const std::string& command : sway.commands())
    EXPECT_TRUE(numbersOnly.match(QString::fromStdString(command)).hasMatch()) << command;
}

TEST_F(RegistryOverSwayIpc, WithoutAHostTheKnownTerminalsServeNativeAndXWaylandAlike) {
  // The Quill windows now carry a pid that is no ancestor of the child, and their app id is no
  // known terminal's, so they drop out on both counts.
  FakeCompositor sway(swayTree(999999));
  const auto apps = terminals(sway, tarnwick_.pid());
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[0].pid(), 999990);  // the XWayland xterm, by its X11 class
  EXPECT_EQ(vostrel::platform::RunningApplication::Impl::of(apps[0]).choice.windows,
            (std::vector<std::uint64_t>{12}));
  EXPECT_EQ(apps[1].pid(), 999991);  // foot, by its app id
  EXPECT_TRUE(apps[0].activate(true));
  EXPECT_EQ(sway.commands(), (std::vector<std::string>{"[con_id=12] focus"}));
}

TEST_F(RegistryOverSwayIpc, I3SocketServesWhereSwaysIsUnset) {
  FakeCompositor i3(swayTree(getpid()));
  // Set by hand, because terminals() would set SWAYSOCK.
  setenv("I3SOCK", i3.path().c_str(), 1);
  unsetenv("SWAYSOCK");
  const auto apps = vostrel::platform::runningApplicationsWithBundleIdentifier("com.apple.Terminal",
                                                                               tarnwick_.pid());
  // Before the assertions, since a failed ASSERT leaves the test and TearDown clears only
  // SWAYSOCK.
  unsetenv("I3SOCK");
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].pid(), getpid());
}

TEST_F(RegistryOverSwayIpc, ACompositorThatFailsToAnswerIsSilentlyAbsent) {
  for (Behaviour behaviour : {Behaviour::garbage, Behaviour::hangUp, Behaviour::silent}) {
    FakeCompositor sway(swayTree(getpid()), behaviour);
    ASSERT_TRUE(sway.running());
    // For silent this returns only because the client stops waiting by itself: the server holds
    // the connection until the compositor is destroyed, at the end of this round.
    EXPECT_TRUE(terminals(sway, tarnwick_.pid()).empty()) << int(behaviour);
    // One request each time: a failed answer is not asked for again.
    EXPECT_EQ(sway.received().size(), 1u) << int(behaviour);
  }
  // No one listening at all, or a path too long for a socket.
  setenv("SWAYSOCK", "/nonexistent/sway-ipc.sock", 1);
  EXPECT_TRUE(vostrel::platform::runningApplicationsWithBundleIdentifier("com.apple.Terminal",
                                                                         tarnwick_.pid())
                  .empty());
  // 205 characters, beyond the 108 bytes of sun_path, so it must be turned down and not cut short.
  setenv("SWAYSOCK", ("/tmp/" + std::string(200, 'x')).c_str(), 1);
  EXPECT_TRUE(vostrel::platform::runningApplicationsWithBundleIdentifier("com.apple.Terminal",
                                                                         tarnwick_.pid())
                  .empty());
}

TEST_F(RegistryOverSwayIpc, AContainerGoneInBetweenFailsTheActivation) {
  FakeCompositor sway(swayTree(getpid()), Behaviour::refuse);
  const auto apps = terminals(sway, tarnwick_.pid());
  ASSERT_EQ(apps.size(), 1u);
  // The command is delivered and answered, but with "success":false, and that answer decides the
  // result.
  EXPECT_FALSE(apps[0].activate(true));
  EXPECT_EQ(sway.commands().size(), 1u);
}

}  // namespace
