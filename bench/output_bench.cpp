// Vostrel's runner against what a user would pick instead to run a script and take its
// combined output: in-process time from the call until the whole output is held, and
// the peak memory that costs, at outputs from 1 KiB to 256 MiB and for three producers.
//
//   output-bench --work DIR [--short] [--details FILE] [--cpus LIST] [--also NAME=PROGRAM]...
//
// Each way of running the script is a peer program of its own (bench/peer.h), found next
// to this one; those that are not built (the GLib ones without GLib) or cannot run
// (Python's without python3) are left out. Every peer runs the same scripts in rounds,
// in an order shuffled afresh each round, all in one run and pinned to the same
// cores (this process's affinity, which every peer and its children inherit; --cpus or
// by default the four least busy cores it may use). Ratios are to the fastest peer that keeps
// the whole output; the two floors keep nothing and only show what the producer itself
// costs. --also adds a column for another build of Vostrel's peer (a runner before or
// after a change, measured in the same run); only the one next to this program is judged.

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/options.h"
#include "bench/report.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using bench::format;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "output-bench: %s\n", why.c_str());
  std::exit(1);
}

struct Options {
  bool shortMode = false;
  fs::path work;
  std::string details;
  std::string cpus;
  std::vector<std::pair<std::string, std::string>> also;  // name, peer-vostrel of another build
};

struct Peer {
  std::string name;
  std::vector<std::string> command;
  bool keeps = true;  // holds the whole output; only these count as the yardstick
  bool ours = false;
};

struct Size {
  std::size_t bytes;
  const char* label;
  int rounds;
  int runs;  // per invocation of a peer
};

struct Producer {
  const char* label;
  bool fromFile;
  bool strayFirst;  // one byte that is not UTF-8 first, which Vostrel decodes to U+FFFD
};

struct Outcome {
  std::vector<double> timesUs;
  std::vector<double> peaksKiB;
};

Options parse(int argc, char** argv) {
  const bench::Options given =
      bench::parseOptions(argc, argv, "", {"work", "cpus", "also"}, {"work"});
  Options options;
  options.shortMode = given.shortMode;
  options.work = given.value("work");
  options.details = given.details;
  options.cpus = given.value("cpus");
  for (const std::string& both : given.all("also")) {
    const auto equals = both.find('=');
    if (equals == std::string::npos) fail("--also takes NAME=PROGRAM");
    options.also.emplace_back(both.substr(0, equals), both.substr(equals + 1));
  }
  return options;
}

// "12-15" or "2,5,7-8" as taskset takes it.
std::vector<int> parseCpuList(const std::string& text) {
  std::vector<int> cpus;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) {
    const auto dash = part.find('-');
    const int first = std::atoi(part.substr(0, dash).c_str());
    const int last = dash == std::string::npos ? first : std::atoi(part.substr(dash + 1).c_str());
    for (int cpu = first; cpu <= last; ++cpu) cpus.push_back(cpu);
  }
  return cpus;
}

std::string cpuListText(const std::vector<int>& cpus) {
  std::string text;
  for (std::size_t i = 0; i < cpus.size();) {
    std::size_t j = i;
    while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1) ++j;
    if (!text.empty()) text += ',';
    text += j == i ? std::to_string(cpus[i]) : format("%d-%d", cpus[i], cpus[j]);
    i = j + 1;
  }
  return text;
}

// Busy time and total time of each core, from /proc/stat.
std::map<int, std::pair<double, double>> coreTimes() {
  std::map<int, std::pair<double, double>> times;
  std::ifstream in("/proc/stat");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || !std::isdigit(line[3])) continue;
    std::istringstream fields(line.substr(3));
    int cpu = 0;
    double user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
    fields >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq;
    const double busy = user + nice + system + irq + softirq;
    times[cpu] = {busy, busy + idle + iowait};
  }
  return times;
}

// Pins this process, and so every peer and producer it starts, to the chosen cores: by
// default the four that were least busy over a short look (the machine may be shared).
std::string pin(const std::string& wanted, bool shortMode) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) fail("sched_getaffinity");
  std::vector<int> cpus;
  if (!wanted.empty()) {
    cpus = parseCpuList(wanted);
  } else {
    const auto before = coreTimes();
    usleep(shortMode ? 200'000 : 1'000'000);
    const auto after = coreTimes();
    std::vector<std::pair<double, int>> load;
    for (const auto& [cpu, now] : after) {
      const auto then = before.find(cpu);
      if (!CPU_ISSET(cpu, &allowed) || then == before.end()) continue;
      const double total = now.second - then->second.second;
      load.push_back({total > 0 ? (now.first - then->second.first) / total : 0, cpu});
    }
    std::sort(load.begin(), load.end());
    for (std::size_t i = 0; i < load.size() && i < 4; ++i) cpus.push_back(load[i].second);
    std::sort(cpus.begin(), cpus.end());
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) CPU_SET(cpu, &set);
  if (cpus.empty() || sched_setaffinity(0, sizeof set, &set) != 0) {
    fail("cannot pin to cores " + wanted);
  }
  return cpuListText(cpus);
}

