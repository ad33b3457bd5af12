#pragma once

#include <functional>

#include "platform/testing.h"

// What the test suite has set through platform::testing (testing.cpp, the one file that
// defines those hooks). The defaults are Vostrel's own behaviour.
namespace vostrel::platform::qt {

struct TestSettings {
  std::function<void(const testing::ShownAlert&)> alertShown;
  // Replaces what terminate() does.
  std::function<void()> terminate;
  bool statusItemsHaveButton = true;
  // Multiplies the interval of each timer when it is made.
  double timeScale = 1.0;
  // Multiplies how long a request to a peer waits for its answer.
  double peerPatience = 1.0;
};

const TestSettings& testSettings();

}  // namespace vostrel::platform::qt
