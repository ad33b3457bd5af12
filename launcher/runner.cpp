#include "launcher/runner.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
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
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <semaphore>
#include <system_error>
#include <thread>

#include "launcher/contract.h"
#include "launcher/process.h"
#include "launcher/spare_read.h"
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
// on the pipes and no other descriptor; every signal at its default, none blocked; a
// session of its own, so that no key typed at Tarnwick's terminal and no job-control stop
// reaches it and it never holds that terminal; the core-file limit Vostrel was started
// with. Returns 0 or the error that kept the shell from starting.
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

// A pipe this large lets a fast script write on while the output is read, with a sixteenth
// of the wake-ups of the usual 64 KiB. The system may refuse (pipe-max-size, the user's
// share of pipe memory); the pipe then stays as it is.
constexpr int kPipeBytes = 1 << 20;

// Gives the output at least `needed` of capacity. An output that outgrows the first
// reservation (most runs print a version line, which it holds) gets one large reservation
// at once: so a big output is not copied again and again as it grows, and no smaller
// buffers are left behind in the heap, since the reservation is address space only until
// the bytes arrive. Where address space is short, halves of it down to what is needed;
// beyond it, doubling. Throws std::bad_alloc when even what is needed does not fit.
void makeRoom(std::string& out, std::size_t needed) {
  constexpr std::size_t kLarge = std::size_t{1} << 30;
  if (needed <= out.capacity()) return;
  std::size_t capacity = std::max({needed, out.capacity() * 2, kLarge});
  for (;;) {
    try {
      out.reserve(capacity);
      return;
    } catch (const std::bad_alloc&) {
      if (capacity == needed) throw;
    }
    capacity = std::max(needed, capacity / 2);
  }
}

// What the output's first reservation holds: a version line and far more.
constexpr std::size_t kFirstBytes = 4 << 10;

// A read into memory not yet present takes its page faults one by one while it holds the
// pipe's lock, and the script waits for it. So past the first reservation the room for the
// next read is made present first, in one call: a 32nd of the output, at least 32 KiB and
// at most 1 MiB (the pipe's size). The read takes no more than that, so at end of file no
// more than that lies present beyond the output.
constexpr std::size_t kPresentLeast = 32 << 10;

struct Present {
  const char* buffer = nullptr;  // a new buffer is present only as far as it was copied
  std::size_t end = 0;
};

std::size_t nextRead(std::string& out, Present& present) {
  if (out.capacity() <= kFirstBytes) return out.capacity() - out.size();
  if (present.buffer != out.data()) present = {out.data(), out.size()};
  const std::size_t ahead =
      std::min({std::max(out.size() / 32, kPresentLeast), static_cast<std::size_t>(kPipeBytes),
                out.capacity() - out.size()});
  const std::size_t end = out.size() + ahead;
  if (end > present.end) {
    const std::size_t page = 4096;
    const auto base = reinterpret_cast<std::uintptr_t>(out.data());
    const std::uintptr_t from = (base + std::max(present.end, out.size())) & ~(page - 1);
    const std::uintptr_t to = (base + end + page - 1) & ~(page - 1);
    if (madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0) {
    }
    present.end = end;
  }
  return ahead;
}

