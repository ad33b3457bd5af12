#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "platform/application.h"

// The controller runs in-process on the real Qt layer without a display.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::signal(SIGPIPE, SIG_IGN);
  if (!platform::startApplication(argc, argv)) return 1;
  return RUN_ALL_TESTS();
}
