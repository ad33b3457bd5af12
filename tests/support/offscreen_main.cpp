// The main() of the tiers whose code under test runs in the test process on the real Qt
// layer without a display (unit, qt, faults, soak). Waits run Qt's event loop, so that
// what they wait for can happen.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "platform/application.h"
#include "platform/testing.h"
#include "tests/support/files.h"
#include "tests/support/wait.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  std::signal(SIGPIPE, SIG_IGN);
  if (!vostrel::platform::startApplication(argc, argv)) return 1;
  support::removeStaleTempDirs();
  support::setIdle([](std::chrono::milliseconds time) {
    vostrel::platform::testing::runUntil([] { return false; }, time);
  });
  return RUN_ALL_TESTS();
}
