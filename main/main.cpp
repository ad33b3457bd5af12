#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "launcher/parent.h"
#include "launcher/process.h"
#include "launcher/runner.h"
#include "launcher/watchdog.h"
#include "main/TarnwickMenu.h"
#include "main/command_line.h"
#include "platform/application.h"
#include "platform/application_icon.h"
#include "presentation/application_icon.h"

namespace {

// Vostrel shares Tarnwick's terminal: nothing it or a library says may reach it.
void silence() {
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devNull < 0) return;
  dup2(devNull, STDOUT_FILENO);
  dup2(devNull, STDERR_FILENO);
  if (devNull > STDERR_FILENO) close(devNull);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else: the parent may be ours, and may end at any moment.
  const pid_t ownParent = getppid();
  vostrel::launcher::setUpProcess();
  silence();
  const auto commandLine = vostrel::parseCommandLine(argc, argv);
  if (!commandLine) return vostrel::kBadCommandLine;

  // The parent's descriptor is opened before anything slow, so its number has had the
  // least time to pass to another process; the watchdog starts at once with it.
  auto parent =
      std::make_shared<const vostrel::launcher::ParentProcess>(commandLine->parent, ownParent);
  vostrel::launcher::startWatchdog(parent);
  vostrel::platform::onAbruptEnd(&vostrel::launcher::handOffRuns);

  // The application object itself is the platform's; main keeps whether it started.
  const bool app = vostrel::platform::startApplication(argc, argv);
  if (!app) return vostrel::platform::kNoDisplay;
  vostrel::platform::setApplicationIconImage(vostrel::presentation::makeApplicationIcon());
  // Vostrel itself never calls exit(): it leaves through _Exit below. A library that gives
  // up with exit() must not run static destructors under the live application, and its
  // status (lost here) would say nothing of Vostrel's own.
  std::atexit([] {
    vostrel::launcher::handOffRuns();
    std::_Exit(vostrel::platform::kGaveUp);
  });

  // The one controller, held here for the life of the process: main leaves through _Exit,
  // never destroying it.
  const auto menu = std::make_unique<vostrel::TarnwickMenu>(
      commandLine->launcher, std::move(parent), commandLine->runtime);
  vostrel::platform::runEventLoop();
  // The controller lives as long as the process; the loop returning ends both. A run
  // still in flight goes on without Vostrel.
  vostrel::launcher::handOffRuns();
  std::_Exit(0);
}
