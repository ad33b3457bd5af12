#pragma once

// What every peer program of output-bench shares: its command line, the timed loop and
// the lines it prints for the driver. A peer is one way of running a script and taking
// its whole output into memory; each program wraps one such way.
//
//   peer-NAME --script PATH --warm PATH --runs N --bytes N
//
// It runs the --warm script once, untimed (every library's first-call costs), notes its
// resident memory, lets the peak start again from there, then runs --script N times.
// Each run is timed from the call to the moment the peer holds the whole output; the
// first run's peak is read while the output is still held. It prints
//   times-us: T1 T2 ...
//   peak-kib: P          (VmHWM of the first run minus VmRSS before it)
// and exits 0, or names what went wrong on standard error and exits 1.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/report.h"

namespace bench {

// Called by a peer once the whole output is in memory, while it still holds it.
// Floors, which keep nothing, pass nullptr. A peer whose output comes as a C string
// without its length passes kNulTerminated, so the length is taken after the clock.
using Held = std::function<void(const char* data, std::size_t size)>;
inline constexpr std::size_t kNulTerminated = ~std::size_t{0};
// Runs "/bin/sh SCRIPT --check-update" once and calls held; false when it failed.
using Capture = std::function<bool(const std::string& script, const Held& held)>;

inline constexpr const char* kPeerShell = "/bin/sh";
inline constexpr const char* kPeerFlag = "--check-update";

// The kB figure of one line of /proc/self/status ("VmRSS", "VmHWM"). Read into a buffer
// on the stack, so that reading it adds nothing to the memory it reports.
inline long selfStatusKiB(const char* key) {
  char text[4096];
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  const std::size_t length = std::strlen(key);
  for (const char* line = text; line != nullptr && *line != '\0';) {
    if (std::strncmp(line, key, length) == 0 && line[length] == ':') {
      return std::strtol(line + length + 1, nullptr, 10);
    }
    line = std::strchr(line, '\n');
    if (line != nullptr) ++line;
  }
  return -1;
}

// Lets VmHWM start again from what is resident now.
inline void resetPeakMemory() {
  const int fd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  if (write(fd, "5", 1) < 0) {
  }
  close(fd);
}

struct PeerOptions {
  std::string script;
  std::string warm;
  int runs = 1;
  std::size_t bytes = 0;
};

inline PeerOptions parsePeerOptions(int argc, char** argv) {
  PeerOptions options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--script") {
      options.script = value;
    } else if (key == "--warm") {
      options.warm = value;
    } else if (key == "--runs") {
      options.runs = std::atoi(value);
    } else if (key == "--bytes") {
      options.bytes = std::strtoull(value, nullptr, 10);
    }
  }
  if (options.script.empty() || options.warm.empty() || options.runs < 1) {
    std::fprintf(stderr, "%s: --script, --warm and --runs are required\n", argv[0]);
    std::exit(2);
  }
  return options;
}

// N bytes of 'a'; or, from a script that writes one stray byte first, that byte (kept raw)
// or U+FFFD (decoded) and then N - 1 bytes of 'a'.
inline bool expectedOutput(const char* data, std::size_t size, std::size_t bytes) {
  if (size == 0 || data[size - 1] != 'a') return size == bytes && bytes == 0;
  if (size == bytes && (data[0] == 'a' || data[0] == '\xFF')) return true;
  return size == bytes + 2 && std::memcmp(data, "\xEF\xBF\xBD", 3) == 0;
}

// The timed loop; each peer's main calls it with its own way of running the script.
inline int peerMain(int argc, char** argv, const Capture& capture) {
  const PeerOptions options = parsePeerOptions(argc, argv);
  if (!capture(options.warm, [](const char*, std::size_t) {})) {
    std::fprintf(stderr, "%s: the warm-up run failed\n", argv[0]);
    return 1;
  }
  const long idleKiB = selfStatusKiB("VmRSS");
  resetPeakMemory();
  std::vector<double> times;
  long peakKiB = -1;
  std::string wrong;
  for (int run = 0; run < options.runs; ++run) {
    std::int64_t held = 0;
    const std::int64_t start = nowNs();
    const bool ok = capture(options.script, [&](const char* data, std::size_t size) {
      held = nowNs();
      if (run == 0) peakKiB = selfStatusKiB("VmHWM");
      if (data == nullptr) return;
      if (size == kNulTerminated) size = std::strlen(data);
      if (!expectedOutput(data, size, options.bytes)) {
        wrong = format("the output came back wrong: %zu bytes, %zu expected", size, options.bytes);
      }
    });
    if (!ok || held == 0 || !wrong.empty()) {
      std::fprintf(stderr, "%s: %s\n", argv[0], wrong.empty() ? "the run failed" : wrong.c_str());
      return 1;
    }
    times.push_back(double(held - start) / 1e3);
  }
  std::printf("times-us:");
  for (double t : times) std::printf(" %.1f", t);
  std::printf("\npeak-kib: %ld\n", peakKiB - idleKiB);
  return 0;
}

}  // namespace bench
