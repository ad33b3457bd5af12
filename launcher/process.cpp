#include "launcher/process.h"

#include <signal.h>

#include <initializer_list>

#include "launcher/runner.h"

namespace vostrel::launcher {

namespace {

rlimit& coreLimit() {
  static rlimit limit = [] {
    rlimit current{};
    getrlimit(RLIMIT_CORE, &current);
    return current;
  }();
  return limit;
}

void setDisposition(int signo, void (*handler)(int), int flags = 0) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  sigaction(signo, &action, nullptr);
}

// Ends Vostrel as the signal would have, once the runs in flight have been handed off.
void endBySignal(int signo) {
  handOffRuns();
  // SA_RESETHAND has put the default back, so the signal raised again ends Vostrel.
  raise(signo);
}

}  // namespace

const rlimit& inheritedCoreLimit() { return coreLimit(); }

void setUpProcess() {
  for (int signo : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE}) {
    setDisposition(signo, SIG_IGN);
  }
  // Inherited as ignored (or with SA_NOCLDWAIT), SIGCHLD would have the kernel reap each
  // shell itself and its runner's waitpid fail, turning every run into a failure.
  setDisposition(SIGCHLD, SIG_DFL);
  for (int signo : {SIGTERM, SIGHUP}) {
    struct sigaction current {};
    sigaction(signo, nullptr, &current);
    if (current.sa_handler != SIG_IGN) setDisposition(signo, endBySignal, SA_RESETHAND);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  rlimit lowered = coreLimit();
  lowered.rlim_cur = 0;
  setrlimit(RLIMIT_CORE, &lowered);
}

}  // namespace vostrel::launcher
