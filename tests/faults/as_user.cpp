// Runs a program as another user, for faults that only an unprivileged process meets:
//   fault-as-user USER PROGRAM [ARG...]
// USER is an account's name, or #NUMBER for a user (and group) id that no account
// has, so that nothing else on the machine counts against that user's limits.
// Drops the supplementary groups, then the group and user ids, and refuses to go on
// unless root cannot be regained.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: fault-as-user USER PROGRAM [ARG...]\n");
    return 125;
  }
  uid_t uid;
  gid_t gid;
  if (argv[1][0] == '#') {
    uid = static_cast<uid_t>(std::strtoul(argv[1] + 1, nullptr, 10));
    gid = static_cast<gid_t>(uid);
  } else if (const passwd* user = getpwnam(argv[1])) {
    uid = user->pw_uid;
    gid = user->pw_gid;
  } else {
    std::fprintf(stderr, "fault-as-user: no user %s\n", argv[1]);
    return 125;
  }
  if (uid == 0 || setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0 ||
      setuid(0) == 0 || getuid() != uid || geteuid() != uid) {
    std::perror("fault-as-user: cannot become the user");
    return 125;
  }
  execv(argv[2], argv + 2);
  std::perror("fault-as-user: exec");
  return 126;
}
