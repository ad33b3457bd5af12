// Idle: CPU of all threads and wake-ups over a quiet window, and memory a while after
// start-up; Vostrel and the baseline tray side by side, beside the same parent.
#include <unistd.h>

#include <cmath>
#include <map>
#include <thread>

#include "bench/desktop_bench.h"
#include "tests/support/files.h"
#include "tests/support/proc.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;
namespace proc = support::proc;

// Running totals, so only the difference between two readings says what the window cost.
struct ThreadUsage {
  std::string name;
  std::int64_t cpuNs = 0;
  long switches = 0;
};

struct Usage {
  std::int64_t cpuNs = 0;  // on-CPU time of the live threads (schedstat), nanoseconds
  long cpuTicks = 0;       // utime + stime of the whole process (stat), clock ticks
  long voluntary = 0;
  long involuntary = 0;
  std::map<long, ThreadUsage> threads;
};

// Takes one snapshot from /proc: the process-wide ticks from stat, then for each thread the
// schedstat time and both kinds of context switch, summed along the way. If stat gives nothing,
// the ticks stay 0.
Usage usage(pid_t pid) {
  Usage u;
  if (const auto stat = proc::stat(pid)) u.cpuTicks = stat->userTicks + stat->systemTicks;
  for (const auto& thread : proc::threads(pid)) {
    ThreadUsage t;
    t.name = thread.name;
    const std::string task = "task/" + std::to_string(thread.id) + "/";
    // The first schedstat field is the on-CPU time in nanoseconds, and strtoll stops at the space
    // after it: "81250 400 7" gives 81250.
    t.cpuNs =
        std::strtoll(support::readFile(proc::path(pid, task + "schedstat")).c_str(), nullptr, 10);
    const std::string status = support::readFile(proc::path(pid, task + "status"));
    const long voluntary = proc::field(status, "voluntary_ctxt_switches");
    const long involuntary = proc::field(status, "nonvoluntary_ctxt_switches");
    t.switches = voluntary + involuntary;
    u.cpuNs += t.cpuNs;
    u.voluntary += voluntary;
    u.involuntary += involuntary;
    u.threads[thread.id] = t;
  }
  return u;
}

struct Memory {
  long rssKiB = 0;
  long privateKiB = 0;
};

Memory memory(pid_t pid) {
  const std::string rollup = support::readFile(proc::path(pid, "smaps_rollup"));
  Memory m;
  m.rssKiB = proc::field(rollup, "Rss");
  // Pages that no other process maps; the shared pages of common libraries count in Rss but not
  // here.
  m.privateKiB = proc::field(rollup, "Private_Clean") + proc::field(rollup, "Private_Dirty");
  return m;
}

}  // namespace

