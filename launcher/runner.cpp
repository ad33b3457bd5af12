#include "launcher/runner.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <semaphore>
#include <system_error>
#include <thread>

#include "launcher/contract.h"
#include "launcher/process.h"
#include "launcher/spawn.h"
#include "launcher/text.h"
#include "platform/application.h"

extern char** environ;

namespace vostrel::launcher {

namespace {

// Only tests change it, to see a shell that cannot be started.
std::string& shellPath() {
  static std::string path(kShell);
  return path;
}

std::string launchError(int error) {
  return "Could not start " + shellPath() + ": " + std::strerror(error);
}

std::string threadError(int error) {
  return "Could not start " + shellPath() +
         ": no thread to read its output: " + std::strerror(error);
}

// Calls done with a failure whose message may not fit in memory either; then it goes
// without one.
template <typename Message>
void fail(Completion& done, Message&& message) {
  std::string text;
  try {
    text = message();
  } catch (const std::bad_alloc&) {
  }
  done(false, std::move(text));
}

// A child that has closed its standard input must not end Vostrel when the
// confirmation is written; the failed write is simply absorbed.
void ignoreBrokenPipes() {
  struct sigaction current {};
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    signal(SIGPIPE, SIG_IGN);
  }
}

void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Closes the descriptors first to last, at once or on exec. Async-signal-safe.
void closeRange(unsigned first, unsigned last, bool onExec) {
  if (syscall(SYS_close_range, first, last, onExec ? CLOSE_RANGE_CLOEXEC : 0) == 0) return;
  rlimit files{};
  const unsigned limit = getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536
                             ? static_cast<unsigned>(files.rlim_cur)
                             : 65536;
  for (unsigned fd = first; fd <= last && fd < limit; ++fd) {
    if (onExec) {
      fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    } else {
      close(static_cast<int>(fd));
    }
  }
}

// Every signal at its default and none blocked. Async-signal-safe.
void defaultSignals() {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signo = 1; signo < NSIG; ++signo) sigaction(signo, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// ---- Runs in flight, for the hand-off when Vostrel ends ----

// The read ends of the output pipes being read now. A slot holds a descriptor, kFree,
// or kHandedOff once the hand-off has taken its descriptor (which then stays open
// until Vostrel has gone).
constexpr int kFree = -1;
constexpr int kHandedOff = -2;
constexpr std::size_t kSlots = 8;
std::atomic<int> inFlight[kSlots] = {kFree, kFree, kFree, kFree, kFree, kFree, kFree, kFree};

// Returns the slot, or -1 when all are taken (that run is then not handed off).
int trackOutput(int fd) {
  for (std::size_t i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (inFlight[i].compare_exchange_strong(expected, fd)) return static_cast<int>(i);
  }
  return -1;
}

// Closes the output once its run is done, unless the hand-off has taken it.
void releaseOutput(int slot, int fd) {
  if (slot >= 0) {
    int expected = fd;
    if (!inFlight[slot].compare_exchange_strong(expected, kFree)) return;
  }
  close(fd);
}

// The drainer, in the forked child: reads the outputs to their end and discards them.
// It holds nothing else: its own session (no terminal), the standard streams on
// /dev/null, "/" as working directory, no other descriptor. Async-signal-safe.
[[noreturn]] void drainAndExit(int* fds, int count) {
  setsid();
  defaultSignals();
  prctl(PR_SET_NAME, "vostrel-drain");
  // Out of the way of the standard streams first, then those on /dev/null.
  for (int i = 0; i < count; ++i) {
    if (fds[i] <= STDERR_FILENO) fds[i] = fcntl(fds[i], F_DUPFD, STDERR_FILENO + 1);
  }
  const int null = open("/dev/null", O_RDWR);
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (null != fd) dup2(null, fd);
  }
  std::sort(fds, fds + count);
  unsigned next = STDERR_FILENO + 1;
  for (int i = 0; i < count; ++i) {
    const auto fd = static_cast<unsigned>(fds[i]);
    if (fd > next) closeRange(next, fd - 1, false);
    next = fd + 1;
  }
  closeRange(next, ~0U, false);
  if (chdir("/") != 0) {
  }

  pollfd entries[kSlots];
  for (int i = 0; i < count; ++i) entries[i] = {fds[i], POLLIN, 0};
  char scratch[16 << 10];
  int remaining = count;
  while (remaining > 0) {
    if (poll(entries, static_cast<nfds_t>(count), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < count; ++i) {
      if (entries[i].fd < 0 || entries[i].revents == 0) continue;
      const ssize_t n = read(entries[i].fd, scratch, sizeof scratch);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        close(entries[i].fd);
        entries[i].fd = -1;  // poll skips it from now on
        --remaining;
      }
    }
  }
  _exit(0);
}

// Waits, a second at most, until the drainer has left Vostrel's process group for a
// session of its own: the group may be signalled the moment Vostrel has gone (a shell
// ending Tarnwick's job), and that must not reach the drainer. Async-signal-safe.
void awaitOwnSession(pid_t drainer) {
  timespec start{}, now{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    const pid_t session = getsid(drainer);
    if (session == drainer || session < 0) return;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec >= 1) return;
    const timespec pause{0, 50 * 1000};
    nanosleep(&pause, nullptr);
  }
}

