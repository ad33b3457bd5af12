// How long a faulty peer holds Vostrel's menu, and how much memory its answer leaves
// behind: the built vostrel in a private X desktop (Xvfb, a session bus, our panel),
// beside a KWin, a sway socket and an X server that misbehave as real ones have. While a
// peer is at fault, the panel's side reads the menu over and over (GetLayout, as a panel
// does when it opens it); the figure is the longest one read took, which is how long
// the main thread was held, and the share of the time a read took over 100 ms; and, with
// a peer stuck, how soon Vostrel follows its parent's end.
//
//   faulty-peer-bench [--vostrel PATH] [--short]
//
// --vostrel measures another build (one from before a change) in the same way.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/options.h"
#include "bench/report.h"
#include "tests/session/vostrel.h"
#include "tests/session/x11_session.h"
#include "tests/support/proc.h"
#include "tests/support/programs.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "faulty-peer-bench: %s\n", why.c_str());
  std::exit(1);
}

// ---- KWin on the session bus: the desktop tests' stand-in ----

class FakeKWin {
 public:
  FakeKWin(const desktop::X11Session& session, const std::string& mode)
      : log_(session.dir() / ("kwin-" + mode + ".log")) {
    support::SpawnOptions options;
    options.argv = {support::program("desktop-kwin-stub"), mode};
    options.env = session.environment();
    options.stdoutPath = log_;
    stub_ = support::Child(options);
    if (!support::eventually([&] { return support::readFile(log_).rfind("ready\n", 0) == 0; }))
      fail("the stand-in for KWin did not start");
  }
  // Gone from the bus before the next one comes.
  ~FakeKWin() { stub_.stop(); }

 private:
  std::filesystem::path log_;
  support::Child stub_;
};

// ---- a sway socket, on a thread of its own ----

// Answers each request after delay: get_tree with tree, a subscription with success (and
// never an event), a command with success.
class FakeSway {
 public:
  FakeSway(const std::string& dir, std::string tree, std::chrono::milliseconds delay)
      : path_(dir + "/sway.sock"), tree_(std::move(tree)), delay_(delay) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path_.c_str());
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0 || pipe2(stop_, O_CLOEXEC) != 0)
      fail("could not play sway's socket");
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeSway() {
    (void)!write(stop_[1], "x", 1);
    thread_.join();
    for (int fd : {listener_, stop_[0], stop_[1]}) close(fd);
    unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  int requests() const { return requests_; }

 private:
  struct Client {
    int fd;
    std::string in;
    std::vector<std::pair<Clock::time_point, std::string>> due;
  };

  static std::string message(std::uint32_t type, const std::string& payload) {
    std::string out = "i3-ipc";
    const std::uint32_t header[2] = {std::uint32_t(payload.size()), type};
    out.append(reinterpret_cast<const char*>(header), sizeof header);
    return out + payload;
  }

  void serve() {
    std::vector<Client> clients;
    for (;;) {
      std::vector<pollfd> ready = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      int wait = -1;
      for (const Client& client : clients) {
        ready.push_back({client.fd, POLLIN, 0});
        for (const auto& [at, out] : client.due)
          wait = std::min<int>(
              wait < 0 ? INT32_MAX : wait,
              std::max<int>(
                  0, int(std::chrono::duration_cast<std::chrono::milliseconds>(at - Clock::now())
                             .count()) +
                         1));
      }
      if (poll(ready.data(), ready.size(), wait) < 0) continue;
      if (ready[1].revents) break;
      std::vector<Client> kept;
      for (std::size_t i = 0; i < clients.size(); ++i) {
        Client& client = clients[i];
        bool open = true;
        if (ready[2 + i].revents) {
          char buffer[4096];
          const ssize_t n = read(client.fd, buffer, sizeof buffer);
          if (n <= 0) open = false;
          if (n > 0) client.in.append(buffer, std::size_t(n));
          while (client.in.size() >= 14) {
            std::uint32_t header[2];
            std::memcpy(header, client.in.data() + 6, sizeof header);
            if (client.in.size() < 14 + header[0]) break;
            client.in.erase(0, 14 + header[0]);
            ++requests_;
            const std::string payload = header[1] == 4   ? tree_
                                        : header[1] == 2 ? R"({"success":true})"
                                                         : R"([{"success":true}])";
            client.due.emplace_back(Clock::now() + delay_, message(header[1], payload));
          }
        }
        while (open && !client.due.empty() && client.due.front().first <= Clock::now()) {
          const std::string& out = client.due.front().second;
          std::size_t sent = 0;
          while (sent < out.size()) {
            const ssize_t n = send(client.fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += std::size_t(n);
          }
          client.due.erase(client.due.begin());
        }
        if (open)
          kept.push_back(std::move(client));
        else
          close(client.fd);
      }
      clients = std::move(kept);
      if (ready[0].revents) {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) clients.push_back({fd, {}, {}});
      }
    }
    for (const Client& client : clients) close(client.fd);
  }

  std::string path_, tree_;
  std::chrono::milliseconds delay_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<int> requests_{0};
};

