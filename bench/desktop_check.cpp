// A found update: from the check script's exit until the panel reads the install entry
// with the version, after the menu said it changed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "bench/desktop_bench.h"
#include "presentation/glyph.h"

namespace bench {

// Each trial starts a new parent and tray, with its own version, gate and stamp file, so no trial
// reads another's state. The tray is shown, the title asked for and the gate opened; then the
// title's time is set against the script's exit stamp.
void checkFigures(DesktopBench& bench) {
  using Clock = std::chrono::steady_clock;
  const int trials = bench.shortRun() ? 3 : 15;
  std::vector<double> trips;
  for (int i = 0; i < trials; ++i) {
    const std::string version = format("9.4.%d", i + 1);
    const fs::path gate = bench.work() / format("gate-%d", i);
    const fs::path stampFile = bench.work() / format("check-stamp-%d", i);
    // mkfifo fails on a path that exists, and an old stamp file could be read as this trial's
    // exit.
    fs::remove(gate);
    fs::remove(stampFile);
    if (mkfifo(gate.c_str(), 0600) != 0) fail("mkfifo failed");

    support::Child p = bench.parent();
    support::Child v = bench.vostrel(p, bench.gatedLauncher(),
                                     {{"BENCH_VERSION", version},
                                      {"BENCH_GATE", gate.string()},
                                      {"BENCH_STAMP", bench.stamp()},
                                      {"BENCH_STAMP_FILE", stampFile.string()}});
    bench.shown(v, "vostrel");
    // Set before the gate opens: the panel starts no title search while none is wanted, and would
    // miss the change being measured.
    bench.panel().want(v.pid(),
                       QString::fromStdString(vostrel::presentation::installEntryTitle(version)));

    // Lets the script end: the start-up check's reader is waiting on the gate by now.
    int fd = -1;
    const auto end = Clock::now() + kDeadline;
    // A non-blocking open for writing fails on a FIFO until a reader has it open, so success shows
    // that the script has reached its read. A blocking open could wait past the deadline.
    while ((fd = open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && Clock::now() < end) {
      std::this_thread::sleep_for(1ms);
    }
    if (fd < 0) fail("the launcher script never waited on its gate");
    if (::write(fd, "go\n", 3) != 3) fail("cannot open the gate");
    close(fd);

    const auto item = bench.panel().waitFor(
        v.pid(), [](const TrayItem& it) { return it.titleAt != 0; }, kDeadline);
    if (!item) fail("the install entry never showed the version found");
    std::ifstream in(stampFile);
    long long exited = 0;
    if (!(in >> exited)) fail("the launcher script left no exit stamp");
    // Both times are in nanoseconds: a title 3,200,000 ns after the exit gives 3.2 ms.
    trips.push_back(double(item->titleAt - exited) / 1e6);
    bench.details().note(format("check round trip %d: %.3f ms, %d menu change signals", i,
                                trips.back(), item->changes));
    v.stop();
    bench.panel().forget(v.pid());
  }
  bench.details().samples("check script exit -> title over D-Bus ms", trips);
  const double med = median(trips);
  row(format("check: exit -> title, median of %d", trials), format("%.2f ms", med), "-", "-",
      "< 5 ms", med < 5);
  row(format("check: exit -> title, max of %d", trials), format("%.2f ms", maximum(trips)), "-",
      "-", "(for reading)", true);
}

}  // namespace bench
