// Starts a program with the state a careless parent may hand down, for the faults that
// only such a start shows:
//   fault-inherit [ignore-chld] [block-all] [core-unlimited] -- PROGRAM [ARG...]
// ignore-chld: SIGCHLD ignored (as after `trap '' CHLD` in a shell); block-all: every
// signal that can be blocked is; core-unlimited: the soft core-file limit raised to the
// hard one (as after `ulimit -c unlimited`).
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "ignore-chld") == 0) {
      signal(SIGCHLD, SIG_IGN);
    } else if (std::strcmp(argv[i], "block-all") == 0) {
      sigset_t all;
      sigfillset(&all);
      sigprocmask(SIG_SETMASK, &all, nullptr);
    } else if (std::strcmp(argv[i], "core-unlimited") == 0) {
      rlimit core{};
      getrlimit(RLIMIT_CORE, &core);
      core.rlim_cur = core.rlim_max;
      setrlimit(RLIMIT_CORE, &core);
    } else {
      std::fprintf(stderr, "fault-inherit: unknown option %s\n", argv[i]);
      return 125;
    }
  }
  if (i + 1 >= argc) {
    std::fprintf(stderr, "usage: fault-inherit [OPTION...] -- PROGRAM [ARG...]\n");
    return 125;
  }
  execv(argv[i + 1], argv + i + 1);
  std::perror("fault-inherit: exec");
  return 126;
}
