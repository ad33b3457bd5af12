// The floors, which keep nothing: the script with its output sent to /dev/null, and the
// script piped to cat, which sends it there. Both are started with posix_spawn.
//   --floor devnull | cat
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bench/peer.h"

// Hands peerMain a capture that spawns the script, alone or with a reader on a pipe, and reports
// to held only after reaping the children. The measured time thus covers spawning through the last
// exit. No output reaches this process, so nothing is checked.
extern char** environ;

namespace {

// Returns -1 if the spawn fails; a negative in leaves standard input inherited. The dup2 copies
// lose close-on-exec, so the child keeps those but not the original descriptors.
pid_t start(const char* const* args, int out, int in) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out, STDERR_FILENO);
  pid_t pid = -1;
  const int error =
      posix_spawn(&pid, args[0], &actions, nullptr, const_cast<char**>(args), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

bool succeeded(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool throughCat = false;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--floor") == 0) throughCat = std::strcmp(argv[i + 1], "cat") == 0;
  }
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devNull < 0) return 1;
  return bench::peerMain(argc, argv, [&](const std::string& script, const bench::Held& held) {
    const char* shell[] = {bench::kPeerShell, script.c_str(), bench::kPeerFlag, nullptr};
    bool ok;
    if (!throughCat) {
      const pid_t pid = start(shell, devNull, -1);
      ok = pid > 0 && succeeded(pid);
    } else {
      int pipeFds[2];
      if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
      const char* cat[] = {"/bin/cat", nullptr};
      const pid_t writer = start(shell, pipeFds[1], -1);
      const pid_t reader = start(cat, devNull, pipeFds[0]);
      // Both ends must close before the waits: cat sees end of file only once no write end is
      // open.
      close(pipeFds[0]);
      close(pipeFds[1]);
      ok = writer > 0 && reader > 0;
      // The wait stands left of && so that a started child is reaped even when the other failed.
      ok = (writer <= 0 || succeeded(writer)) && ok;
      ok = (reader <= 0 || succeeded(reader)) && ok;
    }
    held(nullptr, 0);
    return ok;
  });
}
