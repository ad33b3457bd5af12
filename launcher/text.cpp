#include "launcher/text.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace launcher {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// One decoded character and how many bytes it took; valid false means the bytes
// consumed form one maximal invalid subpart.
struct Step {
  char32_t c;
  std::size_t length;
  bool valid;
};

// Follows the well-formed byte table of Unicode (Table 3-7): the allowed range of the
// second byte depends on the first, which rules out overlongs and surrogates early.
Step decodeOne(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;
  char32_t c;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0, 1, false};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return {0, k, false};
    const auto b = static_cast<std::uint8_t>(s[i + k]);
    if (b < lo || b > hi) return {0, k, false};
    lo = 0x80, hi = 0xBF;
    c = (c << 6) | (b & 0x3F);
  }
  return {c, need + 1, true};
}

}  // namespace

std::string decodeUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Step step = decodeOne(bytes, i);
    if (step.valid) {
      out.append(bytes.substr(i, step.length));
    } else {
      out.append(kReplacement);
    }
    i += step.length;
  }
  return out;
}

bool isTrimmedSpace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;  // the remaining Zs block
  }
}

namespace {

// The part of text that stays once the trimmed characters are gone from both ends.
std::pair<std::size_t, std::size_t> keptRange(std::string_view text) {
  // Leading: decode forwards until the first character that stays.
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Step step = decodeOne(text, begin);
    if (!step.valid || !isTrimmedSpace(step.c)) break;
    begin += step.length;
  }
  // Trailing: step back to each character's lead byte and decode it.
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    const Step step = decodeOne(text, start);
    if (!step.valid || start + step.length != end || !isTrimmedSpace(step.c)) break;
    end = start;
  }
  return {begin, end};
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Eight ASCII bytes at a time: the common case of a large output.
    if (i + 8 <= bytes.size()) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Step step = decodeOne(bytes, i);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

std::string trimSpace(std::string_view text) {
  const auto [begin, end] = keptRange(text);
  return std::string(text.substr(begin, end - begin));
}

std::string cleanOutput(std::string&& bytes) {
  // Valid output (the usual case) is trimmed where it lies, without a second copy.
  if (!isValidUtf8(bytes)) bytes = decodeUtf8(bytes);
  const auto [begin, end] = keptRange(bytes);
  bytes.resize(end);
  bytes.erase(0, begin);
  return std::move(bytes);
}

std::string cleanOutput(std::string_view bytes) { return trimSpace(decodeUtf8(bytes)); }

}  // namespace launcher
