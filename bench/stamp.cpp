// The last act of a benchmark's launcher script, which execs it: notes CLOCK_MONOTONIC
// in nanoseconds in the file named by its argument, then ends at once with status 0.
// The script's output stays open until this process ends, so its exit follows the
// noted time within the few microseconds the kernel takes to tear a process down.

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 1;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%lld\n",
                              static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
  if (write(fd, text, static_cast<size_t>(n)) != n) _exit(1);
  _exit(0);
}
