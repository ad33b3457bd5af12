#include "launcher/parent.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "launcher/contract.h"

namespace vostrel::launcher {

ParentProcess::ParentProcess(std::int32_t pid, pid_t ownParent)
    : pid_(pid), ownParent_(ownParent == pid) {
  fd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd_ < 0) {
    // Only "no such process" means gone. Any other failure (no process descriptors in
    // this kernel, none free, a thread's id, which kill() accepts) leaves the number.
    gone_ = errno == ESRCH;
    fd_ = -1;
  }
  // A parent that has ended has handed its children on: if ours is not the number any
  // more, the descriptor may name whoever took it since.
  if (ownParent_ && getppid() != pid) {
    gone_ = true;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
}

ParentProcess::~ParentProcess() {
  if (fd_ >= 0) close(fd_);
}

int ParentProcess::signal(int signo) const {
  if (gone_) return -1;
  if (fd_ >= 0) {
    return syscall(SYS_pidfd_send_signal, fd_, signo, nullptr, 0) == 0 ? 0 : -1;
  }
  // By number, the own parent only while it still is: its number can only have been
  // reused once it has ended and so stopped being our parent.
  if (ownParent_ && getppid() != pid_) return -1;
  return ::kill(pid_, signo) == 0 ? 0 : -1;
}

int ParentProcess::probe() const { return signal(kProbeSignal); }

int ParentProcess::terminate() const {
  const int sent = signal(kQuitSignal);
  if (sent == 0) signal(kContinueSignal);
  return sent;
}

int ParentProcess::relaunch() const { return signal(kRelaunchSignal); }

}  // namespace vostrel::launcher
