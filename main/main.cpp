#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "main/TarnwickMenu.h"
#include "main/command_line.h"
#include "platform/application.h"
#include "platform/application_icon.h"
#include "presentation/glyph.h"

namespace {

// Status when no display could be reached: distinct from a bad command line.
constexpr int kNoDisplay = 3;

// Vostrel shares Tarnwick's terminal: nothing it or a library says may reach it.
void silence() {
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devNull < 0) return;
  dup2(devNull, STDOUT_FILENO);
  dup2(devNull, STDERR_FILENO);
  if (devNull > STDERR_FILENO) close(devNull);
}

}  // namespace

std::vector<std::string> args;
bool app = false;
std::unique_ptr<vostrel::TarnwickMenu> menu;

int main(int argc, char** argv) {
  silence();
  args.assign(argv, argv + argc);
  const auto commandLine = vostrel::parseCommandLine(argc, argv);
  if (!commandLine) return vostrel::kBadCommandLine;

  std::signal(SIGPIPE, SIG_IGN);
  app = platform::startApplication(argc, argv);
  if (!app) return kNoDisplay;
  platform::setApplicationIconImage(presentation::makeGlyph(/*hasUpdate=*/false));
  // Vostrel itself never calls exit(): it leaves through _Exit below. A library that gives
  // up with exit() must not run static destructors under the live application.
  std::atexit([] { std::_Exit(1); });

  menu = std::make_unique<vostrel::TarnwickMenu>(commandLine->launcher, commandLine->parent,
                                                 commandLine->runtime);
  platform::runEventLoop();
  // The controller lives as long as the process; the loop returning ends both.
  std::_Exit(0);
}
