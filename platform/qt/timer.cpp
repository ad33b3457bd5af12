#include "platform/timer.h"

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "platform/application.h"
#include "platform/qt/alert_p.h"
#include "platform/qt/testing_p.h"

namespace vostrel::platform {

// A QTimer whose ticks are held back while a modal alert runs and delivered once after
// it ends (alert_p.h tells when the outermost one does).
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

}  // namespace

RepeatingTimer::Impl::Impl(double seconds, std::function<void()> tickCall)
    : tick(std::move(tickCall)) {
  // Told from the first timer on; before it, no tick can have been held back.
  static const bool told = (qt::whenOutermostAlertEnds(releaseHeldTicks), true);
  (void)told;
  const double ms = std::max(1.0, std::round(seconds * qt::testSettings().timeScale * 1000.0));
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

}  // namespace vostrel::platform
