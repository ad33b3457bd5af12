#include "launcher/runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "launcher/contract.h"
#include "launcher/text.h"
#include "platform/application.h"

extern char** environ;

namespace launcher {

namespace {

std::string launchError(int error) {
  return std::string("Could not start ") + std::string(kShell) + ": " + std::strerror(error);
}

// A child that has closed its standard input must not end Vostrel when the
// confirmation is written; the failed write is simply absorbed.
void ignoreBrokenPipes() {
  struct sigaction current {};
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    signal(SIGPIPE, SIG_IGN);
  }
}

void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Reads to end of file in blocks, so a large output is never copied while it grows;
// the blocks are joined once at the end.
std::string drain(int fd) {
  constexpr std::size_t kBlock = 1 << 20;
  std::vector<std::string> blocks;
  std::size_t total = 0;
  for (;;) {
    if (blocks.empty() || blocks.back().size() == kBlock) {
      blocks.emplace_back();
      blocks.back().reserve(kBlock);
    }
    std::string& block = blocks.back();
    const std::size_t used = block.size();
    block.resize(kBlock);
    const ssize_t n = read(fd, block.data() + used, kBlock - used);
    if (n < 0 && errno == EINTR) {
      block.resize(used);
      continue;
    }
    block.resize(used + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  if (blocks.size() == 1) return std::move(blocks.front());
  std::string all;
  all.reserve(total);
  for (auto& block : blocks) {
    all += block;
    std::string().swap(block);
  }
  return all;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// Starts the shell with the three standard streams wired and nothing else of
// Vostrel's: every other descriptor closed, default dispositions, empty mask.
int spawnShell(pid_t& pid, const std::string& script, std::string_view flag, int stdinFd,
               int outputFd) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outputFd, STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::string shell(kShell);
  std::string flagArgument(flag);
  char* argv[] = {shell.data(), const_cast<char*>(script.c_str()), flagArgument.data(), nullptr};
  const int error = posix_spawn(&pid, shell.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

}  // namespace

std::string scriptArgument(const std::string& launcher) {
  if (!launcher.empty() && (launcher.front() == '-' || launcher.front() == '+')) {
    return "./" + launcher;
  }
  return launcher;
}

void run(const std::string& launcher, std::string_view flag, bool confirm, Completion done) {
  ignoreBrokenPipes();
  int output[2] = {-1, -1};
  int input[2] = {-1, -1};
  if (pipe2(output, O_CLOEXEC) != 0) {
    done(false, launchError(errno));
    return;
  }
  if (pipe2(input, O_CLOEXEC) != 0) {
    const int error = errno;
    closeFd(output[0]);
    closeFd(output[1]);
    done(false, launchError(error));
    return;
  }

  pid_t pid = -1;
  const int error = spawnShell(pid, scriptArgument(launcher), flag, input[0], output[1]);
  closeFd(input[0]);
  closeFd(output[1]);
  if (error != 0) {
    closeFd(input[1]);
    closeFd(output[0]);
    done(false, launchError(error));
    return;
  }

  if (confirm) {
    // Two bytes always fit an empty pipe, so this never blocks; it fails only when
    // the child has already closed its end, and that is fine.
    const ssize_t written = write(input[1], kConfirmation.data(), kConfirmation.size());
    (void)written;
  }
  closeFd(input[1]);

  std::thread([pid, fd = output[0], done = std::move(done)]() mutable {
    std::string bytes = drain(fd);
    close(fd);
    const int status = waitFor(pid);
    const bool ok = status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    platform::postToMain([done = std::move(done), ok, text = cleanOutput(std::move(bytes))]() mutable {
      done(ok, std::move(text));
    });
  }).detach();
}

}  // namespace launcher