// Reads to end of file, decoding what has come as it comes. Each read takes what the pipe
// holds straight into the output's room, so nothing is copied twice; only a full output
// reads a little into a buffer of its own first, so that end of file costs no growth.
// Should memory run out, the rest is still drained (the child must never block on a full
// pipe) but no longer kept: whole is then false. decoded is how far the output is
// decoded.
std::string drain(int fd, bool& whole, std::size_t& decoded) {
  std::string out;
  whole = true;
  decoded = 0;
  try {
    out.reserve(kFirstBytes);
  } catch (const std::bad_alloc&) {
    whole = false;
  }
  Present present;
  for (;;) {
    ssize_t n;
    if (whole && out.size() < out.capacity()) {
      n = readIntoSpare(fd, out, nextRead(out, present));
    } else {
      char scratch[4 << 10];
      n = read(fd, scratch, sizeof scratch);
      if (n > 0 && whole) {
        try {
          makeRoom(out, out.size() + static_cast<std::size_t>(n));
          out.append(scratch, static_cast<std::size_t>(n));
        } catch (const std::bad_alloc&) {
          whole = false;
        }
      }
    }
    if (n > 0 && whole) {
      try {
        decoded = decodeArrived(out, decoded, makeRoom);
      } catch (const std::bad_alloc&) {
        whole = false;
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  if (!whole) std::string().swap(out);
  return out;
}

// What the run's thread shares with the call that made it. The thread is made (or the one
// kept waiting is taken) before the shell is started, so that a thread that cannot be made
// leaves nothing to reap. It reads the output from the start of the shell (the pipe's
// write end is closed even when the shell could not be started, so the read ends either
// way), and then waits at go until the shell has started (pid set) or could not be (-1).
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
};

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
  std::size_t decoded = 0;
  std::string bytes = drain(run->output, whole, decoded);
  releaseOutput(run->slot, run->output);
  run->go.acquire();
  if (run->pid < 0) return;
  const int status = waitFor(run->pid);
  run->ok = status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (whole) {
    try {
      run->text = finishOutput(std::move(bytes), decoded, makeRoom);
    } catch (const std::bad_alloc&) {
      whole = false;
    }
  }
  if (!whole) {
    std::string().swap(bytes);
    sayShortage(*run, status);
  }
  postResult(std::move(run), status);
}

// One reader thread is kept once its run is done, so the next run starts no thread: making
// one and having it scheduled costs more than the rest of a short run's own work. It waits
// on a semaphore, so it costs no wake-up while Vostrel idles. A thread that finds another
// already waiting ends instead; runs that overlap get threads of their own.
struct IdleReader {
  std::binary_semaphore wake{0};
  std::shared_ptr<RunState> next;  // empty: end
};
std::atomic<IdleReader*> idleReader{nullptr};

// The next run for this thread, or none when it is to end.
std::shared_ptr<RunState> awaitNextRun() noexcept {
  IdleReader self;
  IdleReader* none = nullptr;
  if (!idleReader.compare_exchange_strong(none, &self)) return nullptr;
  pthread_setname_np(pthread_self(), kIdleReaderName);
  self.wake.acquire();
  return std::move(self.next);
}

// Takes the waiting reader, if there is one; the caller hands it a run or lets it end.
IdleReader* takeIdleReader() noexcept { return idleReader.exchange(nullptr); }

void readRuns(std::shared_ptr<RunState> run) noexcept {
  while (run) {
    readRun(std::move(run));
    run = awaitNextRun();
  }
}

}  // namespace

namespace testing {
void setShell(const std::string& path) { shellPath() = path.empty() ? std::string(kShell) : path; }

void endIdleReader() {
  if (IdleReader* reader = takeIdleReader()) reader->wake.release();
}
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
  // The waiting reader is woken only once the shell has started: the wake-up would delay
  // the start, and the pipe holds what the shell writes meanwhile.
  IdleReader* reader = takeIdleReader();
  if (reader) {
    reader->next = state;
  } else {
    try {
      std::thread(readRuns, state).detach();
    } catch (const std::exception& e) {
      const auto* system = dynamic_cast<const std::system_error*>(&e);
      const int error = system ? system->code().value() : ENOMEM;
      releaseOutput(state->slot, output[0]);
      output[0] = -1;
      closePipes();
      fail(done, [&] { return threadError(error); });
      return;
    }
  }

  // From here on nothing throws; the output's read end is the thread's now.
  output[0] = -1;
  pid_t pid = -1;
  const int error = spawnShell(pid, start, input[0], output[1]);
  if (reader) reader->wake.release();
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
