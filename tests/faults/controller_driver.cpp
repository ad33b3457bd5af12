// Drives one controller through the steps on its command line and reports what it did,
// for the fault tests that must run it as another user than the test itself:
//   fault-controller LAUNCHER PARENT STEP...
// Steps: settle (wait until no run is outstanding), check ("Check for Updates…"),
// install (the install entry, answering "Install"), tick (one 2-second tick);
// tasks:+N (this user may start N more threads or processes), memory:+N (N more MiB
// of address space), tasks:off and memory:off (the limits as they were).
// It starts as Vostrel does, with the same process set-up.
// Standard output gets one line per alert ("alert", title, detail), per termination
// ("terminate"), and at the end the state ("available", version; "busy", 0 or 1),
// fields separated by tabs, line feeds in a detail written as "\n", a long detail cut
// to its ends.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "launcher/process.h"
#include "launcher/runner.h"
#include "main/TarnwickMenu.h"
#include "main/command_line.h"
#include "platform/application.h"
#include "platform/testing.h"
#include "tests/support/proc.h"

namespace {

// A long detail is cut to its first and last 64 bytes and its length.
std::string escaped(const std::string& text) {
  if (text.size() > 256)
    return escaped(text.substr(0, 64)) + "..." + escaped(text.substr(text.size() - 64)) + " (" +
           std::to_string(text.size()) + " bytes)";
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Sets the soft limit to what is in use now plus more (off: back to what it was).
void limit(int resource, const std::string& more, rlim_t inUse, rlim_t unit) {
  static rlimit saved[RLIM_NLIMITS];
  static bool have[RLIM_NLIMITS] = {};
  if (!have[resource]) {
    getrlimit(resource, &saved[resource]);
    have[resource] = true;
  }
  rlimit next = saved[resource];
  if (more != "off") next.rlim_cur = inUse + static_cast<rlim_t>(std::stol(more)) * unit;
  if (setrlimit(resource, &next) != 0) std::cout << "limit refused" << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  vostrel::launcher::setUpProcess();
  if (argc < 3) {
    std::cerr << "usage: fault-controller LAUNCHER PARENT STEP...\n";
    return 2;
  }
  const auto parent = vostrel::parseInt32(argv[2]);
  if (!parent) return 2;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!vostrel::platform::startApplication(argc, argv)) return 3;

  // The real timer never fires: ticks come only as steps.
  vostrel::platform::testing::setTimeScale(1e6);
  vostrel::platform::testing::onAlertShown([](const vostrel::platform::testing::ShownAlert& alert) {
    std::cout << "alert\t" << alert.messageText << '\t' << escaped(alert.informativeText)
              << std::endl;
    vostrel::platform::testing::pressAlertButton(0);
  });
  vostrel::platform::testing::onTerminate([] { std::cout << "terminate" << std::endl; });

  auto menu = std::make_unique<vostrel::TarnwickMenu>(argv[1], *parent, "runtime");
  vostrel::Tick tick(menu->weak());
  // Generous: a test may hold a run for a while (typing at its terminal, say) on a busy machine.
  auto settle = [&] {
    return vostrel::platform::testing::runUntil([&] { return !menu->isBusy(); },
                                                std::chrono::seconds(60));
  };
  for (int i = 3; i < argc; ++i) {
    const std::string step = argv[i];
    if (step == "settle") {
      if (!settle()) std::cout << "timeout" << std::endl;
    } else if (step == "check") {
      menu->checkNow();
      if (!settle()) std::cout << "timeout" << std::endl;
    } else if (step == "install") {
      menu->install();
      if (!settle()) std::cout << "timeout" << std::endl;
    } else if (step == "tick") {
      tick();
    } else if (step.rfind("tasks:", 0) == 0) {
      // Counts for the whole user: the tests give this one a user id of its own.
      // The count of threads is taken without a run's, which ends just after posting.
      if (!vostrel::platform::testing::runUntil(
              [] { return !support::proc::hasThread(0, vostrel::launcher::kRunThreadName); })) {
        std::cout << "timeout" << std::endl;
      }
      limit(RLIMIT_NPROC, step.substr(6),
            static_cast<rlim_t>(support::proc::statusNumber(0, "Threads")), 1);
    } else if (step.rfind("memory:", 0) == 0) {
      limit(RLIMIT_AS, step.substr(7),
            static_cast<rlim_t>(support::proc::statusNumber(0, "VmSize")) << 10, 1 << 20);
    } else {
      std::cerr << "unknown step " << step << '\n';
      return 2;
    }
  }
  std::cout << "available\t" << menu->availableVersion() << '\n'
            << "busy\t" << menu->isBusy() << std::endl;
  menu.reset();
  return 0;
}
