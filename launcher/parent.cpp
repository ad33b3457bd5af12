#include "launcher/parent.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "launcher/contract.h"

namespace launcher {

ParentProcess::ParentProcess(std::int32_t pid) : pid_(pid) {
  fd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd_ < 0) {
    // Only a kernel without process descriptors gets the kill() fallback; any other
    // failure means there is no such process now, so it can never count as alive.
    gone_ = errno != ENOSYS;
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
  return ::kill(pid_, signo) == 0 ? 0 : -1;
}

int ParentProcess::probe() const { return signal(kProbeSignal); }
int ParentProcess::terminate() const { return signal(kQuitSignal); }
int ParentProcess::relaunch() const { return signal(kRelaunchSignal); }

}  // namespace launcher
