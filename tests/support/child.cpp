/*
 * Starts helper programs for tests and makes sure they end. A child leads a process group of its
 * own, so that whatever it starts can be signalled along with it. The constructor forks, notes the
 * group in a fixed table and opens a pidfd; waitExit() is the one place that reaps, and stop() and
 * kill() go through it. The table exists for the signal handler, which kills the groups still
 * noted there before this process dies.
 */
#include "tests/support/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <sstream>
#include <stdexcept>

#include "tests/support/files.h"

namespace support {
namespace {

using Clock = std::chrono::steady_clock;

// Searches the PATH the child will get, not this process's own, since execve does no search. A
// name with a slash is used as it is.
std::string findProgram(const std::string& name, const Environment& env) {
  if (name.find('/') != std::string::npos) return name;
  auto path = env.find("PATH");
  std::string dirs = path != env.end() ? path->second : "/usr/bin:/bin";
  std::stringstream stream(dirs);
  std::string dir;
  while (std::getline(stream, dir, ':')) {
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;
}

// Gives -1 where the kernel lacks the call; waitExit() then polls with waitid instead.
int openPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Never negative, because poll() takes a negative timeout as waiting forever.
int remainingMs(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// The groups of the children still running, for a signal handler.
constexpr int kMaxGroups = 64;
// Atomics, as the handler may interrupt a thread that is changing the table and cannot take a
// lock. 0 marks a free slot.
std::atomic<pid_t> liveGroups[kMaxGroups];

void addGroup(pid_t group) {
  for (auto& slot : liveGroups) {
    // A failed exchange overwrites this variable with the slot's value, so it is set anew for each
    // slot.
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, group)) return;
  }
}

void removeGroup(pid_t group) {
  for (auto& slot : liveGroups) {
    pid_t mine = group;
    if (slot.compare_exchange_strong(mine, 0)) return;
  }
}

// Keeps to async-signal-safe calls. Free slots are skipped because kill(-0) would hit this
// process's own group. Raising the signal again under its default action lets the parent see the
// real cause of death.
void killGroupsAndEnd(int signo) {
  for (auto& slot : liveGroups) {
    const pid_t group = slot.load();
    if (group > 0) ::kill(-group, SIGKILL);
  }
  ::signal(signo, SIG_DFL);
  raise(signo);
}

}  // namespace

void endChildrenOnSignals() {
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) ::signal(signo, killGroupsAndEnd);
}

