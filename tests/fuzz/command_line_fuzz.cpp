// The command-line check against a plain reading of its rule. The input is the
// argument vector with NUL bytes between the arguments, program name first; the whole
// input, NULs and all, is also tried as a parent id on its own.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/command_line.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "command line: %s (%zu bytes)\n", what, input.size());
  std::abort();
}

// An optional single sign, one or more ASCII digits and nothing else, within 32 bits.
// The range is judged on the digits as text, not by arithmetic.
std::optional<std::int64_t> expectedNumber(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  while (text.size() > 1 && text[0] == '0') text.remove_prefix(1);
  const std::string_view limit = negative ? "2147483648" : "2147483647";
  if (text.size() > limit.size()) return std::nullopt;
  if (text.size() == limit.size() && text > limit) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return negative ? -value : value;
}

void checkNumber(std::string_view text) {
  const auto got = vostrel::parseInt32(text);
  const auto want = expectedNumber(text);
  if (got.has_value() != want.has_value()) fail("parseInt32 verdict differs", text);
  if (got && *got != *want) fail("parseInt32 value differs", text);
  // Whatever it accepts prints back to the same number.
  if (got && vostrel::parseInt32(std::to_string(*got)) != got) fail("no round trip", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  checkNumber(input);

  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nul = input.find('\0', start);
    pieces.push_back(input.substr(start, nul - start));
    if (nul == std::string::npos) break;
    start = nul + 1;
  }
  std::vector<const char*> argv;
  for (const auto& piece : pieces) argv.push_back(piece.c_str());
  argv.push_back(nullptr);  // as the kernel hands it over
  for (const auto& piece : pieces) checkNumber(piece);

  const auto parsed = vostrel::parseCommandLine(static_cast<int>(pieces.size()), argv.data());
  std::optional<std::int64_t> parent;
  if (pieces.size() == 4) parent = expectedNumber(pieces[2]);
  const bool accept = parent && *parent > 1;
  if (parsed.has_value() != accept) fail("parseCommandLine verdict differs", input);
  if (parsed) {
    if (parsed->parent != *parent) fail("parent differs", input);
    if (parsed->launcher != pieces[1]) fail("launcher not kept verbatim", input);
    if (parsed->runtime != pieces[3]) fail("runtime not kept verbatim", input);
  }
  return 0;
}
