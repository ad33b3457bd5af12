#pragma once

#include <sys/resource.h>
#include <sys/types.h>

// Starting a program with a clean start of its own: what the child starts with is set
// here rather than inherited by accident.
namespace vostrel::launcher {

struct ChildStart {
  const char* path = nullptr;   // the program, run as given (no search of PATH)
  char* const* argv = nullptr;  // ends with nullptr
  char* const* envp = nullptr;  // ends with nullptr
  // Become the child's standard input, output and error. Any descriptor may be given,
  // close-on-exec or not, also the same one twice or one of 0 to 2.
  int input = -1;
  int output = -1;
  int error = -1;
  // The child's soft RLIMIT_CORE, at most the hard one; nullptr keeps the parent's.
  const rlim_t* coreLimit = nullptr;
};

// Starts the program with posix_spawn: only the three standard streams open, every
// signal at its default (but for signals 32 and 33, the C library's own, which glibc's
// posix_spawn leaves ignored in the child), an empty signal mask, and a session of its
// own. It costs the same whatever the size of the parent. The calling thread waits
// until the child has called exec; other threads run on. Returns 0 with the child's id
// in pid, or the errno of the step that failed (the exec, a descriptor, the limit), in
// which case no child is left and pid is -1. Safe to call from several threads at once.
int spawnChild(const ChildStart& start, pid_t& pid);

}  // namespace vostrel::launcher
