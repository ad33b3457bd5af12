#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include "tests/support/files.h"
#include "tests/support/proc.h"
#include "tests/support/standin.h"

// What the behaviour tests take from the harness (launcher scripts in a private folder,
// a real stand-in parent process), and a limit on descriptors of their own.
namespace testsupport {

using support::readFile;
using support::readLines;
using support::StandIn;
using support::StandInOptions;
using support::TempDir;

// The state letter of a process in /proc ('R', 'S', 'T' stopped, 'Z' zombie); '?' if none.
inline char processState(pid_t pid) { return support::proc::state(pid); }

// What a parent has that must not reach its children, for as long as it lives: a
// descriptor without close-on-exec, SIGUSR2 blocked and SIGHUP ignored.
class InheritedState {
 public:
  InheritedState();
  ~InheritedState();
  InheritedState(const InheritedState&) = delete;
  InheritedState& operator=(const InheritedState&) = delete;
  int descriptor() const { return leaky_; }

 private:
  int leaky_ = -1;
  sigset_t previousMask_{};
  void (*previousHup_)(int) = nullptr;
};

// Makes pipe() fail for as long as it lives: no descriptor number below the limit is free.
class NoFreeDescriptors {
 public:
  NoFreeDescriptors();
  ~NoFreeDescriptors() { restore(); }
  NoFreeDescriptors(const NoFreeDescriptors&) = delete;
  NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;
  void restore();

 private:
  rlimit saved_{};
};

}  // namespace testsupport
