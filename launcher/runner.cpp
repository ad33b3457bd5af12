#include "launcher/runner.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <new>

#include "launcher/contract.h"
#include "launcher/text.h"
#include "platform/application.h"

extern char** environ;

namespace launcher {

namespace {

// Only tests change it, to see a shell that cannot be started.
std::string& shellPath() {
  static std::string path(kShell);
  return path;
}

std::string launchError(int error) {
  return "Could not start " + shellPath() + ": " + std::strerror(error);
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

// Grows the output's capacity: small at first, since most runs print a version, then
// in one large step, so a big output is not copied again and again as it grows (the
// reservation is address space only until the bytes arrive).
void makeRoom(std::string& out, std::size_t extra) {
  constexpr std::size_t kLarge = std::size_t{1} << 30;
  const std::size_t needed = out.size() + extra;
  if (needed <= out.capacity()) return;
  std::size_t next = std::max(needed, out.capacity() * 2);
  if (out.capacity() < kLarge && next > (std::size_t{1} << 20)) next = std::max(needed, kLarge);
  try {
    out.reserve(next);
  } catch (const std::bad_alloc&) {
    out.reserve(needed);
  }
}

// Reads to end of file. Each read takes what the pipe holds straight into the output,
// so nothing is copied twice. Should memory run out, the rest is still drained (the
// child must never block on a full pipe) but no longer kept.
std::string drain(int fd) {
  std::string out;
  out.reserve(64 << 10);
  char scratch[64 << 10];
  bool keeping = true;
  for (;;) {
    int pending = 0;
    if (ioctl(fd, FIONREAD, &pending) != 0) pending = 0;
    ssize_t n;
    if (keeping && pending > 0) {
      try {
        makeRoom(out, static_cast<std::size_t>(pending));
        const std::size_t used = out.size();
        out.resize(used + static_cast<std::size_t>(pending));
        n = read(fd, out.data() + used, static_cast<std::size_t>(pending));
        out.resize(used + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
      } catch (const std::bad_alloc&) {
        keeping = false;
        continue;
      }
    } else {
      // Nothing there yet: block until something (or end of file) arrives.
      n = read(fd, scratch, sizeof scratch);
      if (n > 0 && keeping) {
        try {
          makeRoom(out, static_cast<std::size_t>(n));
          out.append(scratch, static_cast<std::size_t>(n));
        } catch (const std::bad_alloc&) {
          keeping = false;
        }
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  return out;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// Marks every descriptor from `first` on close-on-exec, so the shell gets only the
// standard streams. Async-signal-safe: it runs in the forked child.
void closeOthersOnExec(int first) {
  if (syscall(SYS_close_range, first, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  const long limit = sysconf(_SC_OPEN_MAX);
  for (int fd = first; fd < limit; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Starts the shell with the three standard streams wired and nothing else of
// Vostrel's: other descriptors closed, every signal at its default, an empty mask.
// fork and exec rather than posix_spawn, because the latter leaves the C library's
// internal signals ignored in the child. Returns 0 or the error that kept the shell
// from starting.
int spawnShell(pid_t& pid, const std::string& script, std::string_view flag, int stdinFd,
               int outputFd) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;

  // Everything the child needs is made before the fork: it may not allocate.
  std::string shell(shellPath());
  std::string flagArgument(flag);
  char* argv[] = {shell.data(), const_cast<char*>(script.c_str()), flagArgument.data(), nullptr};
  char** env = environ;

  pid = fork();
  if (pid < 0) {
    const int error = errno;
    close(report[0]);
    close(report[1]);
    return error;
  }
  if (pid == 0) {
    if (dup2(stdinFd, STDIN_FILENO) < 0 || dup2(outputFd, STDOUT_FILENO) < 0 ||
        dup2(outputFd, STDERR_FILENO) < 0) {
      const int error = errno;
      if (write(report[1], &error, sizeof error) < 0) {
      }
      _exit(127);
    }
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signo = 1; signo < NSIG; ++signo) sigaction(signo, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    closeOthersOnExec(STDERR_FILENO + 1);
    execve(argv[0], argv, env);
    const int error = errno;
    if (write(report[1], &error, sizeof error) < 0) {
    }
    _exit(127);
  }

  close(report[1]);
  int error = 0;
  ssize_t n;
  while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof error)) {
    waitFor(pid);
    return error;
  }
  return 0;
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

void run(const std::string& launcher, std::string_view flag, bool confirm, Completion done) {
  // The shell reads a directory as an empty script and exits 0, which would turn a
  // broken launcher path into "up to date" or a "successful" update.
  struct stat target {};
  if (stat(launcher.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
    done(false, launcher + ": " + std::strerror(EISDIR));
    return;
  }
  ignoreBrokenPipes();
  int output[2] = {-1, -1};
  int input[2] = {-1, -1};
  if (pipe2(output, O_CLOEXEC) != 0) {
    done(false, launchError(errno));
    return;
  }
  if (pipe2(input, O_CLOEXEC) != 0) {
    const int error = errno;
    closeFd(output[0]);
    closeFd(output[1]);
    done(false, launchError(error));
    return;
  }

  pid_t pid = -1;
  const int error = spawnShell(pid, scriptArgument(launcher), flag, input[0], output[1]);
  closeFd(input[0]);
  closeFd(output[1]);
  if (error != 0) {
    closeFd(input[1]);
    closeFd(output[0]);
    done(false, launchError(error));
    return;
  }

  if (confirm) {
    // Two bytes always fit an empty pipe, so this never blocks; it fails only when
    // the child has already closed its end, and that is fine.
    const ssize_t written = write(input[1], kConfirmation.data(), kConfirmation.size());
    (void)written;
  }
  closeFd(input[1]);

  std::thread([pid, fd = output[0], done = std::move(done)]() mutable {
    // Named, so a run's thread can be told from the others (it ends just after posting).
    pthread_setname_np(pthread_self(), kRunThreadName);
    std::string bytes = drain(fd);
    close(fd);
    const int status = waitFor(pid);
    const bool ok = status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    platform::postToMain([done = std::move(done), ok, text = cleanOutput(std::move(bytes))]() mutable {
      // Take the completion out, so what it holds is released here on the main thread
      // and not by whichever thread drops the queued call last.
      auto call = std::move(done);
      call(ok, std::move(text));
    });
  }).detach();
}

}  // namespace launcher
