#include "platform/timer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "platform/application.h"
#include "platform/qt/internal.h"
#include "platform/testing.h"

namespace platform {

namespace {

double timeScale = 1.0;

}  // namespace

// A QTimer whose ticks are held back while a modal alert runs, as a timer scheduled in
// the default run-loop mode only is on macOS.
struct RepeatingTimer::Impl {
  Impl(double seconds, std::function<void()> tick);
  ~Impl();

  void onTimeout();
  void deliverOverdue();

  QTimer timer;
  std::function<void()> tick;
  bool missed = false;          // a tick fell due while an alert ran
  bool overduePending = false;  // the overdue tick is queued, not yet delivered
};

namespace {

std::set<RepeatingTimer::Impl*> liveTimers;

}  // namespace

RepeatingTimer::Impl::Impl(double seconds, std::function<void()> tickCall)
    : tick(std::move(tickCall)) {
  const double ms = std::max(1.0, std::round(seconds * timeScale * 1000.0));
  timer.setTimerType(Qt::PreciseTimer);
  timer.setInterval(std::chrono::milliseconds(static_cast<long long>(ms)));
  QObject::connect(&timer, &QTimer::timeout, [this] { onTimeout(); });
  timer.start();
  liveTimers.insert(this);
}

RepeatingTimer::Impl::~Impl() { liveTimers.erase(this); }

void RepeatingTimer::Impl::onTimeout() {
  if (modalAlertRunning()) {
    missed = true;
    return;
  }
  // A regular tick serves as the overdue one if that has not been delivered yet.
  overduePending = false;
  if (tick) tick();
}

void RepeatingTimer::Impl::deliverOverdue() {
  if (!overduePending) return;
  overduePending = false;
  if (modalAlertRunning()) {
    // Another alert began before the loop came round: hold it back again.
    missed = true;
    return;
  }
  // The schedule starts afresh from the overdue tick, so a regular one does not follow
  // on its heels.
  timer.start();
  if (tick) tick();
}

RepeatingTimer::RepeatingTimer(double seconds, std::function<void()> tick)
    : impl_(std::make_unique<Impl>(seconds, std::move(tick))) {}

RepeatingTimer::~RepeatingTimer() = default;

namespace qt {

// The outermost alert has closed: one overdue tick for each timer that missed any,
// delivered from the event loop once the code that ran the alert has returned to it.
void releaseHeldTicks() {
  for (RepeatingTimer::Impl* impl : liveTimers) {
    if (!impl->missed) continue;
    impl->missed = false;
    impl->overduePending = true;
    QMetaObject::invokeMethod(
        &impl->timer, [impl] { impl->deliverOverdue(); }, Qt::QueuedConnection);
  }
}

}  // namespace qt

namespace testing {

void setTimeScale(double factor) { timeScale = factor > 0 ? factor : 1.0; }

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  // Wakes the loop now and then, so the deadline is seen even when nothing happens.
  QTimer wake;
  wake.setInterval(std::chrono::milliseconds(5));
  wake.start();
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

}  // namespace testing

}  // namespace platform
