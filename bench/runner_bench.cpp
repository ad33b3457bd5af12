// The launcher runner under load, in a Qt application on the offscreen platform, as
// Vostrel runs it:
//  - how soon a completion runs on the main thread after the script has exited;
//  - how fast a large output flows through, against the same script piped to cat;
//  - what that output costs in peak memory, against its size.
//
//   runner-bench --stamp PATH --work DIR [--short] [--details FILE]
//
// The script's exit is timed by its last act: it execs bench-stamp, which notes
// CLOCK_MONOTONIC in a file and ends at once. The completion notes the same clock on
// the main thread. The baseline for that latency is the same script started, drained
// and reaped by one thread with no event loop in between: what is left once the
// runner's thread hop and the queued call are taken away.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/options.h"
#include "bench/report.h"
#include "launcher/contract.h"
#include "launcher/runner.h"
#include "platform/application.h"
#include "tests/support/proc.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using bench::format;
using bench::nowNs;

constexpr char kVersion[] = "1.2.3";
constexpr double kMiB = 1024.0 * 1024.0;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "runner-bench: %s\n", why.c_str());
  std::exit(1);
}

void writeScript(const fs::path& path, const std::string& body) {
  std::ofstream out(path);
  out << body;
  if (!out) fail("cannot write " + path.string());
}

std::optional<std::int64_t> readStamp(const fs::path& path) {
  std::ifstream in(path);
  long long value = 0;
  if (!(in >> value)) return std::nullopt;
  return value;
}

// The kB figure of one line of /proc/self/status ("VmRSS", "VmHWM").
long statusKiB(const char* key) { return support::proc::statusNumber(0, key); }

// Lets the peak figure start again from what is resident now.
bool resetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return bool(out);
}

struct Completed {
  std::int64_t at = 0;
  bool ok = false;
  std::size_t size = 0;
  std::string text;
  long peakKiB = -1;
};

// One run through vostrel::launcher::run, waited for on the main loop.
Completed runOnce(const std::string& script, bool keepText, bool notePeak) {
  Completed result;
  bool finished = false;
  QEventLoop loop;
  vostrel::launcher::run(script, vostrel::launcher::kCheckUpdateFlag, false,
                         [&](bool ok, std::string output) {
                           result.at = nowNs();
                           result.ok = ok;
                           result.size = output.size();
                           // While the output is still held: the peak can only have been higher
                           // before.
                           if (notePeak) result.peakKiB = statusKiB("VmHWM");
                           if (keepText) result.text = std::move(output);
                           finished = true;
                           loop.quit();
                         });
  if (!finished) loop.exec();
  return result;
}

pid_t spawn(const std::vector<std::string>& argv, int in, int out, int err,
            const std::vector<int>& closeInChild) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  for (int fd : closeInChild) posix_spawn_file_actions_addclose(&actions, fd);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) fail(std::string("cannot start ") + argv[0] + ": " + std::strerror(error));
  return pid;
}

int reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

int devNull(int flags) {
  const int fd = open("/dev/null", flags | O_CLOEXEC);
  if (fd < 0) fail("cannot open /dev/null");
  return fd;
}

// The floor under the runner: spawn, drain and reap on one thread, nothing queued.
// Returns the time at which the reap returned.
std::int64_t directRun(const std::string& script) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) fail("pipe");
  const int in = devNull(O_RDONLY);
  const pid_t pid = spawn({std::string(vostrel::launcher::kShell), script,
                           std::string(vostrel::launcher::kCheckUpdateFlag)},
                          in, pipeFds[1], pipeFds[1], {});
  close(in);
  close(pipeFds[1]);
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0 && errno != EINTR) break;
  }
  close(pipeFds[0]);
  reap(pid);
  return nowNs();
}

