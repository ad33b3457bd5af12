// What decoding and trimming a large output costs, valid ASCII against the same size with
// invalid bytes in it:
//  - one stray byte at the very start;
//  - a stray byte in every 4 KiB, and in every 64 (for reading);
//  - nothing but stray bytes (for reading: the text triples).
//
//   decode-bench [--short] [--details FILE]
//
// Two ways: all at once (vostrel::launcher::cleanOutput on the whole buffer), and as the
// runner decodes while the output arrives: each 64 KiB block appended, decoded, to a
// string (vostrel::launcher::appendDecoded), then trimmed (vostrel::launcher::trimSpace).
// Either way the buffers are made and touched before the clock starts (the runner's string
// reserved as far as the text will reach), so the figure is the decoding alone, as it
// arrives with the copy of each block into the text. The kinds alternate; medians.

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
  std::string bytes(size, 'a');
  if (kind.atStart) bytes[0] = '\xFF';
  if (kind.strideOfStray > 0) {
    for (std::size_t i = kind.strideOfStray - 1; i < size; i += kind.strideOfStray) {
      bytes[i] = '\xFF';
    }
  }
  return bytes;
}

constexpr std::size_t kBlock = 64 << 10;

// The whole output through the runner's way of decoding, block by block.
std::string arriving(const std::string& bytes, std::string& target) {
  for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
    vostrel::launcher::appendDecoded(target, std::string_view(bytes).substr(at, kBlock), true);
  }
  return vostrel::launcher::trimSpace(std::move(target));
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Options options = bench::parseOptions(argc, argv, "decode-details.txt");
  const bool shortMode = options.shortMode;
  bench::Details details(options.details);
  const std::size_t size = shortMode ? (16u << 20) : (256u << 20);
  const int trials = shortMode ? 2 : 7;
  // A stray byte in every 64 is for reading only: the decoder takes each invalid subpart
  // on its own, which corruption that dense makes several times the valid case.
  const std::vector<Kind> kinds = {{"valid ASCII", 0, false, false},
                                   {"one stray byte first", 0, true, true},
                                   {"a stray byte in 4 KiB", 4096, false, true},
                                   {"a stray byte in 64", 64, false, false},
                                   {"only stray bytes", 1, false, false}};
  // [0]: all at once, [1]: as it arrives.
  std::vector<std::vector<double>> ms[2] = {std::vector<std::vector<double>>(kinds.size()),
                                            std::vector<std::vector<double>>(kinds.size())};
  for (int trial = 0; trial < trials; ++trial) {
    for (int way = 0; way < 2; ++way) {
      for (std::size_t k = 0; k < kinds.size(); ++k) {
        std::string bytes = input(kinds[k], size);
        std::string target;
        if (way == 1) {
          // Present already, as far as the text will reach (each stray byte becomes three).
          const std::size_t strays = kinds[k].strideOfStray > 0 ? size / kinds[k].strideOfStray
                                     : kinds[k].atStart         ? 1
                                                                : 0;
          target.assign(size + 2 * strays, 'a');
          target.clear();
        }
        const std::int64_t start = bench::nowNs();
        const std::string text =
            way == 0 ? vostrel::launcher::cleanOutput(std::move(bytes)) : arriving(bytes, target);
        const std::int64_t end = bench::nowNs();
        if (text.empty() ||
            (kinds[k].strideOfStray == 0 && !kinds[k].atStart && text.size() != size)) {
          std::fprintf(stderr, "decode-bench: %s came back wrong\n", kinds[k].name);
          return 1;
        }
        ms[way][k].push_back(double(end - start) / 1e6);
      }
    }
  }
  const double mib = double(size) / (1u << 20);
  for (int way = 0; way < 2; ++way) {
    const char* how = way == 0 ? "at once" : "as it arrives";
    const double valid = bench::median(ms[way][0]);
    details.samples(format("decode %.0f MiB %s %s ms", mib, how, kinds[0].name), ms[way][0]);
    for (std::size_t k = 1; k < kinds.size(); ++k) {
      details.samples(format("decode %.0f MiB %s %s ms", mib, how, kinds[k].name), ms[way][k]);
      const double value = bench::median(ms[way][k]);
      // Only the runner's way is judged. At once, valid text is only read, and a stray byte
      // first makes all of it be decoded into a new string: a read and a write, 2x already.
      const bool judged = kinds[k].judged && way == 1;
      bench::row(format("decode %.0f MiB %s: %s", mib, how, kinds[k].name),
                 format("%.1f ms", value), format("%.1f ms valid", valid),
                 bench::ratio(value, valid), judged ? "<= 2.00x valid" : "(for reading)",
                 !judged || value <= 2 * valid);
    }
  }
  return 0;
}
