#include "launcher/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace vostrel::launcher {

namespace {

// posix_spawn has no resource limits of its own: the child takes this process's. So this
// process's soft core-file limit is the child's for the length of the start, and then
// what it was; other starts wait meanwhile, so none takes a limit lent to another.
// Nothing changes where the two are the same (a limit of 0 to begin with, as is usual).
class CoreLimitForChild {
 public:
  explicit CoreLimitForChild(const rlim_t* wanted) : lock_(mutex()) {
    if (wanted == nullptr) return;
    if (getrlimit(RLIMIT_CORE, &own_) != 0) {
      error_ = errno;
      return;
    }
    if (own_.rlim_cur == *wanted) return;
    const rlimit child{*wanted, own_.rlim_max};
    if (setrlimit(RLIMIT_CORE, &child) != 0) {
      error_ = errno;
      return;
    }
    changed_ = true;
  }
  ~CoreLimitForChild() {
    if (changed_) setrlimit(RLIMIT_CORE, &own_);
  }
  CoreLimitForChild(const CoreLimitForChild&) = delete;
  CoreLimitForChild& operator=(const CoreLimitForChild&) = delete;
  int error() const { return error_; }

 private:
  static std::mutex& mutex() {
    static std::mutex shared;
    return shared;
  }
  std::unique_lock<std::mutex> lock_;
  rlimit own_{};
  bool changed_ = false;
  int error_ = 0;
};

// What the child is to start with: the streams wired from `from`, every other descriptor
// closed, every signal at its default, none blocked, a session of its own.
int describeStart(posix_spawn_file_actions_t& actions, posix_spawnattr_t& attributes,
                  const int (&from)[3]) {
  // dup2 onto itself clears close-on-exec, so a stream already in place stays open.
  for (int target = 0; target < 3; ++target) {
    if (const int error = posix_spawn_file_actions_adddup2(&actions, from[target], target)) {
      return error;
    }
  }
  if (const int error = posix_spawn_file_actions_addclosefrom_np(&actions, 3)) return error;
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  return posix_spawnattr_setflags(
      &attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

}  // namespace

int spawnChild(const ChildStart& start, pid_t& pid) {
  pid = -1;
  // A source among 0 to 2 that is not its own target could be written over by another
  // stream's wiring in the child: it is copied above 2 first (close-on-exec, so only the
  // wired copy reaches the program).
  int from[3] = {start.input, start.output, start.error};
  int copies[3] = {-1, -1, -1};
  int error = 0;
  for (int target = 0; target < 3 && error == 0; ++target) {
    if (from[target] < 0) {
      error = EBADF;
    } else if (from[target] <= 2 && from[target] != target) {
      copies[target] = fcntl(from[target], F_DUPFD_CLOEXEC, 3);
      if (copies[target] < 0) error = errno;
      from[target] = copies[target];
    }
  }

  posix_spawn_file_actions_t actions;
  if (error == 0 && (error = posix_spawn_file_actions_init(&actions)) == 0) {
    posix_spawnattr_t attributes;
    if ((error = posix_spawnattr_init(&attributes)) == 0) {
      error = describeStart(actions, attributes, from);
      if (error == 0) {
        const CoreLimitForChild limit(start.coreLimit);
        error = limit.error();
        if (error == 0) {
          error = posix_spawn(&pid, start.path, &actions, &attributes, start.argv, start.envp);
        }
      }
      posix_spawnattr_destroy(&attributes);
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  if (error != 0) pid = -1;
  for (int fd : copies) {
    if (fd >= 0) close(fd);
  }
  return error;
}

}  // namespace vostrel::launcher
