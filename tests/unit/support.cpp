#include "tests/unit/support.h"

#include <fcntl.h>
#include <unistd.h>

namespace testsupport {

NoFreeDescriptors::NoFreeDescriptors() {
  getrlimit(RLIMIT_NOFILE, &saved_);
  int lowestFree = 0;
  while (fcntl(lowestFree, F_GETFD) != -1) ++lowestFree;
  rlimit tight = saved_;
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  setrlimit(RLIMIT_NOFILE, &tight);
}

void NoFreeDescriptors::restore() { setrlimit(RLIMIT_NOFILE, &saved_); }

}  // namespace testsupport