// The same script with its output piped to `cat >/dev/null`; returns seconds.
double catPipeline(const std::string& script) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) fail("pipe");
  const int in = devNull(O_RDONLY);
  const int out = devNull(O_WRONLY);
  const std::int64_t start = nowNs();
  const pid_t writer = spawn({std::string(vostrel::launcher::kShell), script,
                              std::string(vostrel::launcher::kCheckUpdateFlag)},
                             in, pipeFds[1], pipeFds[1], {});
  const pid_t reader = spawn({"/bin/cat"}, pipeFds[0], out, -1, {});
  close(pipeFds[0]);
  close(pipeFds[1]);
  reap(writer);
  reap(reader);
  const std::int64_t end = nowNs();
  close(in);
  close(out);
  return double(end - start) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Options options =
      bench::parseOptions(argc, argv, "", {"stamp", "work"}, {"stamp", "work"});
  const fs::path work = options.value("work");
  const std::string stamp = options.value("stamp");
  fs::create_directories(work);
  bench::Details details(options.details.empty() ? (work / "details.txt").string()
                                                 : options.details);

  // The runner's completion is a queued call on the application object, as in Vostrel.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!vostrel::platform::startApplication(argc, argv)) fail("Qt did not start");

  const fs::path stampFile = work / "exit-stamp";
  const fs::path versionScript = work / "version.sh";
  const fs::path bigScript = work / "big.sh";
  const std::size_t bigBytes = options.shortMode ? (32u << 20) : (256u << 20);
  setenv("BENCH_STAMP", stamp.c_str(), 1);
  setenv("BENCH_STAMP_FILE", stampFile.c_str(), 1);
  writeScript(versionScript, format("printf '%%s\\n' %s\n", kVersion) +
                                 "exec \"$BENCH_STAMP\" \"$BENCH_STAMP_FILE\"\n");
  writeScript(bigScript, format("head -c %zu /dev/zero\n", bigBytes));

  // (a) Exit to completion, interleaved with the direct floor so both see the same
  // machine. The first few of each warm the page cache and are not counted.
  const int trials = options.shortMode ? 20 : 200;
  const int warmup = options.shortMode ? 2 : 10;
  std::vector<double> viaRunner, direct;
  for (int i = 0; i < trials + warmup; ++i) {
    fs::remove(stampFile);
    const Completed done = runOnce(versionScript, true, false);
    const auto exited = readStamp(stampFile);
    if (!done.ok || done.text != kVersion || !exited) {
      fail("the version script did not come back as expected: ok=" + std::to_string(done.ok) +
           " output='" + done.text + "'");
    }
    fs::remove(stampFile);
    const std::int64_t reaped = directRun(versionScript);
    const auto exited2 = readStamp(stampFile);
    if (!exited2) fail("the version script left no exit stamp");
    if (i < warmup) continue;
    viaRunner.push_back(double(done.at - *exited) / 1e3);
    direct.push_back(double(reaped - *exited2) / 1e3);
  }
  details.samples("runner exit->completion us", viaRunner);
  details.samples("direct exit->reap us", direct);
  const double latency = bench::median(viaRunner);
  const double floor = bench::median(direct);
  bench::row("runner: exit -> completion, median", format("%.0f us", latency),
             format("%.0f us", floor), bench::ratio(latency, floor), "< 1000 us", latency < 1000);
  bench::row("runner: exit -> completion, p90", format("%.0f us", bench::percentile(viaRunner, 90)),
             format("%.0f us", bench::percentile(direct, 90)),
             bench::ratio(bench::percentile(viaRunner, 90), bench::percentile(direct, 90)),
             "(for reading)", true);

  // (c) first, in a process that has not held a large output yet: the idle footprint,
  // then the peak while the output is delivered.
  const long idleKiB = statusKiB("VmRSS");
  const bool peakReset = resetPeak();
  const Completed first = runOnce(bigScript, false, true);
  if (!first.ok || first.size != bigBytes) {
    fail(format("the large output came back wrong: ok=%d size=%zu", first.ok, first.size));
  }
  const long peakKiB = std::max(first.peakKiB, statusKiB("VmHWM"));
  details.note(format("rss idle %ld KiB, peak %ld KiB, peak reset %s", idleKiB, peakKiB,
                      peakReset ? "yes" : "no (peak includes start-up)"));

  // (b) Alternating, after one untimed pipeline to warm cat and head.
  const int pairs = options.shortMode ? 2 : 7;
  catPipeline(bigScript);
  std::vector<double> runnerSeconds, catSeconds;
  for (int i = 0; i < pairs; ++i) {
    const std::int64_t start = nowNs();
    const Completed done = runOnce(bigScript, false, false);
    if (!done.ok || done.size != bigBytes) fail("the large output came back wrong");
    runnerSeconds.push_back(double(done.at - start) / 1e9);
    catSeconds.push_back(catPipeline(bigScript));
  }
  details.samples("runner big output s", runnerSeconds);
  details.samples("cat big output s", catSeconds);
  const double runnerTime = bench::median(runnerSeconds);
  const double catTime = bench::median(catSeconds);
  const double mib = double(bigBytes) / kMiB;
  bench::row(format("runner: %.0f MiB output, median", mib),
             format("%.0f ms %.0fMiB/s", runnerTime * 1e3, mib / runnerTime),
             format("%.0f ms %.0fMiB/s", catTime * 1e3, mib / catTime),
             bench::ratio(runnerTime, catTime), "<= 1.20x cat", runnerTime <= 1.2 * catTime);

  const double extraMiB = double(peakKiB - idleKiB) / 1024.0;
  bench::row(format("runner: peak RSS - idle, %.0f MiB", mib), format("%.1f MiB", extraMiB),
             format("%.1f MiB", mib), bench::ratio(extraMiB, mib), "<= 2.50x output",
             extraMiB <= 2.5 * mib);
  return 0;
}
