// Ticks held back while an alert runs, and the main queue.
#include "platform/timer.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <memory>
#include <thread>
#include <vector>

#include "platform/alert.h"
#include "support.h"

namespace {

using vostrel::platform::RepeatingTimer;

// 2-second ticks scaled down to 20 ms.
constexpr double kScale = 0.01;
constexpr double kSeconds = 2.0;
// Must stay equal to kSeconds * kScale in milliseconds: 2.0 * 0.01 * 1000 = 20. holdAlertFor
// counts due ticks with a timer of this length, so changing one constant alone makes its count
// wrong.
constexpr int kScaledMs = 20;

// The timer's callback holds this object's address, so a Ticks must stay where it is once started.
// The timer is declared last and therefore destroyed first, before the fields its callback writes.
struct Ticks {
  int count = 0;
  bool duringAlert = false;
  std::unique_ptr<RepeatingTimer> timer;
  void start() {
    timer = std::make_unique<RepeatingTimer>(kSeconds, [this] {
      ++count;
      // Latches: one tick during an alert keeps it true for the rest of the test.
      duringAlert = duringAlert || vostrel::platform::modalAlertRunning();
    });
  }
};

// Runs an alert that stays up until a plain QTimer of the same interval has fired
// `intervals` times, i.e. until that many ticks fell due while it ran.
void holdAlertFor(int intervals, const std::function<void()>& whileUp = {}) {
  int elapsed = 0;
  // The hook does its work while runModal below is still blocking, and runModal returns because
  // the hook presses the button. whileUp therefore runs with the alert open and the intervals
  // already elapsed.
  vostrel::platform::testing::onAlertShown([&](const vostrel::platform::testing::ShownAlert&) {
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] { ++elapsed; });
    probe.start(kScaledMs);
    vostrel::platform::testing::runUntil([&] { return elapsed >= intervals; });
    if (whileUp) whileUp();
    vostrel::platform::testing::pressAlertButton(0);
  });
  vostrel::platform::Alert alert;
  alert.setMessageText("Checking");
  alert.addButton("OK");
  alert.runModal();
  // The hook refers to this call's locals, so it must not outlive the call.
  vostrel::platform::testing::onAlertShown(nullptr);
}

TEST(Timer, TicksRepeatAtTheScaledInterval) {
  qttest::HookReset reset;
  vostrel::platform::testing::setTimeScale(kScale);
  Ticks ticks;
  ticks.start();
  EXPECT_EQ(ticks.count, 0) << "the first tick comes one interval after the timer is made";
  EXPECT_TRUE(vostrel::platform::testing::runUntil([&] { return ticks.count >= 3; }));
}

// About 15 * 20 = 300 ms of ticks fall due under the alert. The count is taken three times, before
// closing, after closing and after draining the queue, to show at which step the single overdue
// tick arrives.
TEST(Timer, AnAlertHeldForManyIntervalsYieldsExactlyOneOverdueTickAfterwards) {
  qttest::HookReset reset;
  vostrel::platform::testing::setTimeScale(kScale);
  Ticks ticks;
  ticks.start();
  ASSERT_TRUE(vostrel::platform::testing::runUntil([&] { return ticks.count >= 1; }));

  int before = 0;
  holdAlertFor(15, [&] { before = ticks.count; });
  const int afterAlert = ticks.count;
  ASSERT_TRUE(qttest::drainPosted());
  const int afterDrain = ticks.count;

  EXPECT_FALSE(ticks.duringAlert);
  EXPECT_EQ(afterAlert, before) << "nothing is delivered while the alert runs";
  EXPECT_EQ(afterDrain, before + 1) << "one overdue tick, the missed ones not made up";
  // Waiting for two more ticks shows that the timer itself repeats again, beyond the one held
  // back.
  EXPECT_TRUE(vostrel::platform::testing::runUntil([&] { return ticks.count >= afterDrain + 2; }))
      << "then ticks go on as before";
}

TEST(Timer, NestedAlertsReleaseTheOverdueTickOnlyWhenTheOutermostCloses) {
  qttest::HookReset reset;
  vostrel::platform::testing::setTimeScale(kScale);
  Ticks ticks;
  ticks.start();
  ASSERT_TRUE(vostrel::platform::testing::runUntil([&] { return ticks.count >= 1; }));

  // The count is at least 1 by now, so -1 cannot pass for a real reading. If the hook did not run,
  // before + 1 would be 0 and the last count check would fail.
  int before = -1, afterInner = -1;
  holdAlertFor(3, [&] {
    before = ticks.count;
    holdAlertFor(3);
    // A failed assertion here leaves only the lambda. afterInner then stays -1 and the comparison
    // with before fails as well.
    ASSERT_TRUE(qttest::drainPosted());
    afterInner = ticks.count;
    // The outer alert's hook was replaced by the inner run; close the outer one here.
  });
  ASSERT_TRUE(qttest::drainPosted());
  EXPECT_EQ(afterInner, before);
  // Both alerts together covered at least six intervals, yet one tick is owed, not one per alert.
  EXPECT_EQ(ticks.count, before + 1);
  EXPECT_FALSE(ticks.duringAlert);
}

TEST(Timer, ATimerGoneBeforeItsOverdueTickIsDeliveredStaysSilent) {
  qttest::HookReset reset;
  vostrel::platform::testing::setTimeScale(kScale);
  Ticks ticks;
  ticks.start();
  int before = -1;
  holdAlertFor(3, [&] { before = ticks.count; });
  // Destroyed after the alert has closed but before the queue is drained, which is the gap where
  // an overdue tick could still be waiting. Ticks itself lives on, so its count can still be read.
  ticks.timer.reset();
  ASSERT_TRUE(qttest::drainPosted());
  EXPECT_EQ(ticks.count, before);
}

// Order is promised per posting thread only, so each thread has its own row and the interleaving
// between rows is not checked. The shared variables have no lock because only the posted calls
// touch them before the final checks.
TEST(MainQueue, CallsPostedFromOtherThreadsRunOnTheMainThreadInOrder) {
  constexpr int kThreads = 3, kCalls = 200;
  const std::thread::id mainThread = std::this_thread::get_id();
  std::vector<std::vector<int>> seen(kThreads);
  bool allOnMain = true;
  int total = 0;

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i)
        vostrel::platform::postToMain([&, t, i] {
          allOnMain = allOnMain && std::this_thread::get_id() == mainThread;
          seen[std::size_t(t)].push_back(i);
          ++total;
        });
    });
  for (std::thread& thread : threads) thread.join();
  // All 3 * 200 = 600 calls must have run before the test returns, since they refer to its locals.
  ASSERT_TRUE(vostrel::platform::testing::runUntil([&] { return total == kThreads * kCalls; }));

  EXPECT_TRUE(allOnMain);
  std::vector<int> inOrder(kCalls);
  for (int i = 0; i < kCalls; ++i) inOrder[std::size_t(i)] = i;
  for (const auto& calls : seen) EXPECT_EQ(calls, inOrder);
}

// Call 3 is posted while 1 is running, when 2 is already queued, so it lands behind 2. The check
// for an empty order shows that posting does not run the call on the spot, even from the main
// thread.
TEST(MainQueue, ACallPostedFromTheMainThreadRunsAfterWhatIsQueued) {
  std::vector<int> order;
  vostrel::platform::postToMain([&] {
    order.push_back(1);
    vostrel::platform::postToMain([&] { order.push_back(3); });
  });
  vostrel::platform::postToMain([&] { order.push_back(2); });
  EXPECT_TRUE(order.empty());
  ASSERT_TRUE(vostrel::platform::testing::runUntil([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

}  // namespace
