#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// The command line of the benchmark programs that need nothing else:
//   PROGRAM [--short] [--details FILE]
namespace bench {

struct BasicOptions {
  bool shortMode = false;
  std::string details;  // where the raw samples go
};

inline BasicOptions parseBasicOptions(int argc, char** argv, const std::string& defaultDetails) {
  BasicOptions options{false, defaultDetails};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--short") {
      options.shortMode = true;
    } else if (arg == "--details" && i + 1 < argc) {
      options.details = argv[++i];
    } else {
      std::fprintf(stderr, "%s: unknown argument %s\n", argv[0], arg.c_str());
      std::exit(2);
    }
  }
  return options;
}

}  // namespace bench