fs::path ownFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

bool executable(const fs::path& path) { return access(path.c_str(), X_OK) == 0; }

std::string findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream in(path ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(in, folder, ':');) {
    const fs::path candidate = fs::path(folder) / name;
    if (executable(candidate)) return candidate;
  }
  return "";
}

std::vector<Peer> findPeers(const Options& options) {
  const fs::path here = ownFolder();
  std::vector<Peer> peers;
  auto add = [&](const std::string& name, const std::string& program,
                 std::vector<std::string> extra, bool keeps, bool ours) {
    const fs::path path = here / program;
    if (!executable(path)) return;
    std::vector<std::string> command{path.string()};
    command.insert(command.end(), extra.begin(), extra.end());
    peers.push_back({name, command, keeps, ours});
  };
  add("QProcess", "peer-qprocess", {"--form", "loop"}, true, false);
  add("QProcess wait", "peer-qprocess", {"--form", "blocking"}, true, false);
  add("g_spawn_sync", "peer-gspawn", {}, true, false);
  add("GSubprocess", "peer-gsubprocess", {}, true, false);
  const std::string python = findOnPath("python3");
  if (!python.empty() && fs::exists(here / "peer_python.py")) {
    peers.push_back({"Python", {python, (here / "peer_python.py").string()}, true, false});
  }
  add("sh >/dev/null", "peer-floor", {"--floor", "devnull"}, false, false);
  add("sh | cat", "peer-floor", {"--floor", "cat"}, false, false);
  for (const auto& [name, program] : options.also) {
    if (!executable(program)) fail("--also: " + program + " is not a program");
    peers.push_back({name, {program}, true, true});
  }
  add("Vostrel", "peer-vostrel", {}, true, true);
  return peers;
}

void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  if (!out) fail("cannot write " + path.string());
}

// Runs one peer invocation; its standard output is parsed for the samples.
Outcome invoke(const Peer& peer, const fs::path& script, const fs::path& warm, int runs,
               std::size_t bytes) {
  std::vector<std::string> args = peer.command;
  for (const std::string& extra : {std::string("--script"), script.string(), std::string("--warm"),
                                   warm.string(), std::string("--runs"), std::to_string(runs),
                                   std::string("--bytes"), std::to_string(bytes)}) {
    args.push_back(extra);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) fail("pipe");
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in);
  close(pipeFds[1]);
  if (error != 0) fail("cannot start " + args[0] + ": " + std::strerror(error));
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail(format("peer %s failed on %s", peer.name.c_str(), script.filename().c_str()));
  }
  Outcome outcome;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "times-us:") {
      for (double t; fields >> t;) outcome.timesUs.push_back(t);
    } else if (key == "peak-kib:") {
      double peak = 0;
      if (fields >> peak) outcome.peaksKiB.push_back(peak);
    }
  }
  if (outcome.timesUs.size() != static_cast<std::size_t>(runs)) {
    fail("peer " + peer.name + " printed no times");
  }
  return outcome;
}

// The yardstick: the fastest peer other than Vostrel that keeps the whole output.
std::size_t fastestKeeper(const std::vector<Peer>& peers, const std::vector<double>& medianUs) {
  std::size_t fastest = peers.size();
  for (std::size_t p = 0; p < peers.size(); ++p) {
    if (!peers[p].keeps || peers[p].ours) continue;
    if (fastest == peers.size() || medianUs[p] < medianUs[fastest]) fastest = p;
  }
  return fastest;
}

std::string sizeText(double kib) {
  if (kib < 1024) return format("%.0f KiB", kib);
  return format("%.1f MiB", kib / 1024);
}

