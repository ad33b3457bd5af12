#pragma once

#include <functional>

// What the rest of the Qt implementation asks of the running alerts (alert.cpp, which
// keeps them and their depth).
namespace vostrel::platform::qt {

class AlertWindow;

// The innermost running alert (alerts nest when a posted completion runs one); null
// when none runs.
AlertWindow* innermostAlert();

// Brings the innermost running alert to the front and gives it the focus, for a click
// that cannot be served while it runs; false when no alert runs.
bool bringRunningAlertForward();

// Calls ended each time the outermost running alert has closed, on the main thread
// before runModal returns (timers then deliver the tick they held back). For the life
// of the process.
void whenOutermostAlertEnds(std::function<void()> ended);

}  // namespace vostrel::platform::qt