// A failed fork throws, but a failure after it, such as a missing program, shows only as exit
// status 127. The argv and envp pointers refer to strings in options and envStrings, which must
// stay unchanged until the fork.
Child::Child(const SpawnOptions& options) {
  // Everything the child needs is prepared here: after fork only async-signal-safe
  // calls are allowed, and this process has other threads.
  std::vector<std::string> envStrings;
  for (const auto& [key, value] : options.env) envStrings.push_back(key + "=" + value);
  std::vector<char*> argv;
  for (const auto& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string program = findProgram(options.argv.at(0), options.env);
  const std::string in = options.stdinPath, out = options.stdoutPath, err = options.stderrPath;
  const pid_t testPid = getpid();

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Set here and again in the parent, so the group exists whichever of the two runs first.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come; the changed parent
    // pid reveals that.
    if (getppid() != testPid) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask survives execve, and an inherited block on SIGTERM would make stop() wait in
    // vain.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int inFd = open(in.c_str(), O_RDONLY);
    int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (inFd < 0 || outFd < 0 || errFd < 0) _exit(127);
    // Passed descriptors are moved out of the way first so that the dup2s below
    // cannot overwrite one another.
    std::pair<int, int> moved[8];
    std::size_t count = options.passFds.size() < 8 ? options.passFds.size() : 8;
    for (std::size_t i = 0; i < count; ++i) {
      moved[i] = {options.passFds[i].first, fcntl(options.passFds[i].second, F_DUPFD, 100)};
    }
    // F_DUPFD picks the lowest free number from 100 up, clear of the low targets written below.
    int stdInOut[3] = {fcntl(inFd, F_DUPFD, 100), fcntl(outFd, F_DUPFD, 100),
                       fcntl(errFd, F_DUPFD, 100)};
    for (int fd = 0; fd < 3; ++fd) dup2(stdInOut[fd], fd);
    // dup2 leaves close-on-exec off on the target, so a Pipe end passed as {3, write} stays open
    // in the program as descriptor 3.
    for (std::size_t i = 0; i < count; ++i) dup2(moved[i].second, moved[i].first);
    // Closes the copies from 100 up as well. A stray write end left open here would keep a pipe's
    // reader from seeing its end.
    for (int fd = 3; fd < 1024; ++fd) {
      bool keep = false;
      for (std::size_t i = 0; i < count; ++i) keep = keep || moved[i].first == fd;
      if (!keep) close(fd);
    }
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  setpgid(pid, pid);
  addGroup(pid);
  pid_ = pid;
  pidfd_ = openPidfd(pid);
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      status_(std::exchange(other.status_, std::nullopt)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The process held so far is ended first, which can block for as long as stop() does.
    stop();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

Child::~Child() { stop(); }

bool Child::poll() { return waitExit(0ms).has_value(); }

// Once reaped, the saved status is returned at once, even after stop() or kill(). A timeout gives
// nullopt and leaves the child running.
std::optional<int> Child::waitExit(Deadline deadline) {
  if (status_ || pid_ <= 0) return status_;
  if (pidfd_ >= 0) {
    pollfd entry{pidfd_, POLLIN, 0};
    auto end = Clock::now() + deadline;
    int ready;
    do {
      // The remaining time is worked out again after an interruption, so signals do not stretch
      // the deadline.
      ready = ::poll(&entry, 1, remainingMs(end));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return std::nullopt;
  } else if (!eventually(
                 [&] {
                   siginfo_t info{};
                   // WNOWAIT leaves the zombie in place, as the pidfd path does, for the group
                   // kill below.
                   return waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                          info.si_pid == pid_;
                 },
                 deadline)) {
    return std::nullopt;
  }
  // The leader is a zombie now, so its group id cannot be reused yet: whatever it left
  // behind in its group (a launcher script still running) goes with it.
  ::kill(-pid_, SIGKILL);
  // Must come before waitpid: once reaped, the number may be reused, and the handler could then
  // kill a foreign group.
  removeGroup(pid_);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = status;
  if (pidfd_ >= 0) close(pidfd_);
  pidfd_ = -1;
  return status_;
}

// Reaches the leader only, unlike kill() and stop(), which address the whole group.
void Child::signal(int signo) const {
  if (pid_ > 0 && !status_) ::kill(pid_, signo);
}

void Child::kill() {
  if (pid_ <= 0) return;
  if (!status_) {
    ::kill(-pid_, SIGKILL);
    waitExit(60s);
  }
  if (pidfd_ >= 0) close(pidfd_);
  pidfd_ = -1;
  pid_ = -1;
}

void Child::stop() {
  if (pid_ <= 0) return;
  if (!status_) {
    ::kill(-pid_, SIGTERM);
    // When the leader exits in time, waitExit() kills the rest of the group at once, even members
    // still handling SIGTERM.
    if (!waitExit(10s)) {
      ::kill(-pid_, SIGKILL);
      waitExit(60s);
    }
  }
  if (pidfd_ >= 0) close(pidfd_);
  pidfd_ = -1;
  pid_ = -1;
}

std::string describeStatus(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    // A raw status of 139 is 128 + 11 and reads "signal 11 (core)"; 768 is 3 * 256 and reads "exit
    // 3".
    return "signal " + std::to_string(WTERMSIG(status)) + (WCOREDUMP(status) ? " (core)" : "");
  }
  return "status " + std::to_string(status);
}

// Any exit code counts, not just 0; death by a signal or a missing status does not.
bool exitedNormally(const std::optional<int>& status) { return status && WIFEXITED(*status); }

std::optional<std::string> runTool(const std::vector<std::string>& argv, const Environment& env,
                                   Deadline deadline) {
  TempDir dir("tool");
  SpawnOptions options;
  options.argv = argv;
  options.env = env;
  // A file rather than a pipe, so that long output cannot block the tool while nobody reads.
  options.stdoutPath = dir / "out";
  // Declared after the folder and so destroyed before it: a tool that overran its deadline is
  // stopped first.
  Child tool(options);
  auto status = tool.waitExit(deadline);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  return readFile(dir / "out");
}

std::optional<std::string> readLine(int fd, Deadline deadline) {
  auto end = Clock::now() + deadline;
  std::string line;
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    int ready = ::poll(&entry, 1, remainingMs(end));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char c;
    // One byte at a time, so nothing past the line break is taken from the next reader. If the
    // input ends before a line break, the partial line is dropped.
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
}

Pipe::Pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) == 0) {
    read = fds[0];
    write = fds[1];
  }
}

Pipe::~Pipe() {
  closeWrite();
  if (read >= 0) close(read);
}

// Call it once the child has been started: while this end is open, the reader never sees the end
// of input. The -1 makes a second call harmless.
void Pipe::closeWrite() {
  if (write >= 0) close(write);
  write = -1;
}

Child idleChild() {
  SpawnOptions options;
  options.argv = {"sleep", "1000000"};
  options.env = baseEnvironment();
  return Child(options);
}

Environment baseEnvironment() {
  return {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"LANG", "C.UTF-8"}};
}

// Looks in the same folders as the PATH of baseEnvironment(); keep the two in step, so that a
// program found here also starts there.
bool installed(const std::string& program) {
  for (const char* dir : {"/usr/local/bin/", "/usr/bin/", "/bin/"}) {
    if (access((dir + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace support
