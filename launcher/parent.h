#pragma once

#include <cstdint>

namespace launcher {

// The parent application, named by its process id. It is held through a process file
// descriptor opened when this object is made, so a number reused after the parent has
// ended can never make a probe succeed or a signal reach an unrelated process. Where
// the kernel has no process descriptors it falls back to kill().
class ParentProcess {
 public:
  explicit ParentProcess(std::int32_t pid);
  ~ParentProcess();
  ParentProcess(const ParentProcess&) = delete;
  ParentProcess& operator=(const ParentProcess&) = delete;

  std::int32_t pid() const { return pid_; }

  // Each returns what the signal call returned: 0 when it was sent, -1 otherwise.
  int signal(int signo) const;
  int probe() const;
  int terminate() const;
  int relaunch() const;

 private:
  std::int32_t pid_;
  int fd_ = -1;
  bool gone_ = false;  // already gone when we looked: nothing may ever be sent
};

}  // namespace launcher
