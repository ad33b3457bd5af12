#pragma once

#include <functional>
#include <memory>

namespace vostrel::platform {

// A repeating timer on the main event loop, first firing one interval after it is
// made. It is not delivered while a modal alert runs: afterwards one overdue tick comes
// at once and the missed ones are not made up.
class RepeatingTimer {
 public:
  struct Impl;
  RepeatingTimer(double seconds, std::function<void()> tick);
  ~RepeatingTimer();
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vostrel::platform