// One workspace of count windows, with a focus list that names them all.
std::string wideTree(int count) {
  std::string nodes, focus;
  for (int i = 0; i < count; ++i) {
    if (i) nodes += ',', focus += ',';
    nodes += R"({"id":)" + std::to_string(100 + i) +
             R"(,"type":"con","pid":999990,"app_id":"foot","nodes":[]})";
    focus += std::to_string(100 + count - 1 - i);
  }
  return R"({"id":1,"type":"root","focus":[2],"nodes":[{"id":2,"type":"workspace","focus":[)" +
         focus + R"(],"nodes":[)" + nodes + "]}]}";
}

// ---- the figures ----

struct Held {
  double longestMs = 0;
  double heldShare = 0;  // of the window, the time reads took beyond 100 ms
  long residentKiB = 0;  // VmRSS growth over the scenario
  double endedMs = -1;   // from the parent's end to Vostrel's, where the parent was ended
};

class Bench {
 public:
  Bench(const bench::Options& options, desktop::X11Session& session)
      : options_(options), session_(session) {
    work_ = session.dir() / "faulty-peer-bench";
    std::filesystem::create_directories(work_);
    launcher_ = (work_ / "launcher.sh").string();
    support::writeFile(launcher_, "exit 0\n");
  }

  // Vostrel beside the peer, the panel reading its menu for window once act has been done;
  // with parentEndsAfter, the parent is killed instead, that long after act, and Vostrel's
  // end timed.
  Held measure(const support::Environment& extra,
               const std::function<void(desktop::ItemView&)>& act, std::chrono::seconds window,
               std::optional<std::chrono::milliseconds> parentEndsAfter = std::nullopt) {
    support::Child parent = startChild({"/bin/sleep", "1000000"}, {});
    support::Child vostrel = startChild(
        {vostrelPath(), launcher_, std::to_string(parent.pid()), "Bench runtime"}, extra);
    std::optional<desktop::Watcher::Item> item;
    if (!support::eventually([&] {
          item = session_.watcher().itemOfProcess(uint(vostrel.pid()));
          return item.has_value();
        }))
      fail("no item registered");
    desktop::ItemView view(session_.bus(), *item);
    const auto path = view.menuPath();
    if (!path) fail("no menu path");
    // The start-up check done: the menu reads at once.
    support::eventually([&] {
      const auto menu = view.menuAt(*path);
      return menu && menu->size() == 7 && (*menu)[3].enabled;
    });
    const long before = support::proc::statusNumber(vostrel.pid(), "VmRSS");
    act(view);
    Held held;
    if (parentEndsAfter) {
      std::this_thread::sleep_for(*parentEndsAfter);
      parent.kill();
      const auto ended = Clock::now();
      if (!vostrel.waitExit(60s)) fail("vostrel outlived its parent");
      held.endedMs = std::chrono::duration<double, std::milli>(Clock::now() - ended).count();
      return held;
    }
    const auto start = Clock::now();
    double beyond = 0;
    while (Clock::now() - start < window) {
      const auto sent = Clock::now();
      const bool answered = view.menuAt(*path).has_value();
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
      held.longestMs = std::max(held.longestMs, ms);
      if (ms > 100) beyond += ms - 100;
      // A read that gave up (20 s) ends the window: the menu is held for good.
      if (!answered) break;
      std::this_thread::sleep_for(20ms);
    }
    const double total = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    held.heldShare = beyond / total;
    held.residentKiB = support::proc::statusNumber(vostrel.pid(), "VmRSS") - before;
    vostrel.stop();
    return held;
  }

  std::chrono::seconds window(std::chrono::seconds full) const {
    return options_.shortMode ? std::min(full, std::chrono::seconds(3)) : full;
  }
  // The parent ended at as many phases of the tick, each well inside the time the peer
  // holds its request: the slowest follow.
  Held slowestEnd(
      const std::function<void(desktop::ItemView&)>& act,
      const std::function<void()>& after = [] {}) {
    Held slowest;
    for (int trial = 0; trial < (options_.shortMode ? 1 : 5); ++trial) {
      slowest.endedMs =
          std::max(slowest.endedMs, measure({}, act, {}, 300ms + trial * 350ms).endedMs);
      after();
    }
    return slowest;
  }

