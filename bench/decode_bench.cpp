// What decoding and trimming a large output costs (launcher::cleanOutput on the runner's
// buffer), valid ASCII against the same size with invalid bytes in it:
//  - one stray byte at the very start, so everything after it has to move;
//  - a stray byte in every 4 KiB, and in every 64, so there are pieces to decode all
//    through;
//  - nothing but stray bytes (for reading: the text triples).
//
//   decode-bench [--short] [--details FILE]
//
// The buffer is made and touched before the clock starts and reserved as the runner
// reserves a large output (1 GiB of address space), so the figure is the decoding alone.
// The kinds alternate; medians.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/options.h"
#include "bench/report.h"
#include "launcher/text.h"

namespace {

using bench::format;

struct Kind {
  const char* name;
  std::size_t strideOfStray;  // 0: none; 1: every byte
  bool atStart;
  bool judged;  // held against the 2x target
};

std::string input(const Kind& kind, std::size_t size) {
  std::string bytes;
  bytes.reserve(std::size_t{1} << 30);
  bytes.assign(size, 'a');
  if (kind.atStart) bytes[0] = '\xFF';
  if (kind.strideOfStray > 0) {
    for (std::size_t i = kind.strideOfStray - 1; i < size; i += kind.strideOfStray) {
      bytes[i] = '\xFF';
    }
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Options options = bench::parseOptions(argc, argv, "decode-details.txt");
  const bool shortMode = options.shortMode;
  bench::Details details(options.details);
  const std::size_t size = shortMode ? (16u << 20) : (256u << 20);
  const int trials = shortMode ? 2 : 7;
  const std::vector<Kind> kinds = {{"valid ASCII", 0, false, false},
                                   {"one stray byte first", 0, true, true},
                                   {"a stray byte in 4 KiB", 4096, false, true},
                                   {"a stray byte in 64", 64, false, true},
                                   {"only stray bytes", 1, false, false}};
  std::vector<std::vector<double>> ms(kinds.size());
  for (int trial = 0; trial < trials; ++trial) {
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      std::string bytes = input(kinds[k], size);
      const std::int64_t start = bench::nowNs();
      const std::string text = launcher::cleanOutput(std::move(bytes));
      const std::int64_t end = bench::nowNs();
      if (text.empty() ||
          (kinds[k].strideOfStray == 0 && !kinds[k].atStart && text.size() != size)) {
        std::fprintf(stderr, "decode-bench: %s came back wrong\n", kinds[k].name);
        return 1;
      }
      ms[k].push_back(double(end - start) / 1e6);
    }
  }
  const double mib = double(size) / (1u << 20);
  const double valid = bench::median(ms[0]);
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    details.samples(format("decode %.0f MiB %s ms", mib, kinds[k].name), ms[k]);
    if (k == 0) continue;
    const double value = bench::median(ms[k]);
    bench::row(format("decode %.0f MiB: %s", mib, kinds[k].name), format("%.1f ms", value),
               format("%.1f ms valid", valid), bench::ratio(value, valid),
               kinds[k].judged ? "<= 2.00x valid" : "(for reading)",
               !kinds[k].judged || value <= 2 * valid);
  }
  return 0;
}
