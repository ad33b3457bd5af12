#pragma once

#include <QString>
#include <functional>
#include <ostream>

#include "platform/application.h"
#include "platform/testing.h"

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace qttest {

// Runs the event loop until everything posted before this call (from this thread) has
// been delivered: a marker posted now runs after all of it.
inline bool drainPosted() {
  bool reached = false;
  vostrel::platform::postToMain([&reached] { reached = true; });
  return vostrel::platform::testing::runUntil([&reached] { return reached; });
}

// Leaves the testing hooks as each test found them.
struct HookReset {
  ~HookReset() {
    vostrel::platform::testing::onAlertShown(nullptr);
    vostrel::platform::testing::setTimeScale(1.0);
    vostrel::platform::testing::setPeerPatience(1.0);
    vostrel::platform::testing::setStatusItemsHaveButton(true);
  }
};

}  // namespace qttest
