#include "main/command_line.h"

#include <limits>

namespace vostrel {

std::optional<std::int32_t> parseInt32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate in 64 bits and stop as soon as the magnitude leaves the 32-bit range,
  // so no length of digits can overflow.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > kLimit) return std::nullopt;
  }
  if (!negative && magnitude == kLimit) return std::nullopt;
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

std::optional<CommandLine> parseCommandLine(int argc, const char* const* argv) {
  if (argc != 4 || argv == nullptr) return std::nullopt;
  auto parent = parseInt32(argv[2]);
  if (!parent || *parent <= 1) return std::nullopt;
  return CommandLine{argv[1], *parent, argv[3]};
}

}  // namespace vostrel
