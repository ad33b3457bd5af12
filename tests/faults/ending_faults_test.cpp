// Vostrel ending: with an update in flight, which must run to its end without Vostrel,
// and with its main thread stuck in a peer that never answers, where it must still
// follow its parent. The built vostrel in a private desktop that each test starts itself.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tests/faults/desktop_parts.h"
#include "tests/session/desktop_test.h"
#include "tests/support/programs.h"

namespace desktop {
namespace {

const QString kOffer = installTitle(QStringLiteral("2.3.0"));

// A slow, chatty update: a line of output and a step in progress every 0.1 s until the
// file finish exists (ten minutes at most, should the test be gone), then "last line".
std::string slowUpdate(const std::filesystem::path& progress, const std::filesystem::path& finish) {
  return "read answer\n"
         "i=0\n"
         "while [ ! -e '" +
         finish.string() +
         "' ] && [ $i -lt 6000 ]; do\n"
         "  echo \"installing, step $i\"\n"
         "  echo \"step $i\" >> '" +
         progress.string() +
         "'\n"
         "  i=$((i + 1))\n"
         "  sleep 0.1\n"
         "done\n"
         "echo 'last line' >> '" +
         progress.string() +
         "'\n"
         "echo installed\n";
}

std::size_t stepsIn(const std::filesystem::path& progress) {
  return lines(readFile(progress)).size();
}

// Lets the update finish when the test is done, whatever happened.
struct Finish {
  std::filesystem::path path;
  ~Finish() { writeFile(path, ""); }
};

class RunInFlight : public DesktopTest {
 protected:
  SessionOptions sessionOptions() const override { return {.windowManager = true}; }

  // Installs through the menu; one second into the update, end does its part, Vostrel
  // ends, and then the update must reach its last line all the same.
  void vostrelEndsDuringUpdate(const std::function<void(StandIn&)>& end) {
    const auto progress = scratch() / "progress";
    Finish finish{scratch() / "finish"};
    writeFile(scratch() / "update.sh", slowUpdate(progress, finish.path));
    Running run(session(),
                {.version = "2.3.0", .extraEnv = {{"LAUNCHER_UPDATE", scratch() / "update.sh"}}});
    ASSERT_EQ(run.failure(), "");
    menuWhen(
        *run.item, [](const auto& m) { return shownIn(m, kOffer); }, "offer 2.3.0");
    ASSERT_TRUE(run.item->click(kOffer));
    auto window = run.vostrel.alert();
    ASSERT_TRUE(window) << "no confirmation came";
    ASSERT_TRUE(run.vostrel.answerAlert(*window, "Return"));
    ASSERT_TRUE(eventually([&] { return stepsIn(progress) >= 10; })) << "the update never ran";

    end(run.parent);
    const auto status = run.vostrel.process().waitExit();
    ASSERT_TRUE(status) << "vostrel did not end";
    EXPECT_TRUE(WIFEXITED(*status)) << describeStatus(*status);
    EXPECT_SILENT(run.vostrel);
    // Vostrel has gone; the update is still writing to its output.
    const auto steps = stepsIn(progress);
    EXPECT_TRUE(eventually([&] { return stepsIn(progress) > steps + 5; }))
        << "the update stopped with vostrel";
    writeFile(finish.path, "");
    EXPECT_TRUE(eventually([&] {
      const auto all = lines(readFile(progress));
      return !all.empty() && all.back() == "last line";
    })) << "the update was cut: "
        << (lines(readFile(progress)).empty() ? "" : lines(readFile(progress)).back());
  }
};

TEST_F(RunInFlight, GoesOnToItsLastLineWhenTheParentEnds) {
  vostrelEndsDuringUpdate([](StandIn& parent) {
    parent.process().signal(SIGKILL);
    ASSERT_TRUE(parent.process().waitExit());
  });
}

TEST_F(RunInFlight, GoesOnToItsLastLineWhenTheXServerEnds) {
  vostrelEndsDuringUpdate([](StandIn&) { ASSERT_TRUE(crash("Xvfb")); });
}

// A server on a Unix socket that accepts every connection and never says a word.
class SilentServer {
 public:
  explicit SilentServer(const std::filesystem::path& path) : path_(path) {
    listening_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listening_, 16) != 0 || pipe2(wake_, O_CLOEXEC) != 0) {
      return;
    }
    thread_ = std::thread([this] {
      std::vector<int> held;
      for (;;) {
        pollfd entries[2] = {{listening_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(entries, 2, -1) < 0) continue;
        if (entries[1].revents) break;
        const int connection = accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        held.push_back(connection);
        ++accepted_;
      }
      for (int fd : held) close(fd);
    });
  }
  ~SilentServer() {
    if (thread_.joinable()) {
      if (write(wake_[1], "x", 1) < 0) {
      }
      thread_.join();
    }
    for (int fd : {listening_, wake_[0], wake_[1]}) {
      if (fd >= 0) close(fd);
    }
    std::filesystem::remove(path_);
  }
  int accepted() const { return accepted_.load(); }