// ---- The shell ----

// Everything the start needs, made beforehand: once the reader thread exists, starting
// the shell must not throw.
struct ShellStart {
  std::string shell;
  std::string script;
  std::string flag;
  rlim_t coreLimit = 0;
};

// Starts the shell with what it gets of Vostrel, and nothing more: its standard streams
// on the pipes and no other descriptor; every signal at its default (the C library's own
// two aside, as spawnChild says), none blocked; a session of its own, so that no key
// typed at Tarnwick's terminal and no job-control stop reaches it and it never holds that
// terminal; the core-file limit Vostrel was started with. Returns 0 or the error that
// kept the shell from starting.
int spawnShell(pid_t& pid, ShellStart& start, int stdinFd, int outputFd) {
  char* argv[] = {start.shell.data(), start.script.data(), start.flag.data(), nullptr};
  ChildStart child;
  child.path = argv[0];
  child.argv = argv;
  child.envp = environ;
  child.input = stdinFd;
  child.output = outputFd;
  child.error = outputFd;
  child.coreLimit = &start.coreLimit;
  return spawnChild(child, pid);
}

int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// ---- Reading the output ----

// A pipe this large lets a fast script write on while the output is read. The system may
// refuse (pipe-max-size, the user's share of pipe memory); the pipe then stays as it is.
constexpr int kPipeBytes = 1 << 20;

// What one read takes at most.
constexpr std::size_t kBlockBytes = 64 << 10;

// What the run's thread shares with the call that made it. The thread is made before the
// shell is started, so that a thread that cannot be made leaves nothing to reap. It reads
// the output from the start of the shell (the pipe's write end is closed even when the
// shell could not be started, so the read ends either way), and then waits at go until
// the shell has started (pid set) or could not be (-1).
struct RunState {
  std::binary_semaphore go{0};
  pid_t pid = -1;
  int output = -1;
  int slot = -1;
  Completion done;
  bool ok = false;
  std::string text;
  // Made beforehand, with room for its status, so running out of memory can still be said.
  std::string shortage;
  // Where each read lands, first after what a character cut off by the last read kept.
  char block[kBlockBytes];
};

// Reads to end of file into text, decoding each block as it comes. Should memory run
// out, the rest is still drained (the child must never block on a full pipe) but no
// longer kept: whole is then false and text empty.
void drain(RunState& run, bool& whole) {
  std::string& text = run.text;
  whole = true;
  std::size_t held = 0;  // the start of a character that the next read may complete
  for (;;) {
    const ssize_t n = read(run.output, run.block + held, sizeof run.block - held);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (!whole) continue;
    const std::size_t arrived = held + static_cast<std::size_t>(n);
    try {
      held = appendDecoded(text, std::string_view(run.block, arrived), true);
      std::memmove(run.block, run.block + arrived - held, held);
    } catch (const std::bad_alloc&) {
      whole = false;
    }
  }
  if (whole) {
    try {
      appendDecoded(text, std::string_view(run.block, held), false);
    } catch (const std::bad_alloc&) {
      whole = false;
    }
  }
  if (!whole) std::string().swap(text);
}

constexpr const char* kShortageExit =
    "Not enough memory to keep the launcher's output; it exited with status %d.";
constexpr const char* kShortageSignal =
    "Not enough memory to keep the launcher's output; it was ended by signal %d.";