 private:
  std::string vostrelPath() const {
    const std::string given = options_.value("vostrel");
    return given.empty() ? support::program("vostrel") : given;
  }
  support::Child startChild(const std::vector<std::string>& argv,
                            const support::Environment& extra) {
    support::SpawnOptions spawn;
    spawn.argv = argv;
    spawn.env = session_.environment();
    spawn.env["QT_QPA_PLATFORM"] = "xcb";
    for (const auto& [key, value] : extra) spawn.env[key] = value;
    return support::Child(spawn);
  }

  const bench::Options& options_;
  desktop::X11Session& session_;
  std::filesystem::path work_;
  std::string launcher_;
};

void row(const char* what, const Held& held) {
  if (held.endedMs >= 0)
    std::printf("%-58s %10s %9s %10s %8.0f\n", what, "", "", "", held.endedMs);
  else
    std::printf("%-58s %10.0f %8.0f%% %10.1f\n", what, held.longestMs, held.heldShare * 100,
                double(held.residentKiB) / 1024);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const bench::Options options = bench::parseOptions(argc, argv, "", {"vostrel"});
  std::string missing;
  if (!desktop::X11Session::available(&missing)) {
    std::fprintf(stderr, "faulty-peer-bench: %s is not installed\n", missing.c_str());
    return 77;
  }
  desktop::X11Session session;
  if (!session.failure().empty()) fail(session.failure());
  Bench bench(options, session);
  auto openTarnwick = [](desktop::ItemView& view) {
    if (!view.click(desktop::kOpen, /*waitForReply=*/true)) fail("Open Tarnwick not clicked");
  };
  auto checkNow = [](desktop::ItemView& view) {
    // Answered once its alert closes: only sent.
    if (!view.click(desktop::kCheck)) fail("Check for Updates not clicked");
  };

  std::printf("%-58s %10s %9s %10s %8s\n", "Peer at fault, and what Vostrel was asked",
              "longest ms", "held", "kept MiB", "ended ms");
  const struct {
    const char* what;
    const char* mode;
    std::chrono::seconds window;
  } kwins[] = {
      {"KWin never answers run: Open Tarnwick", "norun", 25s},
      {"KWin never answers loadScript: Open Tarnwick", "silent", 10s},
      {"KWin loses every script: Open Tarnwick", "lose", 10s},
      {"KWin reports 30 MiB: Open Tarnwick", "huge", 5s},
  };
  for (const auto& k : kwins) {
    FakeKWin kwin(session, k.mode);
    row(k.what, bench.measure({}, openTarnwick, bench.window(k.window)));
  }
  {
    FakeKWin kwin(session, "norun");
    row("KWin never answers run: the parent ends, slowest of 5", bench.slowestEnd(openTarnwick));
  }
  {
    FakeSway sway(session.dir().string(), wideTree(50000), 0ms);
    row("sway tree of 50,000 children (2.1 MB): Open Tarnwick",
        bench.measure({{"SWAYSOCK", sway.path()}}, openTarnwick, bench.window(10s)));
  }
  {
    // Vostrel on X11 in a Wayland session asks the compositor for its alert's focus.
    FakeSway sway(session.dir().string(), R"({"id":1,"type":"root","nodes":[]})", 1900ms);
    row("sway answers after 1.9 s, never shows it: an alert up",
        bench.measure({{"SWAYSOCK", sway.path()}, {"WAYLAND_DISPLAY", "wayland-bench-none"}},
                      checkNow, bench.window(80s)));
  }
  {
    const pid_t xserver = support::proc::childNamed(getpid(), "Xvfb").value_or(0);
    if (xserver <= 0) fail("no Xvfb of our own");
    // Stopped once Vostrel is up; the longest read is bounded by the read's own 20 s.
    row("X server stopped: Open Tarnwick (reads give up at 20 s)",
        bench.measure(
            {},
            [&](desktop::ItemView& view) {
              kill(xserver, SIGSTOP);
              openTarnwick(view);
            },
            bench.window(5s)));
    kill(xserver, SIGCONT);
    row("X server stopped: the parent ends, slowest of 5", bench.slowestEnd(
                                                               [&](desktop::ItemView& view) {
                                                                 kill(xserver, SIGSTOP);
                                                                 openTarnwick(view);
                                                               },
                                                               [&] { kill(xserver, SIGCONT); }));
  }
  return 0;
}
