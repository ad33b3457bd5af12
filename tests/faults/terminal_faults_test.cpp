// Keys typed at Tarnwick's terminal: Ctrl-C, Ctrl-\ and Ctrl-Z go to the terminal's
// whole foreground process group, where Vostrel runs beside Tarnwick. A real
// pseudo-terminal with a session on it, the stand-in parent catching the keys as an
// interactive program does, and the built vostrel or the controller driver beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "tests/faults/faults.h"

namespace faults {
namespace {

using namespace std::chrono_literals;

constexpr char kCtrlC = '\x03', kCtrlBackslash = '\x1c', kCtrlZ = '\x1a';

void defaultKeySignals() {
  for (int signo : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGHUP}) signal(signo, SIG_DFL);
}

// The job, in a child of a process with threads: only async-signal-safe calls. Starts the
// stand-in (its id written into parentArg for the program) and the program, reports the
// three ids and then the program's wait status on report, and reaps both: a stand-in left
// a zombie would still count as alive.
[[noreturn]] void runJob(char** standinArgv, char** programArgv, char* parentArg, char** envp,
                         const std::string& cwd, const std::string& out, const std::string& err,
                         int report) {
  const pid_t parent = fork();
  if (parent == 0) {
    defaultKeySignals();
    execve(standinArgv[0], standinArgv, envp);
    _exit(127);
  }
  char digits[16];
  int n = 0;
  for (pid_t rest = parent; rest > 0; rest /= 10) digits[n++] = static_cast<char>('0' + rest % 10);
  for (int i = 0; i < n; ++i) parentArg[i] = digits[n - 1 - i];
  const pid_t program = fork();
  if (program == 0) {
    defaultKeySignals();
    rlimit core{};
    getrlimit(RLIMIT_CORE, &core);
    core.rlim_cur = core.rlim_max;
    setrlimit(RLIMIT_CORE, &core);
    const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (outFd < 0 || errFd < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(outFd, STDOUT_FILENO);
    dup2(errFd, STDERR_FILENO);
    execve(programArgv[0], programArgv, envp);
    _exit(127);
  }
  const pid_t ids[3] = {getpid(), parent, program};
  if (write(report, ids, sizeof ids) < 0) _exit(127);
  for (;;) {
    int status = 0;
    const pid_t ended = wait(&status);
    if (ended < 0 && errno == EINTR) continue;
    if (ended < 0) _exit(0);
    if (ended == program && write(report, &status, sizeof status) < 0) _exit(127);
  }
}

// A terminal with a session on it, as a terminal emulator and its shell make one, and a
// job in its foreground process group: the stand-in parent and the program (argv;
// "@PARENT@" stands for the stand-in's id), both with every signal at its default. The
// program runs in dir with its standard streams into files there and core files
// unlimited (a user who wants them).
class TerminalSession {
 public:
  TerminalSession(const TempDir& dir, std::vector<std::string> argv, const Environment& env)
      : log_(dir / "parent.log") {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    const std::string terminal = ptsname(master_);

    // Everything the forked processes need is made here: they may not allocate.
    const std::string standin = support::program("standin-parent"), log = log_.string(),
                      keys = "--catch-terminal-keys";
    std::vector<char*> standinArgv{const_cast<char*>(standin.c_str()),
                                   const_cast<char*>(log.c_str()), const_cast<char*>(keys.c_str()),
                                   nullptr};
    char parentArg[16] = {};
    std::vector<char*> programArgv;
    for (auto& arg : argv) {
      programArgv.push_back(arg == "@PARENT@" ? parentArg : arg.data());
    }
    programArgv.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (const auto& [key, value] : env) envStrings.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : envStrings) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string cwd = dir.path().string(), out = (dir / "stdout").string(),
                      err = (dir / "stderr").string();
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return;

    // The leader stands for the shell: it starts a job (a process group of its own, in the
    // terminal's foreground) that starts the stand-in and the program. The job's group is
    // not orphaned, its leader's parent being the shell, so stops take effect in it.
    leader_ = fork();
    if (leader_ == 0) {
      setsid();
      const int tty = open(terminal.c_str(), O_RDWR);
      if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) _exit(127);
      for (int fd = 0; fd < 3; ++fd) dup2(tty, fd);
      // Neither the shell nor the job's leader may go with the keys or the hang-up.
      for (int signo : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGHUP}) signal(signo, SIG_IGN);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      const pid_t job = fork();
      if (job == 0) {
        setpgid(0, 0);
        tcsetpgrp(STDIN_FILENO, getpid());
        runJob(standinArgv.data(), programArgv.data(), parentArg, envp.data(), cwd, out, err,
               report[1]);
      }
      setpgid(job, job);
      tcsetpgrp(STDIN_FILENO, job);
      for (;;) pause();
    }
    close(report[1]);
    report_ = report[0];
    pid_t ids[3];
    if (leader_ > 0 && readReport(ids, sizeof ids, 30s)) {
      job_ = ids[0];
      parent_ = ids[1];
      program_ = ids[2];
    }
  }

  ~TerminalSession() {
    if (job_ > 0) kill(-job_, SIGKILL);
    if (leader_ > 0) {
      kill(-leader_, SIGKILL);
      while (waitpid(leader_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    if (report_ >= 0) close(report_);
    if (master_ >= 0) close(master_);
  }

  bool started() const { return program_ > 0; }
  pid_t program() const { return program_; }

  // Types the key and waits until the stand-in has caught the signal it makes: the
  // terminal has then sent it to the whole foreground group.
  bool type(char key, const std::string& caught) {
    const auto before = countInLog(caught);
    if (write(master_, &key, 1) != 1) return false;
    return support::eventually([&] { return countInLog(caught) > before; });
  }

  bool parentReady() const {
    return support::eventually([&] {
      auto log = support::readFile(log_);
      return log.rfind("ready\n", 0) == 0;
    });
  }
  std::string parentLog() const { return support::readFile(log_); }
  void endParent() { kill(parent_, SIGKILL); }

  // The program's wait status once it has ended; nullopt at the deadline.
  std::optional<int> programEnd(support::Deadline deadline = 60s) {
    int status = 0;
    if (!readReport(&status, sizeof status, deadline)) return std::nullopt;
    return status;
  }

 private:
  std::size_t countInLog(const std::string& line) const {
    std::istringstream text(support::readFile(log_));
    std::size_t count = 0;
    for (std::string l; std::getline(text, l);) count += l == line;
    return count;
  }

  bool readReport(void* into, std::size_t size, support::Deadline deadline) {
    // Also keeps the terminal's echo of the keys from piling up.
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      char echo[256];
      while (read(master_, echo, sizeof echo) > 0) {
      }
      pollfd entries[2] = {{report_, POLLIN, 0}, {master_, POLLIN, 0}};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      const int ready = poll(entries, 2, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      if (entries[1].revents & POLLIN) continue;
      if (entries[0].revents & (POLLIN | POLLHUP)) {
        return read(report_, into, size) == static_cast<ssize_t>(size);
      }
    }
  }

  std::filesystem::path log_;
  int master_ = -1;
  int report_ = -1;
  pid_t leader_ = -1;
  pid_t job_ = -1;
  pid_t parent_ = -1;
  pid_t program_ = -1;
};

// Core files the program left in its working directory.
std::vector<std::string> coreFiles(const TempDir& dir) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().filename().string().rfind("core", 0) == 0) found.push_back(entry.path());
  }
  return found;
}

