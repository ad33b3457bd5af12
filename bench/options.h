#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

// The command line of every benchmark program:
//   PROGRAM [--short] [--details FILE] [--NAME VALUE]...
// Each program names the values it takes and which of them it needs; a value given more
// than once is kept each time, in order.
namespace bench {

struct Options {
  bool shortMode = false;
  std::string details;  // where the raw samples go
  std::map<std::string, std::vector<std::string>> values;

  // The last value given for --name; empty if none was.
  std::string value(const std::string& name) const {
    const auto found = values.find(name);
    return found == values.end() || found->second.empty() ? std::string() : found->second.back();
  }
  // Every value given for --name.
  std::vector<std::string> all(const std::string& name) const {
    const auto found = values.find(name);
    return found == values.end() ? std::vector<std::string>{} : found->second;
  }
};

[[noreturn]] inline void usage(const char* program, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", program, why.c_str());
  std::exit(2);
}

// takes: the names of the values (without "--") the program takes; required: those of
// them it cannot run without.
inline Options parseOptions(int argc, char** argv, const std::string& defaultDetails,
                            const std::vector<std::string>& takes = {},
                            const std::vector<std::string>& required = {}) {
  Options options;
  options.details = defaultDetails;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::string name = arg.rfind("--", 0) == 0 ? arg.substr(2) : std::string();
    if (arg == "--short") {
      options.shortMode = true;
      continue;
    }
    bool known = name == "details";
    for (const auto& each : takes) known = known || each == name;
    if (!known) usage(argv[0], "unknown argument " + arg);
    if (i + 1 >= argc) usage(argv[0], "missing value after " + arg);
    if (name == "details") {
      options.details = argv[++i];
    } else {
      options.values[name].push_back(argv[++i]);
    }
  }
  for (const auto& name : required) {
    if (options.value(name).empty()) usage(argv[0], "--" + name + " is required");
  }
  return options;
}

}  // namespace bench
