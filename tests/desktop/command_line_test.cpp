// The built binary refusing what it cannot run with: a bad command line, or no display
// to put its item on. No desktop is started: a command line that were wrongly
// accepted would end differently here, for want of a display.
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "tests/session/desktop_test.h"
#include "tests/support/programs.h"

namespace desktop {
namespace {

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(parent_.ready()) << "the stand-in parent did not start"; }

  // Runs vostrel to its end with these arguments (after the program name).
  struct Run {
    std::optional<int> status;
    std::string out, err;
  };
  Run run(const std::vector<std::string>& args, Environment env) {
    TempDir dir("cli");
    std::filesystem::create_directory(dir / "runtime");
    std::filesystem::permissions(dir / "runtime", std::filesystem::perms::owner_all);
    env["XDG_RUNTIME_DIR"] = dir / "runtime";
    SpawnOptions options;
    options.argv = {vostrelBinary()};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = env;
    options.stdoutPath = dir / "out";
    options.stderrPath = dir / "err";
    Child child(options);
    Run result;
    result.status = child.waitExit();
    result.out = readFile(dir / "out");
    result.err = readFile(dir / "err");
    return result;
  }

  std::string parentPid() const { return std::to_string(parent_.pid()); }

  StandIn parent_{baseEnvironment()};
};

TEST_F(CommandLine, RejectedWithStatusTwoAndNoOutput) {
  const std::string launcher = support::program("desktop-launcher");
  const std::string pid = parentPid();
  const std::vector<std::vector<std::string>> cases = {
      {},
      {launcher},
      {launcher, pid},
      {launcher, pid, "runtime", "extra"},
      {launcher, "1", "runtime"},
      {launcher, "0", "runtime"},
      {launcher, "-5", "runtime"},
      {launcher, "0x4d", "runtime"},
      {launcher, " " + pid, "runtime"},
      {launcher, pid + " ", "runtime"},
      {launcher, "2147483648", "runtime"},
      {launcher, "", "runtime"},
      {launcher, "\xef\xbc\x97\xef\xbc\x97", "runtime"},  // full-width digits 77
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const auto& arg : args) shown += "[" + arg + "] ";
    SCOPED_TRACE("arguments: " + shown);
    auto result = run(args, baseEnvironment());
    ASSERT_TRUE(result.status) << "vostrel did not end";
    EXPECT_EQ(describeStatus(*result.status), "exit 2");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(CommandLine, NoDisplayEndsQuietlyWithoutCrashing) {
  // With the platform chosen by Qt itself, and with the X11 one asked for by name.
  for (const char* platform : {"", "xcb"}) {
    SCOPED_TRACE(std::string("QT_QPA_PLATFORM=") + platform);
    Environment env = baseEnvironment();
    if (*platform) env["QT_QPA_PLATFORM"] = platform;
    auto result = run({support::program("desktop-launcher"), parentPid(), "runtime"}, env);
    ASSERT_TRUE(result.status) << "vostrel did not end";
    const int status = *result.status;
    EXPECT_TRUE(WIFEXITED(status)) << describeStatus(status);
    EXPECT_NE(describeStatus(status), "exit 0");
    EXPECT_NE(describeStatus(status), "exit 2") << "a valid command line is not a bad one";
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
  }
  EXPECT_EQ(parent_.log(), std::vector<std::string>{"ready"}) << "the parent was signalled";
}

// A Unix socket that takes every connection and closes it at once, as something that is
// no Wayland compositor (or one that dies as the client greets it) does.
class ClosingSocket {
 public:
  explicit ClosingSocket(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, 8) != 0)
      return;
    ready_ = true;
    thread_ = std::thread([this] {
      for (;;) {
        const int client = accept(fd_, nullptr, nullptr);
        if (stop_) break;
        if (client >= 0) close(client);
      }
    });
  }
  ~ClosingSocket() {
    stop_ = true;
    if (thread_.joinable()) {
      shutdown(fd_, SHUT_RDWR);
      thread_.join();
    }
    if (fd_ >= 0) close(fd_);
  }
  bool ready() const { return ready_; }

 private:
  int fd_ = -1;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// WAYLAND_DISPLAY naming no compositor: no display, so status 3, whether Qt picks its
// wayland platform itself or is told to, and whether nothing listens there or something
// that is no compositor does.
TEST_F(CommandLine, NoWaylandCompositorEndsWithStatusThreeQuietly) {
  TempDir dir("cli-wayland");
  ClosingSocket closing(dir / "not-a-compositor");
  ASSERT_TRUE(closing.ready());
  for (const std::string socket : {"gone", "not-a-compositor"}) {
    for (const char* platform : {"", "wayland"}) {
      SCOPED_TRACE("WAYLAND_DISPLAY names " + socket + ", QT_QPA_PLATFORM=" + platform);
      Environment env = baseEnvironment();
      env.erase("DISPLAY");
      env["WAYLAND_DISPLAY"] = dir / socket;
      if (*platform) env["QT_QPA_PLATFORM"] = platform;
      auto result = run({support::program("desktop-launcher"), parentPid(), "runtime"}, env);
      ASSERT_TRUE(result.status) << "vostrel did not end";
      EXPECT_EQ(describeStatus(*result.status), "exit 3");
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, "");
    }
  }
  EXPECT_EQ(parent_.log(), std::vector<std::string>{"ready"}) << "the parent was signalled";
}

// A WAYLAND_DISPLAY left over in an X11 session, naming no compositor: Qt would try it
// first, so Vostrel leaves it aside and runs on the X server it can reach.
class StaleWayland : public DesktopTest {};

TEST_F(StaleWayland, BesideAWorkingXServerVostrelRunsOnX11) {
  ClosingSocket closing(scratch().path() / "not-a-compositor");
  ASSERT_TRUE(closing.ready());
  StandIn parent(baseEnvironment());
  ASSERT_TRUE(parent.ready());
  VostrelOptions options;
  options.extraEnv["WAYLAND_DISPLAY"] = (scratch().path() / "not-a-compositor").string();
  Vostrel vostrel(session(), parent.pid(), options);
  ASSERT_TRUE(vostrel.item()) << "no item registered";
  EXPECT_FALSE(vostrel.process().poll()) << "vostrel ended";
  EXPECT_SILENT(vostrel);
}

}  // namespace
}  // namespace desktop
