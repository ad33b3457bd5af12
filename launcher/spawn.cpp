#include "launcher/spawn.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

#ifdef __GLIBC__
extern "C" int __clone(int (*fn)(void*), void* stack, int flags, void* argument, ...);
#endif

namespace vostrel::launcher {

namespace {

// The child runs on the parent's memory, so it makes raw system calls only: no wrapper
// of the C library (whose sigaction keeps its internal signals out of reach) and nothing
// a sanitizer intercepts (its bookkeeping belongs to the parent's thread). The kernel's
// signal set is 64 bits on most architectures, 128 on MIPS.
#if defined(__mips__)
constexpr std::size_t kSigsetWords = 2;
#else
constexpr std::size_t kSigsetWords = 1;
#endif
constexpr long kSigsetBytes = kSigsetWords * 8;
constexpr int kLastSignal = kSigsetWords * 64;

// A kernel sigaction of zeros is SIG_DFL with no flags and an empty mask on every
// architecture, whatever the order of its fields; this is larger than any of them.
struct KernelSigaction {
  std::uint64_t words[8];
};
constexpr KernelSigaction kDefaultAction{};

struct Shared {
  const ChildStart* start;
  bool setCore;
  std::uint64_t core[2];  // rlim_cur, rlim_max as prlimit64 takes them
  // Written by the child when a step fails; read once the parent runs again.
  volatile int error;
};

// The C library's clone, under its own name where it has one: ThreadSanitizer intercepts
// clone and would run its fork bookkeeping in the child, which shares our memory and
// would so rewrite the parent's.
int cloneSharingMemory(int (*fn)(void*), char* stackTop, void* argument) {
  constexpr int kFlags = CLONE_VM | CLONE_VFORK | SIGCHLD;
#ifdef __GLIBC__
  return __clone(fn, stackTop, kFlags, argument);
#else
  return clone(fn, stackTop, kFlags, argument);
#endif
}

constexpr std::uint64_t kernelLimit(rlim_t value) {
  return value == RLIM_INFINITY ? ~std::uint64_t{0} : static_cast<std::uint64_t>(value);
}

[[noreturn]] __attribute__((no_sanitize("address", "thread", "undefined"))) void childFails(
    Shared* shared) {
  shared->error = errno != 0 ? errno : ECHILD;
  for (;;) syscall(SYS_exit_group, 127);
}

// Runs in the child, on a stack of its own, with every signal blocked: no handler of the
// parent can run here before the dispositions are reset.
__attribute__((no_sanitize("address", "thread", "undefined"))) int childMain(void* argument) {
  auto* shared = static_cast<Shared*>(argument);
  const ChildStart& start = *shared->start;

  // Every signal, not only those the parent ignores or handles: finding those first (one
  // read of /proc/self/status) was measured slower than the sixty-odd calls it saves.
  for (int signo = 1; signo <= kLastSignal; ++signo) {
    if (signo == SIGKILL || signo == SIGSTOP) continue;
    syscall(SYS_rt_sigaction, signo, &kDefaultAction, nullptr, kSigsetBytes);
  }
  if (syscall(SYS_setsid) < 0) childFails(shared);
  if (shared->setCore && syscall(SYS_prlimit64, 0, RLIMIT_CORE, shared->core, nullptr) != 0) {
    childFails(shared);
  }

  // A source among 0 to 2 that is not its own target could be written over by another
  // stream's wiring; it moves above 2 first (close-on-exec, so the copy goes at exec).
  int from[3] = {start.input, start.output, start.error};
  for (int target = 0; target < 3; ++target) {
    if (from[target] < 0) {
      errno = EBADF;
      childFails(shared);
    }
    if (from[target] <= 2 && from[target] != target) {
      const long moved = syscall(SYS_fcntl, from[target], F_DUPFD_CLOEXEC, 3);
      if (moved < 0) childFails(shared);
      from[target] = static_cast<int>(moved);
    }
  }
  for (int target = 0; target < 3; ++target) {
    // dup3 clears close-on-exec on the copy; a stream already in place loses it here.
    const long wired = from[target] == target ? syscall(SYS_fcntl, target, F_SETFD, 0)
                                              : syscall(SYS_dup3, from[target], target, 0);
    if (wired < 0) childFails(shared);
  }

  if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    // Kernels before 5.11: every possible descriptor, one by one.
    std::uint64_t files[2] = {0, 0};
    if (syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, files) != 0) childFails(shared);
    for (std::uint64_t fd = 3; fd < files[0] && fd <= 0x7fffffff; ++fd) {
      syscall(SYS_fcntl, static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    }
  }

  const std::uint64_t none[kSigsetWords] = {};
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, none, nullptr, kSigsetBytes);
  syscall(SYS_execve, start.path, start.argv, start.envp);
  childFails(shared);
}

// One stack per thread that starts children, made on its first start.
class ChildStack {
 public:
  static std::size_t bytes() { return 16 * page(); }
  // The stack's lowest address, or the error that kept it from being made.
  static int get(char*& stack) {
    thread_local ChildStack kept;
    if (kept.base_ == nullptr) {
      void* base = mmap(nullptr, bytes(), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
      if (base == MAP_FAILED) return errno;
      if (mprotect(base, page(), PROT_NONE) != 0) {
        const int error = errno;
        munmap(base, bytes());
        return error;
      }
      kept.base_ = static_cast<char*>(base);
    }
    stack = kept.base_;
    return 0;
  }
  ~ChildStack() {
    if (base_ != nullptr) munmap(base_, bytes());
  }

 private:
  static std::size_t page() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }
  char* base_ = nullptr;
};

}  // namespace

int spawnChild(const ChildStart& start, pid_t& pid) {
  pid = -1;
  Shared shared{&start, start.coreLimit != nullptr, {0, 0}, 0};
  if (start.coreLimit != nullptr) {
    shared.core[0] = kernelLimit(start.coreLimit->rlim_cur);
    shared.core[1] = kernelLimit(start.coreLimit->rlim_max);
  }

  // The child's stack, with a guard page below it, so an overflow faults instead of
  // writing over whatever lies there. Kept for the thread's next start: with CLONE_VFORK
  // the child is done with it once this thread runs again.
  char* stack = nullptr;
  const std::size_t stackBytes = ChildStack::bytes();
  if (const int error = ChildStack::get(stack); error != 0) return error;
  // Every signal blocked, the C library's own included, until the child has reset them
  // all; the child inherits this mask, and this thread gets its own back afterwards.
  std::uint64_t all[kSigsetWords];
  for (auto& word : all) word = ~std::uint64_t{0};
  std::uint64_t previous[kSigsetWords] = {};
  syscall(SYS_rt_sigprocmask, SIG_BLOCK, all, previous, kSigsetBytes);
  const pid_t child = cloneSharingMemory(childMain, stack + stackBytes, &shared);
  const int cloneError = errno;
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, previous, nullptr, kSigsetBytes);

  if (child < 0) return cloneError;
  const int error = shared.error;
  if (error != 0) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return error;
  }
  pid = child;
  return 0;
}

}  // namespace vostrel::launcher
