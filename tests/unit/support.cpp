/*
 * Changes process state in the constructors and later puts the saved values back, so overlapping
 * objects must be undone in reverse order.
 */
#include "tests/unit/support.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace testsupport {

InheritedState::InheritedState() : leaky_(open("/dev/null", O_RDONLY)) {
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &block, &previousMask_);
  previousHup_ = signal(SIGHUP, SIG_IGN);
}

InheritedState::~InheritedState() {
  signal(SIGHUP, previousHup_);
  pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
  if (leaky_ >= 0) close(leaky_);
}

NoFreeDescriptors::NoFreeDescriptors() {
  getrlimit(RLIMIT_NOFILE, &saved_);
  int lowestFree = 0;
  while (fcntl(lowestFree, F_GETFD) != -1) ++lowestFree;
  rlimit tight = saved_;
  // New descriptors get numbers below the soft limit: with 0 to 4 open and 5 free, a limit of 5
  // leaves none.
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  setrlimit(RLIMIT_NOFILE, &tight);
}

void NoFreeDescriptors::restore() { setrlimit(RLIMIT_NOFILE, &saved_); }

}  // namespace testsupport
