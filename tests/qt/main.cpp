// Every test runs on a started application, on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/application.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  if (!platform::startApplication(argc, argv)) return 1;
  return RUN_ALL_TESTS();
}
