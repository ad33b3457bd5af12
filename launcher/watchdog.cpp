#include "launcher/watchdog.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "launcher/runner.h"
#include "platform/application.h"

namespace vostrel::launcher {

namespace {

using namespace std::chrono_literals;

// How long the main loop may take to run a posted call before it counts as stuck. A
// loop that answers at all does so in milliseconds, even on a loaded machine.
constexpr auto kPatience = 3s;
constexpr auto kBetweenPings = 1s;
constexpr auto kProbeEvery = 2s;

std::atomic<unsigned> lastAnswered{0};

// Returns once the parent counts as gone by the tick's own rule: its descriptor becomes
// readable when it ends, reaped or not; without one, once signal 0 fails.
void waitForParentEnd(const ParentProcess& parent) {
  if (parent.descriptor() >= 0) {
    pollfd entry{parent.descriptor(), POLLIN, 0};
    while (poll(&entry, 1, -1) < 0 && errno == EINTR) {
    }
  }
  while (parent.probe() == 0) std::this_thread::sleep_for(kProbeEvery);
}

bool mainLoopAnswers(unsigned ping) {
  try {
    platform::postToMain([ping] { lastAnswered.store(ping); });
  } catch (...) {
    // Nothing could be queued: no answer can come either.
  }
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < end) {
    if (lastAnswered.load() == ping) return true;
    std::this_thread::sleep_for(20ms);
  }
  return lastAnswered.load() == ping;
}

void watch(std::shared_ptr<const ParentProcess> parent) noexcept {
  pthread_setname_np(pthread_self(), "vostrel-watch");
  for (unsigned ping = 1;; ++ping) {
    waitForParentEnd(*parent);
    if (!mainLoopAnswers(ping)) {
      handOffRuns();
      _exit(0);
    }
    std::this_thread::sleep_for(kBetweenPings);
  }
}

}  // namespace

void startWatchdog(std::shared_ptr<const ParentProcess> parent) {
  try {
    std::thread(watch, std::move(parent)).detach();
  } catch (...) {
    // Without a thread Vostrel still follows its parent by the tick, as long as the
    // main loop runs.
  }
}

}  // namespace vostrel::launcher
