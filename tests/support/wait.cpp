/*
 * Polls a condition until it holds or time runs out, handing each pause to one replaceable idle
 * function shared by the whole process.
 */
#include "tests/support/wait.h"

#include <thread>
#include <utility>

namespace support {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kBetweenChecks = 20ms;

Idle& idler() {
  static Idle idle = [](std::chrono::milliseconds time) { std::this_thread::sleep_for(time); };
  return idle;
}

}  // namespace

void setIdle(Idle idle) { idler() = std::move(idle); }

bool eventually(const std::function<bool()>& condition, Deadline deadline) {
  const auto end = Clock::now() + deadline;
  for (;;) {
    if (condition()) return true;
    const auto now = Clock::now();
    // Looks once more after the deadline, since the condition may have come true between the check
    // above and the reading of the clock.
    if (now >= end) return condition();
    idler()(
        std::min(kBetweenChecks, std::chrono::duration_cast<std::chrono::milliseconds>(end - now)));
  }
}

}  // namespace support