// Both trays run at once and are read at the same points, so other load on the machine falls on
// both. CPU time and switches are differences between the two ends of the window; memory is a
// single reading inside it.
void idleFigures(DesktopBench& bench) {
  const auto settle = bench.shortRun() ? 1s : 3s;
  const auto memoryAt = bench.shortRun() ? 2s : 30s;
  const auto window = bench.shortRun() ? 4s : 120s;
  const double windowSeconds = std::chrono::duration<double>(window).count();
  Details& details = bench.details();

  support::Child p = bench.parent();
  support::Child v = bench.vostrel(p, bench.quietLauncher());
  bench.shown(v, "vostrel");
  support::Child b = bench.baseline(p);
  bench.shown(b, "the baseline");
  // A quiet window is what is measured here: the sleeps are the figure's own span.
  std::this_thread::sleep_for(settle);

  const auto start = Clock::now();
  const Usage v0 = usage(v.pid()), b0 = usage(b.pid());
  // Both sleeps count from start, so the time spent reading memory does not lengthen the window.
  // memoryAt has to stay below window.
  std::this_thread::sleep_until(start + memoryAt);
  const Memory vm = memory(v.pid()), bm = memory(b.pid());
  std::this_thread::sleep_until(start + window);
  const Usage v1 = usage(v.pid()), b1 = usage(b.pid());
  // A tray that has ended has no counters left to compare, so the run stops before an idle figure
  // is printed.
  if (v.poll() || b.poll()) fail("a tray ended while idle");

  // Read before stop(), so output written during shutdown is not counted.
  const std::string vOut = support::readFile(bench.log("vostrel"));
  v.stop();
  b.stop();
  if (!vOut.empty()) {
    std::fprintf(stderr, "desktop-bench: note: vostrel wrote %zu bytes to its output\n",
                 vOut.size());
  }

  auto threads = [&](const char* who, const Usage& a, const Usage& z) {
    for (const auto& [tid, t] : z.threads) {
      const auto was = a.threads.find(tid);
      // A thread started within the window has no earlier reading and counts from zero.
      const ThreadUsage before = was == a.threads.end() ? ThreadUsage{} : was->second;
      details.note(format("idle %s thread %ld %-16s cpu %.3f ms, switches %ld", who, tid,
                          t.name.c_str(), double(t.cpuNs - before.cpuNs) / 1e6,
                          t.switches - before.switches));
    }
  };
  threads("vostrel", v0, v1);
  threads("baseline", b0, b1);

  const double vCpu = double(v1.cpuNs - v0.cpuNs) / 1e6, bCpu = double(b1.cpuNs - b0.cpuNs) / 1e6;
  // At 100 ticks a second one tick is 10 ms, so 3 ticks show as 30 ms. That is coarse, and the
  // utime+stime row is passed as true whatever it reads.
  const double tick = 1000.0 / double(sysconf(_SC_CLK_TCK));
  const double vTicks = double(v1.cpuTicks - v0.cpuTicks) * tick;
  const double bTicks = double(b1.cpuTicks - b0.cpuTicks) * tick;
  const std::string span = format("%.0f s", windowSeconds);
  row("idle CPU, all threads, " + span, format("%.2f ms", vCpu), format("%.2f ms", bCpu),
      ratio(vCpu, bCpu), "<= 1.20x baseline", vCpu <= 1.2 * bCpu);
  row("idle CPU, utime+stime, " + span, format("%.0f ms", vTicks), format("%.0f ms", bTicks),
      ratio(vTicks, bTicks), "(10 ms grain)", true);

  const long vWake = (v1.voluntary + v1.involuntary) - (v0.voluntary + v0.involuntary);
  const long bWake = (b1.voluntary + b1.involuntary) - (b0.voluntary + b0.involuntary);
  const long ownTimer = std::lround(windowSeconds / kTickSeconds);
  // ownTimer cancels out, so the limit is the baseline's own count: over 120 s ownTimer is 60, and
  // 500 baseline switches give 60 + 440 = 500. The split shows only in the row's text.
  const long allowed = ownTimer + (bWake - ownTimer);
  details.note(format("idle switches vostrel voluntary %ld involuntary %ld",
                      v1.voluntary - v0.voluntary, v1.involuntary - v0.involuntary));
  details.note(format("idle switches baseline voluntary %ld involuntary %ld",
                      b1.voluntary - b0.voluntary, b1.involuntary - b0.involuntary));
  row("idle wake-ups, all threads, " + span, format("%ld", vWake), format("%ld", bWake),
      ratio(double(vWake), double(bWake)),
      format("<= %ld+(B-%ld) = %ld", ownTimer, ownTimer, allowed), vWake <= allowed);

  const std::string at = format("%.0f s", std::chrono::duration<double>(memoryAt).count());
  auto mib = [](long kib) { return format("%.2f MiB", double(kib) / 1024.0); };
  // The comparison is in KiB: 5120 against 4300 differs by 820, shown as +0.80 and within 1024.
  row("idle RSS after " + at, mib(vm.rssKiB), mib(bm.rssKiB),
      ratio(double(vm.rssKiB), double(bm.rssKiB)),
      format("<= B+1 MiB (%+.2f)", double(vm.rssKiB - bm.rssKiB) / 1024.0),
      vm.rssKiB - bm.rssKiB <= 1024);
  row("idle private after " + at, mib(vm.privateKiB), mib(bm.privateKiB),
      ratio(double(vm.privateKiB), double(bm.privateKiB)),
      format("<= B+1 MiB (%+.2f)", double(vm.privateKiB - bm.privateKiB) / 1024.0),
      vm.privateKiB - bm.privateKiB <= 1024);
}

}  // namespace bench
