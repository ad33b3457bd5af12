// Start-up: from exec until the panel has the item, and until GetLayout answers with the
// whole menu; Vostrel against the baseline tray, which goes first alternating.
#include "bench/desktop_bench.h"

namespace bench {

void startupFigures(DesktopBench& bench) {
  const int trials = bench.shortRun() ? 3 : 15;
  std::vector<double> vReg, vMenu, bReg, bMenu;
  // One untimed start of each first; then alternate which goes first.
  for (int i = -1; i < trials; ++i) {
    for (int k = 0; k < 2; ++k) {
      const bool isVostrel = (k == 0) == (i % 2 == 0);
      support::Child p = bench.parent();
      const std::int64_t start = nowNs();
      support::Child tray = isVostrel ? bench.vostrel(p, bench.quietLauncher()) : bench.baseline(p);
      const TrayItem item = bench.shown(tray, isVostrel ? "vostrel" : "the baseline");
      tray.stop();
      bench.panel().forget(tray.pid());
      if (i < 0) continue;
      (isVostrel ? vReg : bReg).push_back(double(item.registeredAt - start) / 1e6);
      (isVostrel ? vMenu : bMenu).push_back(double(item.layoutAt - start) / 1e6);
    }
  }
  Details& details = bench.details();
  details.samples("start-up registered ms vostrel", vReg);
  details.samples("start-up registered ms baseline", bReg);
  details.samples("start-up GetLayout ms vostrel", vMenu);
  details.samples("start-up GetLayout ms baseline", bMenu);
  const double vr = median(vReg), br = median(bReg);
  const double vm = median(vMenu), bm = median(bMenu);
  row("start-up: exec -> registered, median", format("%.1f ms", vr), format("%.1f ms", br),
      ratio(vr, br), "<= 1.10x baseline", vr <= 1.1 * br);
  row("start-up: exec -> GetLayout, median", format("%.1f ms", vm), format("%.1f ms", bm),
      ratio(vm, bm), "<= 1.10x baseline", vm <= 1.1 * bm);
}

}  // namespace bench