std::string timeText(double us) {
  if (us < 10'000) return format("%.2f", us / 1e3);
  if (us < 100'000) return format("%.1f", us / 1e3);
  return format("%.0f", us / 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  fs::create_directories(options.work);
  bench::Details details(options.details.empty() ? (options.work / "details.txt").string()
                                                 : options.details);
  const std::string cores = pin(options.cpus, options.shortMode);
  const std::vector<Peer> peers = findPeers(options);
  if (peers.empty() || peers.back().name != "Vostrel") fail("peer-vostrel is not built");

  std::vector<Size> sizes;
  if (options.shortMode) {
    sizes = {{1u << 10, "1 KiB", 1, 2},
             {64u << 10, "64 KiB", 1, 2},
             {1u << 20, "1 MiB", 1, 2},
             {16u << 20, "16 MiB", 1, 1}};
  } else {
    // One run per invocation for the large outputs, so that a change in the machine's
    // load falls on every peer alike.
    sizes = {{1u << 10, "1 KiB", 40, 5},
             {64u << 10, "64 KiB", 40, 5},
             {1u << 20, "1 MiB", 10, 5},
             {64u << 20, "64 MiB", 21, 1},
             {256u << 20, "256 MiB", 7, 1}};
  }
  const std::vector<Producer> producers = {
      {"zero|tr", false, false}, {"cat FILE", true, false}, {"\\377+tr", false, true}};

  std::mt19937 shuffler(17);  // the same orders in every run
  const fs::path warm = options.work / "warm.sh";
  writeFile(warm, "printf 'aaaa'\n");

  struct Line {
    std::string size, producer;
    std::size_t bytes;
    std::vector<double> medianUs, peakKiB;
  };
  std::vector<Line> lines;
  for (const Size& size : sizes) {
    const fs::path data = options.work / "output.txt";
    writeFile(data, std::string(size.bytes, 'a'));
    for (const Producer& producer : producers) {
      const fs::path script = options.work / "produce.sh";
      writeFile(script, producer.fromFile ? format("cat '%s'\n", data.c_str())
                        : producer.strayFirst
                            ? format("printf '\\377'\nhead -c %zu /dev/zero | "
                                     "tr '\\0' a\n",
                                     size.bytes - 1)
                            : format("head -c %zu /dev/zero | tr '\\0' a\n", size.bytes));
      std::vector<Outcome> outcomes(peers.size());
      // A new order each round: turned by one place, each peer would always follow the same
      // one and inherit what it leaves (freed memory, a warm page cache, busy cores).
      std::vector<std::size_t> order(peers.size());
      for (std::size_t p = 0; p < order.size(); ++p) order[p] = p;
      for (int round = 0; round < size.rounds; ++round) {
        std::shuffle(order.begin(), order.end(), shuffler);
        for (const std::size_t p : order) {
          const Outcome one = invoke(peers[p], script, warm, size.runs, size.bytes);
          outcomes[p].timesUs.insert(outcomes[p].timesUs.end(), one.timesUs.begin(),
                                     one.timesUs.end());
          outcomes[p].peaksKiB.insert(outcomes[p].peaksKiB.end(), one.peaksKiB.begin(),
                                      one.peaksKiB.end());
        }
      }
      Line line{size.label, producer.label, size.bytes, {}, {}};
      for (std::size_t p = 0; p < peers.size(); ++p) {
        details.samples(
            format("output %s %s %s us", size.label, producer.label, peers[p].name.c_str()),
            outcomes[p].timesUs);
        details.samples(
            format("output %s %s %s peak KiB", size.label, producer.label, peers[p].name.c_str()),
            outcomes[p].peaksKiB);
        line.medianUs.push_back(bench::median(outcomes[p].timesUs));
        line.peakKiB.push_back(bench::median(outcomes[p].peaksKiB));
      }
      lines.push_back(line);
    }
    fs::remove(data);
  }

  // One verdict per size and producer, in the form of every other figure: what launchers
  // print (a version line, an error) within a tenth of the fastest peer, the large outputs
  // within half as much again...
  for (const Line& line : lines) {
    const std::size_t fastest = fastestKeeper(peers, line.medianUs);
    if (fastest == peers.size()) continue;
    const double ours = line.medianUs.back();
    const double best = line.medianUs[fastest];
    const double allowed = line.bytes <= (64u << 10) ? 1.10 : 1.50;
    bench::row(format("output %s %s: time", line.size.c_str(), line.producer.c_str()),
               format("%s ms", timeText(ours).c_str()), format("%s ms", timeText(best).c_str()),
               bench::ratio(ours, best), format("<= %.2fx fastest peer", allowed),
               ours <= allowed * best);
  }
  // ...and the peak at most twice the output, from 64 KiB on: below that the page (4 KiB)
  // that any output takes is more than twice it already.
  for (const Line& line : lines) {
    if (line.bytes < (64u << 10)) continue;
    const double outputKiB = double(line.bytes) / 1024;
    const double peak = line.peakKiB.back();
    bench::row(format("output %s %s: peak-idle", line.size.c_str(), line.producer.c_str()),
               sizeText(peak), sizeText(outputKiB), bench::ratio(peak, outputKiB),
               "<= 2.00x output", peak <= 2 * outputKiB);
  }

  // ...then the whole table: time, and under it peak memory, one column per peer.
  std::string header = format("%-8s %-9s", "output", "producer");
  for (const Peer& peer : peers) header += format(" %15s", peer.name.c_str());
  std::printf(
      "\nCall -> whole output held, median ms (* the fastest peer that keeps the output, "
      "Vostrel's ratio to it);\npeak memory above idle. Cores %s.\n%s\n",
      cores.c_str(), header.c_str());
  for (const Line& line : lines) {
    const std::size_t fastest = fastestKeeper(peers, line.medianUs);
    std::string time = format("%-8s %-9s", line.size.c_str(), line.producer.c_str());
    std::string memory = format("%-8s %-9s", "", "  peak");
    for (std::size_t p = 0; p < peers.size(); ++p) {
      std::string cell = timeText(line.medianUs[p]);
      if (p == fastest) cell = "*" + cell;
      if (peers[p].ours && fastest < peers.size()) {
        cell += format(" (%.2fx)", line.medianUs[p] / line.medianUs[fastest]);
      }
      time += format(" %15s", cell.c_str());
      memory += format(" %15s", sizeText(line.peakKiB[p]).c_str());
    }
    std::printf("%s\n%s\n", time.c_str(), memory.c_str());
  }
  std::fflush(stdout);
  return 0;
}
