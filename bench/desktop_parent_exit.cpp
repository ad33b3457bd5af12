// The parent's end: how soon Vostrel follows a parent that is killed, at moments spread
// over its tick.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <random>
#include <thread>

#include "bench/desktop_bench.h"

namespace bench {

void parentExitFigures(DesktopBench& bench) {
  using Clock = std::chrono::steady_clock;
  const int trials = bench.shortRun() ? 3 : 20;
  // The parent ends at phases spread evenly over the tick (with jitter), in random
  // order, so the median and the worst case are those of an unknown moment.
  std::mt19937 random(12345);
  std::uniform_real_distribution<double> jitter(0.0, 1.0);
  std::vector<double> phases;
  for (int i = 0; i < trials; ++i) phases.push_back((i + jitter(random)) / trials * kTickSeconds);
  std::shuffle(phases.begin(), phases.end(), random);

  std::vector<double> delays;
  for (double phase : phases) {
    support::Child p = bench.parent();
    support::Child v = bench.vostrel(p, bench.quietLauncher());
    const TrayItem item = bench.shown(v, "vostrel");
    // The moment is the figure's input: waited for by the clock.
    std::this_thread::sleep_until(Clock::time_point(std::chrono::nanoseconds(item.layoutAt)) +
                                  std::chrono::nanoseconds(static_cast<std::int64_t>(phase * 1e9)));
    p.signal(SIGKILL);
    if (!p.waitExit(5s)) fail("the stand-in parent did not end");
    const std::int64_t gone = nowNs();  // reaped: from now on no probe can succeed
    const auto status = v.waitExit(10s);
    const std::int64_t ended = nowNs();
    if (!status) fail("vostrel outlived its parent by 10 s");
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
      fail("vostrel did not end with status 0 after its parent");
    }
    delays.push_back(double(ended - gone) / 1e9);
    v.stop();
    bench.panel().forget(v.pid());
  }
  bench.details().samples("parent exit -> vostrel exit s", delays);
  const double med = median(delays), worst = maximum(delays);
  row(format("parent exit -> exit, median of %d", trials), format("%.3f s", med), "-", "-",
      "about 1 s", med > 0.8 && med < 1.2);
  row(format("parent exit -> exit, max of %d", trials), format("%.3f s", worst), "-", "-",
      "<= 2.1 s", worst <= 2.1);
}

}  // namespace bench
