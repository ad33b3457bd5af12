// What starting a child costs a process of Vostrel's make (a Qt application, here on the
// offscreen platform): vostrel::launcher::spawnChild, which the runner starts its shell with
// (posix_spawn with a session of its own, every signal at its default, an empty mask and
// no descriptor beyond the standard streams), against fork and exec giving the child the
// same start, with plain posix_spawn beside them for reading.
//
//   spawn-bench [--short] [--details FILE]
//
// Each way starts /bin/true with the three standard streams wired, many times,
// interleaved; per start, the time until the call has returned (the child has called
// exec) and until the child has been reaped. Medians.

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/options.h"
#include "bench/peer.h"
#include "bench/report.h"
#include "launcher/spawn.h"
#include "platform/application.h"

extern char** environ;

namespace {

using bench::format;

char kTrue[] = "/bin/true";
char* const kArgv[] = {kTrue, nullptr};

// Fork and exec, the other way to give the child that start: the child wires its streams,
// resets every signal and the mask, marks the rest close-on-exec and execs; an exec
// failure comes back through a close-on-exec pipe, whose end of file tells the parent
// that exec happened.
pid_t forkExec(int in, int out) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signo = 1; signo < NSIG; ++signo) sigaction(signo, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    syscall(SYS_close_range, 3, ~0U, CLOSE_RANGE_CLOEXEC);
    execve(kArgv[0], kArgv, environ);
    const int error = errno;
    if (write(report[1], &error, sizeof error) < 0) {
    }
    _exit(127);
  }
  close(report[1]);
  int error = 0;
  while (read(report[0], &error, sizeof error) < 0 && errno == EINTR) {
  }
  close(report[0]);
  return pid;
}

pid_t viaSpawnChild(int in, int out) {
  vostrel::launcher::ChildStart start;
  start.path = kArgv[0];
  start.argv = kArgv;
  start.envp = environ;
  start.input = in;
  start.output = out;
  start.error = out;
  pid_t pid = -1;
  return vostrel::launcher::spawnChild(start, pid) == 0 ? pid : -1;
}

pid_t viaPosixSpawn(int in, int out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out, STDERR_FILENO);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, kArgv[0], &actions, nullptr, kArgv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

struct Way {
  const char* name;
  pid_t (*start)(int in, int out);
  std::vector<double> startedUs, reapedUs;
};

}  // namespace

int main(int argc, char** argv) {
  const bench::Options options = bench::parseOptions(argc, argv, "spawn-details.txt");
  const bool shortMode = options.shortMode;
  bench::Details details(options.details);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!vostrel::platform::startApplication(argc, argv)) return 1;

  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::vector<Way> ways = {{"fork+exec", forkExec, {}, {}},
                           {"spawnChild", viaSpawnChild, {}, {}},
                           {"posix_spawn", viaPosixSpawn, {}, {}}};
  const int starts = shortMode ? 50 : 1000;
  for (int i = 0; i < starts + 10; ++i) {
    for (Way& way : ways) {
      const std::int64_t begin = bench::nowNs();
      const pid_t pid = way.start(in, out);
      const std::int64_t started = bench::nowNs();
      int status = 0;
      if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
          WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "spawn-bench: %s did not run /bin/true\n", way.name);
        return 1;
      }
      const std::int64_t reaped = bench::nowNs();
      if (i < 10) continue;  // warming up
      way.startedUs.push_back(double(started - begin) / 1e3);
      way.reapedUs.push_back(double(reaped - begin) / 1e3);
    }
  }
  const long rssKiB = bench::selfStatusKiB("VmRSS");
  const Way& fork = ways[0];
  for (const Way& way : ways) {
    details.samples(format("spawn %s started us", way.name), way.startedUs);
    details.samples(format("spawn %s reaped us", way.name), way.reapedUs);
  }
  details.note(format("spawn-bench rss %ld KiB", rssKiB));
  for (std::size_t w = 1; w < ways.size(); ++w) {
    const Way& way = ways[w];
    const bool ours = w == 1;
    for (const bool reaped : {false, true}) {
      const double value = bench::median(reaped ? way.reapedUs : way.startedUs);
      const double base = bench::median(reaped ? fork.reapedUs : fork.startedUs);
      bench::row(format("%s /bin/true, %s (%.0f MiB)", way.name, reaped ? "to reaped" : "to exec",
                        double(rssKiB) / 1024),
                 format("%.0f us", value), format("%.0f us fork", base), bench::ratio(value, base),
                 ours ? "< 1.00x fork+exec" : "(for reading)", !ours || value < base);
    }
  }
  return 0;
}
