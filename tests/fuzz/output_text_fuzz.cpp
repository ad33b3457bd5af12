// The launcher's output on its way to the menu and the alerts: decoded with U+FFFD for
// what is not UTF-8, then trimmed at both ends. Every input is held against the second
// reading in tests/support/utf8_oracle.h.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/text.h"
#include "tests/support/utf8_oracle.h"
#include "text/utf8.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "output text: %s\n", what);
  std::abort();
}

void require(bool condition, const char* what) {
  if (!condition) fail(what);
}

// The characters of bytes as the shown text reads them, one at a time.
std::vector<char32_t> characters(std::string_view bytes) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < bytes.size();) {
    const vostrel::text::Character at = vostrel::text::characterAt(bytes, i);
    require(at.length >= 1 && at.length <= bytes.size() - i, "a character beyond the bytes");
    out.push_back(at.c == vostrel::text::kNotUtf8 ? U'\uFFFD' : at.c);
    i += at.length;
  }
  return out;
}

// The bytes as they would arrive through the pipe, in blocks of the given size, each
// read landing after what the last one held back.
std::string arriving(std::string_view bytes, std::size_t block) {
  std::string text, held;
  for (std::size_t at = 0; at < bytes.size(); at += block) {
    const std::string arrived = held + std::string(bytes.substr(at, block));
    const std::size_t kept = vostrel::launcher::appendDecoded(text, arrived, true);
    require(kept <= 3 && kept <= arrived.size(), "held back more than an unfinished character");
    require(oracle::valid(text), "the decoded part is not valid UTF-8");
    held = arrived.substr(arrived.size() - kept);
  }
  vostrel::launcher::appendDecoded(text, held, false);
  return vostrel::launcher::trimSpace(std::move(text));
}

}  // namespace

// The set of trimmed characters is small enough to compare in full, once.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (char32_t c = 0; c <= 0x110000; ++c) {
    if (vostrel::launcher::isTrimmedSpace(c) != oracle::trimmed(c)) {
      std::fprintf(stderr, "output text: isTrimmedSpace(U+%04X) is wrong\n",
                   static_cast<unsigned>(c));
      std::abort();
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  require(characters(bytes) == oracle::decode(bytes),
          "characterAt differs from one U+FFFD per maximal invalid subpart");
  const std::string decoded = vostrel::launcher::decodeUtf8(bytes);
  const bool inputValid = oracle::valid(bytes);
  require(oracle::valid(decoded), "decoding gave invalid UTF-8");
  require(decoded == oracle::encode(oracle::decode(bytes)),
          "decoding differs from one U+FFFD per maximal invalid subpart");
  require(vostrel::launcher::isValidUtf8(bytes) == inputValid, "isValidUtf8 misjudges the input");
  require(vostrel::launcher::isValidUtf8(decoded), "isValidUtf8 rejects decoded text");
  if (inputValid) require(decoded == bytes, "valid input did not decode to itself");

  const std::string trimmed = vostrel::launcher::trimSpace(decoded);
  require(trimmed == oracle::encode(oracle::trim(oracle::decode(decoded))),
          "trimming removed something other than the listed characters at the ends");
  require(vostrel::launcher::trimSpace(trimmed) == trimmed, "trimming is not idempotent");
  require(decoded.find(trimmed) != std::string::npos, "trimmed text is not part of the input");

  require(vostrel::launcher::cleanOutput(bytes) == trimmed, "cleanOutput(view) differs");
  require(vostrel::launcher::cleanOutput(std::string(bytes)) == trimmed,
          "cleanOutput(in place) differs");
  // Blocks whose bounds fall everywhere, and the whole at once.
  for (std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                            std::size_t{64}, bytes.size() + 1}) {
    require(arriving(bytes, block) == trimmed, "decoding as it arrives differs");
  }

  // Not a documented use, but raw bytes must never make it read out of bounds.
  const std::string rawTrim = vostrel::launcher::trimSpace(bytes);
  require(bytes.find(rawTrim) != std::string_view::npos, "trimming raw bytes invented text");
  return 0;
}
