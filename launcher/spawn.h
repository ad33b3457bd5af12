#pragma once

#include <sys/resource.h>
#include <sys/types.h>

// Starting a program in the vfork style: the child borrows the parent's memory until it
// has called exec, so starting costs the same whatever the size of the parent, and what
// the child starts with is set here rather than inherited by accident.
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
  // Set as the child's RLIMIT_CORE before exec; nullptr keeps the parent's.
  const rlimit* coreLimit = nullptr;
};

// Starts the program with only the three standard streams open (every other descriptor
// is marked close-on-exec), every signal at its default, an empty signal mask, and a
// session of its own. The calling thread waits until the child has called exec; other
// threads run on. Returns 0 with the child's id in pid, or the errno of the step that
// failed (the exec, a descriptor, the limit), in which case the child has already been
// reaped and pid is -1. Safe to call from several threads at once.
int spawnChild(const ChildStart& start, pid_t& pid);

}  // namespace vostrel::launcher
