// Vostrel in a desktop, against the baseline tray measured in the same run: idle CPU,
// wake-ups and memory, start-up until the panel has the item and its menu, how soon it
// follows the parent's end, and how soon a found update shows in the menu.
//
//   desktop-bench --vostrel PATH --baseline PATH --stamp PATH --work DIR [--short]
//                 [--details FILE]
//
// It starts a private desktop of its own (Xvfb, a session bus) and plays the panel
// there: it owns the StatusNotifier watcher, and reads each item's menu and follows its
// changes over com.canonical.dbusmenu as a host does, on the watcher's thread. Times
// come from CLOCK_MONOTONIC throughout; a launcher script notes its exit by exec'ing
// bench-stamp.

#include <QCoreApplication>
#include <cstdio>
#include <fstream>

#include "bench/desktop_bench.h"

namespace bench {

constexpr char kRuntimeLabel[] = "Bench runtime";

void fail(const std::string& why) {
  std::fprintf(stderr, "desktop-bench: %s\n", why.c_str());
  std::exit(1);
}

namespace {

void writeScript(const fs::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  if (!out) fail("cannot write " + path.string());
}

}  // namespace

DesktopBench::DesktopBench(const Options& options, desktop::X11Session& session, Panel& panel)
    : options_(options),
      session_(session),
      panel_(panel),
      work_(options.value("work")),
      details_(options.details.empty() ? (work_ / "details.txt").string() : options.details),
      quiet_(work_ / "quiet-launcher.sh"),
      gated_(work_ / "gated-launcher.sh") {
  writeScript(quiet_, "exit 0\n");
  // Told only once the panel follows the menu, so the round trip starts from a known
  // state.
  writeScript(gated_,
              "printf '%s\\n' \"$BENCH_VERSION\"\n"
              "read -r _ < \"$BENCH_GATE\"\n"
              "exec \"$BENCH_STAMP\" \"$BENCH_STAMP_FILE\"\n");
}

std::string DesktopBench::log(const std::string& name) const {
  return (work_ / (name + ".log")).string();
}

support::Child DesktopBench::start(const std::vector<std::string>& argv,
                                   const support::Environment& extra, const std::string& logName) {
  support::SpawnOptions spawn;
  spawn.argv = argv;
  spawn.env = session_.environment();
  spawn.env["XDG_RUNTIME_DIR"] = (work_ / "runtime").string();
  spawn.env["QT_QPA_PLATFORM"] = session_.qtPlatform();
  for (const auto& [key, value] : extra) spawn.env[key] = value;
  spawn.stdoutPath = log(logName);
  spawn.stderrPath = log(logName);
  return support::Child(spawn);
}

support::Child DesktopBench::parent() { return start({"/bin/sleep", "1000000"}, {}, "parent"); }

support::Child DesktopBench::vostrel(const support::Child& parent, const fs::path& launcher,
                                     const support::Environment& extra) {
  return start(
      {options_.value("vostrel"), launcher.string(), std::to_string(parent.pid()), kRuntimeLabel},
      extra, "vostrel");
}

support::Child DesktopBench::baseline(const support::Child& parent) {
  return start(
      {options_.value("baseline"), quiet_.string(), std::to_string(parent.pid()), kRuntimeLabel},
      {}, "baseline");
}

TrayItem DesktopBench::shown(support::Child& tray, const char* what) {
  auto item = panel_.waitFor(
      tray.pid(), [](const TrayItem& i) { return i.listening; }, kDeadline);
  if (!item) {
    fail(format("%s (pid %d) did not show its item and menu within %llds%s", what, tray.pid(),
                static_cast<long long>(kDeadline.count()), tray.poll() ? "; it has ended" : ""));
  }
  return *item;
}

}  // namespace bench

int main(int argc, char** argv) {
  const bench::Options options =
      bench::parseOptions(argc, argv, "", {"vostrel", "baseline", "stamp", "work"},
                          {"vostrel", "baseline", "stamp", "work"});
  support::endChildrenOnSignals();
  bench::fs::create_directories(bench::fs::path(options.value("work")) / "runtime");
  bench::fs::permissions(bench::fs::path(options.value("work")) / "runtime",
                         bench::fs::perms::owner_all);

  QCoreApplication app(argc, argv);
  std::string missing;
  if (!desktop::X11Session::available(&missing)) bench::fail(missing + " is not installed");
  desktop::X11Session session;
  if (!session.failure().empty()) bench::fail(session.failure());
  auto* panel = new bench::Panel(session, bench::kMenuEntries);
  {
    bench::DesktopBench bench(options, session, *panel);
    bench::startupFigures(bench);
    bench::idleFigures(bench);
    bench::parentExitFigures(bench);
    bench::checkFigures(bench);
  }
  // Off the watcher's thread, where it lives, before the session goes.
  QMetaObject::invokeMethod(
      panel, [panel] { delete panel; }, Qt::BlockingQueuedConnection);
  return 0;
}
