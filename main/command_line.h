#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vostrel {

// Exit status for every rejected command line.
inline constexpr int kBadCommandLine = 2;

struct CommandLine {
  std::string launcher;
  std::int32_t parent = 0;
  std::string runtime;
};

// A 32-bit signed decimal: an optional single '+' or '-', then one or more ASCII
// digits and nothing else. Out of range is not a number.
std::optional<std::int32_t> parseInt32(std::string_view text);

// The program name and exactly three arguments: launcher path (any string), parent
// process id (greater than 1) and runtime label (any string, also empty).
std::optional<CommandLine> parseCommandLine(int argc, const char* const* argv);

}  // namespace vostrel
