// The desktop tests talk D-Bus from inside the test process, which needs a Qt
// application object before the first connection.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "tests/support/files.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  support::removeStaleTempDirs();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
