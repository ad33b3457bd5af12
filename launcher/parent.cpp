#include "launcher/parent.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <string_view>

#include "launcher/contract.h"

namespace vostrel::launcher {

namespace {

// A process descriptor becomes readable once its process has ended, before its own
// parent reaps it: a zombie still takes signals, but it will never act on one.
bool ended(int fd) {
  pollfd entry{fd, POLLIN, 0};
  int ready;
  while ((ready = poll(&entry, 1, 0)) < 0 && errno == EINTR) {
  }
  return ready > 0;
}

// The state letter of /proc/PID/status ('T' stopped, 't' stopped by a tracer); 0 if it
// cannot be read. That file shows the name escaped, so no name can forge the line.
char stateOf(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[512];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  close(fd);
  if (got <= 0) return 0;
  const std::string_view text(buffer, std::size_t(got));
  constexpr std::string_view kKey = "\nState:";
  const auto at = text.find(kKey);
  if (at == std::string_view::npos) return 0;
  const auto letter = text.find_first_not_of(" \t", at + kKey.size());
  return letter == std::string_view::npos ? 0 : text[letter];
}

}  // namespace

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
    if (ended(fd_)) return -1;
    return syscall(SYS_pidfd_send_signal, fd_, signo, nullptr, 0) == 0 ? 0 : -1;
  }
  // By number, the own parent only while it still is: its number can only have been
  // reused once it has ended and so stopped being our parent.
  if (ownParent_ && getppid() != pid_) return -1;
  return ::kill(pid_, signo) == 0 ? 0 : -1;
}

int ParentProcess::probe() const { return signal(kProbeSignal); }

bool ParentProcess::stopped() const {
  if (gone_) return false;
  const char state = stateOf(pid_);
  // Read by number: only while the parent has not ended can its number not have passed
  // to another process, so its descriptor must still say so after the read.
  if (fd_ >= 0 && ended(fd_)) return false;
  if (fd_ < 0 && ownParent_ && getppid() != pid_) return false;
  return state == 'T' || state == 't';
}

int ParentProcess::terminate() const {
  const int sent = signal(kQuitSignal);
  if (sent == 0 && stopped()) signal(kContinueSignal);
  return sent;
}

int ParentProcess::relaunch() const { return signal(kRelaunchSignal); }

}  // namespace vostrel::launcher