void sayShortage(RunState& run, int status) {
  char line[128];
  if (WIFSIGNALED(status)) {
    std::snprintf(line, sizeof line, kShortageSignal, WTERMSIG(status));
  } else {
    std::snprintf(line, sizeof line, kShortageExit, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  run.shortage.assign(line);  // within the capacity reserved beforehand
  run.ok = false;
  run.text.swap(run.shortage);
}

// Posts the completion, handing the run over to it: once the call is queued, this thread
// holds nothing of the run, so the state is always released on the main thread and
// nothing here races with what the completion does to it. The call needs memory of its
// own; should there be none, the output is let go and the short message goes instead,
// tried again until the call can be made. Should queueing itself fail (Qt could queue
// nothing at all then), the run never completes.
void postResult(std::shared_ptr<RunState> run, int status) {
  bool shortageSaid = false;
  for (;;) {
    std::function<void()> call;
    try {
      call = [run] {
        // Take the completion out, so what it holds is released here on the main thread
        // and not by whichever thread drops the queued call last.
        auto done = std::move(run->done);
        done(run->ok, std::move(run->text));
      };
    } catch (const std::bad_alloc&) {
      if (!shortageSaid) {
        std::string().swap(run->text);
        sayShortage(*run, status);
        shortageSaid = true;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      continue;
    }
    run.reset();
    try {
      platform::postToMain(std::move(call));
    } catch (const std::bad_alloc&) {
    }
    return;
  }
}

void readRun(std::shared_ptr<RunState> run) noexcept {
  // Named, so a run's thread can be told from the others.
  pthread_setname_np(pthread_self(), kRunThreadName);
  // Here rather than before the shell starts: the call costs the caller nothing then.
  if (fcntl(run->output, F_SETPIPE_SZ, kPipeBytes) < 0) {
  }
  bool whole = true;
  drain(*run, whole);
  releaseOutput(run->slot, run->output);
  run->go.acquire();
  if (run->pid < 0) return;
  const int status = waitFor(run->pid);
  run->ok = status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (whole) {
    run->text = trimSpace(std::move(run->text));
  } else {
    sayShortage(*run, status);
  }
  postResult(std::move(run), status);
}

}  // namespace

namespace testing {
void setShell(const std::string& path) { shellPath() = path.empty() ? std::string(kShell) : path; }
}  // namespace testing

std::string scriptArgument(const std::string& launcher) {
  if (!launcher.empty() && (launcher.front() == '-' || launcher.front() == '+')) {
    return "./" + launcher;
  }
  return launcher;
}

void handOffRuns() noexcept {
  int fds[kSlots];
  int count = 0;
  for (auto& slot : inFlight) {
    int fd = slot.load();
    while (fd >= 0 && !slot.compare_exchange_weak(fd, kHandedOff)) {
    }
    if (fd >= 0) fds[count++] = fd;
  }
  if (count == 0) return;
  // _Fork: no fork handlers of the libraries loaded, so it is safe wherever Vostrel ends.
  // Should it fail, the scripts lose their reader as before.
  const pid_t drainer = _Fork();
  if (drainer == 0) drainAndExit(fds, count);
  if (drainer > 0) awaitOwnSession(drainer);
}

void run(const std::string& launcher, std::string_view flag, bool confirm, Completion done) {
  // The shell would read a directory as an empty script and exit 0, turning a broken
  // launcher path into "up to date" or a "successful" update; a FIFO would block it for
  // good, and a device would feed it without end or read as an empty script.
  struct stat target {};
  if (stat(launcher.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) {
    fail(done, [&] {
      return launcher + ": " +
             (S_ISDIR(target.st_mode) ? std::strerror(EISDIR) : "Not a regular file");
    });
    return;
  }
  ignoreBrokenPipes();

  int output[2] = {-1, -1};
  int input[2] = {-1, -1};
  auto closePipes = [&] {
    for (int* fd : {&output[0], &output[1], &input[0], &input[1]}) closeFd(*fd);
  };
  if (pipe2(output, O_CLOEXEC) != 0) {
    const int error = errno;
    fail(done, [&] { return launchError(error); });
    return;
  }
  if (pipe2(input, O_CLOEXEC) != 0) {
    const int error = errno;
    closePipes();
    fail(done, [&] { return launchError(error); });
    return;
  }

  // Everything that needs memory comes before the shell starts (and after the pipes,
  // the usual failure when resources run short).
  std::shared_ptr<RunState> state;
  ShellStart start;
  try {
    state = std::make_shared<RunState>();
    state->shortage.reserve(128);
    start.shell = shellPath();
    start.script = scriptArgument(launcher);
    start.flag = flag;
    start.coreLimit = inheritedCoreLimit().rlim_cur;
  } catch (const std::bad_alloc&) {
    closePipes();
    fail(done, [] { return launchError(ENOMEM); });
    return;
  }

  state->output = output[0];
  state->slot = trackOutput(output[0]);
  try {
    std::thread(readRun, state).detach();
  } catch (const std::exception& e) {
    const auto* system = dynamic_cast<const std::system_error*>(&e);
    const int error = system ? system->code().value() : ENOMEM;
    releaseOutput(state->slot, output[0]);
    output[0] = -1;
    closePipes();
    fail(done, [&] { return threadError(error); });
    return;
  }

  // From here on nothing throws; the output's read end is the thread's now.
  output[0] = -1;
  pid_t pid = -1;
  const int error = spawnShell(pid, start, input[0], output[1]);
  closeFd(input[0]);
  closeFd(output[1]);
  if (error != 0) {
    closeFd(input[1]);
    state->go.release();  // pid -1: the thread ends without posting
    fail(done, [&] { return launchError(error); });
    return;
  }

  if (confirm) {
    // Two bytes always fit an empty pipe, so this never blocks; it fails only when
    // the child has already closed its end, and that is fine.
    const ssize_t written = write(input[1], kConfirmation.data(), kConfirmation.size());
    (void)written;
  }
  closeFd(input[1]);

  state->pid = pid;
  state->done = std::move(done);
  state->go.release();
}

}  // namespace vostrel::launcher
