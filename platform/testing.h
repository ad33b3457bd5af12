#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// Hooks for the test suite only; Vostrel itself never calls these.
namespace vostrel::platform::testing {

struct ShownAlert {
  std::string messageText;
  std::string informativeText;
  std::vector<std::string> buttons;
};

// Called on the main thread, from inside the alert's modal loop, once each alert is on
// screen. The callback may press a button at once or later.
void onAlertShown(std::function<void(const ShownAlert&)> callback);

// Presses button index (0 = first added) of the alert now running; false if none runs.
bool pressAlertButton(std::size_t index);

// Replaces what terminate() does, so an in-process test can observe it.
void onTerminate(std::function<void()> callback);

// Status items made afterwards have no button (false) or have one (true, the default).
void setStatusItemsHaveButton(bool haveButton);

// Multiplies the interval of every timer made afterwards (tests run 2-s ticks fast).
void setTimeScale(double factor);

// Multiplies how long Vostrel waits for a peer (a compositor, KWin, an X server) in every
// request made afterwards, so that a test can hold a peer for as long as it needs to.
void setPeerPatience(double factor);

// Runs the event loop until done() is true or the deadline passes; returns done().
bool runUntil(const std::function<bool()>& done,
              std::chrono::milliseconds deadline = std::chrono::seconds(20));

}  // namespace vostrel::platform::testing