 private:
  std::filesystem::path path_;
  int listening_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// Whether the process holds a socket (its connection to the X server, this early).
bool holdsSocket(pid_t pid) {
  for (const auto& descriptor : support::proc::descriptors(pid)) {
    if (descriptor.target.rfind("socket:", 0) == 0) return true;
  }
  return false;
}

class StuckPeer : public DesktopTest {
 protected:
  // Vostrel stuck inside a library call before its first tick: it still ends once its
  // parent has (no timing asserted: a generous deadline), before the parent is reaped.
  void parentEndsWhileStuck(StandIn& parent, Vostrel& vostrel) {
    parent.process().signal(SIGKILL);
    ASSERT_TRUE(eventually([&] { return support::proc::state(parent.pid()) == 'Z'; }));
    const auto status = vostrel.process().waitExit(90s);
    ASSERT_TRUE(status) << "vostrel outlived its parent";
    EXPECT_EQ(support::proc::state(parent.pid()), 'Z') << "reaped meanwhile";
    EXPECT_TRUE(WIFEXITED(*status)) << describeStatus(*status);
    EXPECT_SILENT(vostrel);
  }
};

TEST_F(StuckPeer, SessionBusThatNeverAnswers) {
  SilentServer bus(scratch() / "bus");
  StandIn parent(baseEnvironment());
  ASSERT_TRUE(parent.ready());
  VostrelOptions options;
  options.extraEnv["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (scratch() / "bus").string();
  Vostrel vostrel(session(), parent.pid(), options);
  ASSERT_TRUE(eventually([&] { return bus.accepted() > 0; })) << "vostrel never called the bus";
  parentEndsWhileStuck(parent, vostrel);
}

TEST_F(StuckPeer, StoppedXServer) {
  const auto xserver = ownChild("Xvfb");
  ASSERT_TRUE(xserver);
  kill(*xserver, SIGSTOP);
  struct Resume {
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{*xserver};
  StandIn parent(baseEnvironment());
  ASSERT_TRUE(parent.ready());
  Vostrel vostrel(session(), parent.pid());
  ASSERT_TRUE(eventually([&] { return holdsSocket(vostrel.pid()); }))
      << "vostrel never connected to the X server";
  parentEndsWhileStuck(parent, vostrel);
}

// How often vostrel's watchdog thread has slept and woken (none while the parent lives).
long watchdogWakeUps(pid_t pid) {
  for (const auto& thread : support::proc::threads(pid)) {
    if (thread.name == "vostrel-watch") {
      return support::proc::statusNumber(thread.id, "voluntary_ctxt_switches");
    }
  }
  return -1;
}

class HeldByAnAlert : public DesktopTest {
 protected:
  SessionOptions sessionOptions() const override { return {.windowManager = true}; }
};

// While an alert runs, ticks are held and vostrel outlives its parent until the alert
// closes; the loop still answers, so the watchdog leaves it be.
TEST_F(HeldByAnAlert, ParentThatEndsMeanwhileIsFollowedOnceTheAlertCloses) {
  Running run(session(), {.version = "2.3.0"});
  ASSERT_EQ(run.failure(), "");
  menuWhen(
      *run.item, [](const auto& m) { return shownIn(m, kOffer) && enabledIn(m, kCheck); },
      "offer 2.3.0 with the check done");
  ASSERT_TRUE(run.item->click(kCheck));
  auto window = run.vostrel.alert();
  ASSERT_TRUE(window) << "no alert came";
  const long idle = watchdogWakeUps(run.vostrel.pid());
  ASSERT_GE(idle, 0) << "no watchdog thread";
  EXPECT_LE(idle, 2) << "the watchdog woke while the parent lived";

  run.parent.process().signal(SIGKILL);
  ASSERT_TRUE(run.parent.process().waitExit());
  // The watchdog has asked the loop, and had its answer, a few times over (about two
  // wake-ups a second).
  EXPECT_TRUE(eventually([&] { return watchdogWakeUps(run.vostrel.pid()) > idle + 8; }))
      << "the watchdog never looked";
  EXPECT_FALSE(run.vostrel.process().poll()) << "vostrel ended under its alert";
  EXPECT_EQ(session().windowsOfProcess(run.vostrel.pid()), std::vector<Window>{*window});

  ASSERT_TRUE(run.vostrel.answerAlert(*window, "Return"));
  const auto status = run.vostrel.process().waitExit();
  ASSERT_TRUE(status) << "vostrel outlived its parent once the alert closed";
  EXPECT_EQ(describeStatus(*status), "exit 0");
  EXPECT_SILENT(run.vostrel);
}

// Each way Vostrel ends has a status of its own, the one the manual page gives: a fatal
// message of Qt ended it with 3 (no display at start-up) at any time, and exit() inside
// a library with 1 (the display gone).
class ExitStatus : public DesktopTest {};

TEST_F(ExitStatus, SaysWhatEndedVostrel) {
  enum class End { atStart, parent, fifo, xServer };
  struct Case {
    const char* what;
    Environment env;     // beside the session's own
    End end;             // what ends Vostrel, once its item is there
    std::string word;    // written to the library's FIFO
    int status;
  };
  const auto fifo = scratch() / "give-up";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const Environment library = {{"LD_PRELOAD", support::program("fault-give-up")},
                               {"VOSTREL_TEST_GIVE_UP", fifo.string()}};
  const std::vector<Case> cases = {
      {"the parent ends", {}, End::parent, {}, 0},
      {"a library calls exit()", library, End::fifo, "exit", 4},
      {"Qt says something fatal", library, End::fifo, "fatal", 4},
      {"no display is named", {{"DISPLAY", ""}}, End::atStart, {}, 3},
      {"Qt has no such platform", {{"QT_QPA_PLATFORM", "nonesuch"}}, End::atStart, {}, 3},
      // The last: the session has no X server afterwards.
      {"the X server ends", {}, End::xServer, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StandIn parent(baseEnvironment());
    ASSERT_TRUE(parent.ready());
    Vostrel vostrel(session(), parent.pid(), {.extraEnv = c.env});
    if (c.end != End::atStart) {
      ASSERT_TRUE(vostrel.item()) << "no item registered";
    }
    switch (c.end) {
      case End::atStart:
        break;
      case End::parent:
        parent.process().signal(SIGKILL);
        break;
      case End::fifo: {
        int fd = -1;
        ASSERT_TRUE(eventually([&] {
          fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          return fd >= 0;
        })) << "the library never listened";
        EXPECT_EQ(write(fd, c.word.data(), c.word.size()), ssize_t(c.word.size()));
        close(fd);
        break;
      }
      case End::xServer:
        ASSERT_TRUE(crash("Xvfb"));
        break;
    }
    const auto status = vostrel.process().waitExit();
    ASSERT_TRUE(status) << "vostrel did not end";
    ASSERT_TRUE(WIFEXITED(*status)) << describeStatus(*status);
    EXPECT_EQ(WEXITSTATUS(*status), c.status);
    EXPECT_SILENT(vostrel);
  }
}

}  // namespace
}  // namespace desktop
