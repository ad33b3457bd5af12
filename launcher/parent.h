#pragma once

#include <sys/types.h>

#include <cstdint>

namespace vostrel::launcher {

// The parent application, named by its process id. It is held through a process file
// descriptor opened when this object is made, so a number reused after the parent has
// ended can never make a probe succeed or a signal reach an unrelated process. When
// the descriptor cannot be had (no process descriptors in the kernel, no descriptor
// free, a thread's id), the number is probed and signalled with kill() instead; only
// "no such process" means gone.
class ParentProcess {
 public:
  // ownParent: the process id Vostrel's own parent had when Vostrel started (getppid()
  // first thing). When it is pid, the parent is confirmed as still being Vostrel's own
  // parent once its descriptor is open: had it ended in between, the number might name
  // another process already, and it counts as gone. With kill() it is confirmed so
  // before every signal.
  explicit ParentProcess(std::int32_t pid, pid_t ownParent = 0);
  ~ParentProcess();
  ParentProcess(const ParentProcess&) = delete;
  ParentProcess& operator=(const ParentProcess&) = delete;

  std::int32_t pid() const { return pid_; }
  // The process descriptor, or -1 where signals go by number (or it is gone).
  int descriptor() const { return fd_; }

  // Each returns what the signal call returned: 0 when it was sent, -1 otherwise. A
  // parent that has ended is gone, also before its own parent has reaped it (a zombie):
  // nothing is sent to it then, the probe included.
  int signal(int signo) const;
  int probe() const;
  // SIGTERM, and then, to a parent that is stopped (at its terminal, Ctrl-Z), SIGCONT,
  // as a shell ends a stopped job: it acts on the SIGTERM at once instead of once
  // resumed. A running parent gets SIGTERM alone. Returns what sending SIGTERM returned.
  int terminate() const;
  int relaunch() const;
  // Whether the parent is stopped now (by a signal or by a tracer).
  bool stopped() const;

 private:
  std::int32_t pid_;
  int fd_ = -1;
  bool gone_ = false;       // already gone when we looked: nothing may ever be sent
  bool ownParent_ = false;  // Vostrel's own parent: by number only while getppid() says so
};

}  // namespace vostrel::launcher
