// Runs a program as another user, for faults that only an unprivileged process meets:
//   fault-as-user USER PROGRAM [ARG...]
// Drops the supplementary groups, then the group and user ids, and refuses to go on
// unless root cannot be regained.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: fault-as-user USER PROGRAM [ARG...]\n");
    return 125;
  }
  const passwd* user = getpwnam(argv[1]);
  if (!user) {
    std::fprintf(stderr, "fault-as-user: no user %s\n", argv[1]);
    return 125;
  }
  if (setgroups(0, nullptr) != 0 || setgid(user->pw_gid) != 0 || setuid(user->pw_uid) != 0 ||
      setuid(0) == 0 || getuid() != user->pw_uid || geteuid() != user->pw_uid) {
    std::perror("fault-as-user: cannot become the user");
    return 125;
  }
  execv(argv[2], argv + 2);
  std::perror("fault-as-user: exec");
  return 126;
}
