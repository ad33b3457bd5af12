// Preloaded into vostrel (LD_PRELOAD) by the exit-status tests: a library that gives up
// when it is told to. VOSTREL_TEST_GIVE_UP names a FIFO; the word written to it says how:
// "exit" calls exit(9), as a library may; "fatal" sends Qt a fatal message.
#include <fcntl.h>
#include <unistd.h>

#include <QtGlobal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

void giveUpWhenTold(const std::string& fifo) {
  const int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
  char word[16] = {};
  if (fd < 0 || read(fd, word, sizeof word - 1) <= 0) return;
  if (std::strncmp(word, "exit", 4) == 0) std::exit(9);
  if (std::strncmp(word, "fatal", 5) == 0) qFatal("a library gave up");
}

__attribute__((constructor)) void listen() {
  const char* fifo = std::getenv("VOSTREL_TEST_GIVE_UP");
  if (!fifo) return;
  const std::string path = fifo;
  // Nothing that vostrel starts (the launcher's shells) loads this library too.
  unsetenv("LD_PRELOAD");
  unsetenv("VOSTREL_TEST_GIVE_UP");
  std::thread(giveUpWhenTold, path).detach();
}

}  // namespace
