// Drives one controller through the steps on its command line and reports what it did,
// for the fault tests that must run it as another user than the test itself:
//   fault-controller LAUNCHER PARENT STEP...
// Steps: settle (wait until no run is outstanding), check ("Check for Updates…"),
// install (the install entry, answering "Install"), tick (one 2-second tick).
// Standard output gets one line per alert ("alert", title, detail), per termination
// ("terminate"), and at the end the state ("available", version; "busy", 0 or 1),
// fields separated by tabs, line feeds in a detail written as "\n", a long detail cut
// to its ends.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "main/TarnwickMenu.h"
#include "main/command_line.h"
#include "platform/application.h"
#include "platform/testing.h"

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: fault-controller LAUNCHER PARENT STEP...\n";
    return 2;
  }
  const auto parent = vostrel::parseInt32(argv[2]);
  if (!parent) return 2;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!platform::startApplication(argc, argv)) return 3;

  // The real timer never fires: ticks come only as steps.
  platform::testing::setTimeScale(1e6);
  platform::testing::onAlertShown([](const platform::testing::ShownAlert& alert) {
    std::cout << "alert\t" << alert.messageText << '\t' << escaped(alert.informativeText)
              << std::endl;
    platform::testing::pressAlertButton(0);
  });
  platform::testing::onTerminate([] { std::cout << "terminate" << std::endl; });

  auto menu = std::make_unique<vostrel::TarnwickMenu>(argv[1], *parent, "runtime");
  vostrel::Tick tick(menu->weak());
  auto settle = [&] { return platform::testing::runUntil([&] { return !menu->isBusy(); }); };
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