struct Key {
  const char* name;
  char key;
  const char* caught;
};
const std::vector<Key> kKeys = {
    {"Ctrl-C", kCtrlC, "INT"}, {"Ctrl-\\", kCtrlBackslash, "QUIT"}, {"Ctrl-Z", kCtrlZ, "TSTP"}};

TEST(TerminalKeys, NeitherEndNorStopVostrelNorLeaveACoreFile) {
  for (const auto& key : kKeys) {
    SCOPED_TRACE(key.name);
    TempDir dir("terminal");
    openToAll(dir);
    support::writeFile(dir / "launcher.sh",
                       "echo \"$1\" >> \"$(dirname \"$0\")/calls\"\necho 2.3.0\n");
    TerminalSession session(
        dir, {program("vostrel"), (dir / "launcher.sh").string(), "@PARENT@", "runtime"},
        offscreenEnvironment(dir));
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(session.parentReady());
    // The start-up check has run: vostrel is well past its first instructions.
    ASSERT_TRUE(support::eventually([&] { return std::filesystem::exists(dir / "calls"); }));

    ASSERT_TRUE(session.type(key.key, key.caught)) << session.parentLog();
    // Still there, and not stopped: it follows its parent as ever.
    session.endParent();
    const auto status = session.programEnd();
    ASSERT_TRUE(status) << "vostrel outlived its parent (stopped?)";
    EXPECT_EQ(support::describeStatus(*status), "exit 0");
    EXPECT_EQ(coreFiles(dir), std::vector<std::string>{});
  }
}

// An install in flight: the script runs on, and so does the controller, through every
// key; the script's last line is reached and the parent is told to relaunch.
TEST(TerminalKeys, ReachNoLauncherRunAndCutNoInstall) {
  TempDir dir("terminal-install");
  openToAll(dir);
  const auto progress = dir / "progress";
  const auto go = dir / "go";
  // Chatty until the test says go (ten minutes at most, should the test be gone).
  support::writeFile(dir / "launcher.sh",
                     "case \"$1\" in\n"
                     "  --check-update) echo 2.3.0;;\n"
                     "  --update)\n"
                     "    read answer\n"
                     "    echo started >> '" +
                         progress.string() +
                         "'\n"
                         "    i=0\n"
                         "    while [ ! -e '" +
                         go.string() +
                         "' ] && [ $i -lt 6000 ]; do\n"
                         "      echo \"installing, step $i\"; i=$((i + 1)); sleep 0.1\n"
                         "    done\n"
                         "    echo 'last line' >> '" +
                         progress.string() +
                         "'\n"
                         "    echo installed;;\n"
                         "esac\n");
  TerminalSession session(dir,
                          {program("fault-controller"), (dir / "launcher.sh").string(), "@PARENT@",
                           "settle", "install"},
                          offscreenEnvironment(dir));
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.parentReady());
  ASSERT_TRUE(support::eventually([&] { return std::filesystem::exists(progress); }))
      << "the update never started";

  for (const auto& key : kKeys) {
    EXPECT_TRUE(session.type(key.key, key.caught)) << key.name << "\n" << session.parentLog();
  }
  support::writeFile(go, "");

  const auto status = session.programEnd();
  ASSERT_TRUE(status) << "the controller did not end (stopped?)";
  EXPECT_EQ(support::describeStatus(*status), "exit 0");
  EXPECT_EQ(support::readFile(progress), "started\nlast line\n");
  EXPECT_EQ(support::readFile(dir / "stdout"),
            "alert\tInstall Tarnwick update?\tInstall the latest signed beta and keep your chats "
            "and settings.\n"
            "available\t\n"
            "busy\t0\n");
  EXPECT_TRUE(support::eventually([&] {
    return session.parentLog().find("USR1") != std::string::npos;
  })) << session.parentLog();
  EXPECT_EQ(coreFiles(dir), std::vector<std::string>{});
}

}  // namespace
}  // namespace faults
