#pragma once

// A second, deliberately different reading of UTF-8 and of the trimmed characters, for
// the fuzz targets and the tests to hold the production code against. It decodes by the
// bit pattern of the lead byte and rejects overlongs, surrogates and values above
// U+10FFFF after the fact, where the production decoder narrows the second byte's range
// up front.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oracle {

inline std::uint8_t byteAt(std::string_view s, std::size_t i) {
  return static_cast<std::uint8_t>(s[i]);
}

// How long a sequence the lead byte announces by its high bits; 0 when it is no lead.
inline std::size_t announcedLength(std::uint8_t b) {
  if ((b & 0x80) == 0x00) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 0;
}

// The code point of exactly one complete, well-formed sequence; nullopt otherwise.
inline std::optional<char32_t> decodeExactly(std::string_view seq) {
  if (seq.empty()) return std::nullopt;
  const std::size_t n = announcedLength(byteAt(seq, 0));
  if (n == 0 || n != seq.size()) return std::nullopt;
  static constexpr std::uint8_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  char32_t c = byteAt(seq, 0) & kLeadMask[n];
  for (std::size_t k = 1; k < n; ++k) {
    if ((byteAt(seq, k) & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (byteAt(seq, k) & 0x3F);
  }
  if (c < kSmallest[n]) return std::nullopt;            // overlong
  if (c >= 0xD800 && c <= 0xDFFF) return std::nullopt;  // surrogate
  if (c > 0x10FFFF) return std::nullopt;
  return c;
}

// Whether some well-formed sequence begins with these bytes. The boundaries of every
// second-byte restriction are among the four probes, so trying them is enough.
inline bool startsSomeSequence(std::string_view prefix) {
  const std::size_t n = announcedLength(byteAt(prefix, 0));
  if (n == 0 || prefix.size() > n) return false;
  if (prefix.size() == n) return decodeExactly(prefix).has_value();
  if (prefix.size() > 1 && (byteAt(prefix, prefix.size() - 1) & 0xC0) != 0x80) return false;
  char longer[4];
  prefix.copy(longer, prefix.size());
  for (char probe : {'\x80', '\x90', '\xA0', '\xBF'}) {
    longer[prefix.size()] = probe;
    if (startsSomeSequence(std::string_view(longer, prefix.size() + 1))) return true;
  }
  return false;
}

inline void encode(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Code points of the text with U+FFFD for each maximal invalid subpart: the longest
// run of bytes that still begins some well-formed sequence, or else a single byte.
inline std::vector<char32_t> decode(std::string_view bytes) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t k = 1;
    while (i + k < bytes.size() && startsSomeSequence(bytes.substr(i, k + 1))) ++k;
    if (auto c = decodeExactly(bytes.substr(i, k))) {
      out.push_back(*c);
    } else {
      out.push_back(0xFFFD);
    }
    i += k;
  }
  return out;
}

inline bool valid(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t n = announcedLength(byteAt(bytes, i));
    if (n == 0 || i + n > bytes.size() || !decodeExactly(bytes.substr(i, n))) return false;
    i += n;
  }
  return true;
}

inline std::string encode(const std::vector<char32_t>& text) {
  std::string out;
  for (char32_t c : text) encode(c, out);
  return out;
}

// Unicode's Space_Separator (Zs) characters, then the line and control breaks.
inline bool trimmed(char32_t c) {
  static constexpr char32_t kZs[] = {0x0020, 0x00A0, 0x1680, 0x2000, 0x2001, 0x2002,
                                     0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                     0x2009, 0x200A, 0x202F, 0x205F, 0x3000};
  static constexpr char32_t kBreaks[] = {0x0009, 0x000A, 0x000B, 0x000C,
                                         0x000D, 0x0085, 0x2028, 0x2029};
  for (char32_t z : kZs) {
    if (c == z) return true;
  }
  for (char32_t b : kBreaks) {
    if (c == b) return true;
  }
  return false;
}

inline std::vector<char32_t> trim(std::vector<char32_t> text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && trimmed(text[begin])) ++begin;
  while (end > begin && trimmed(text[end - 1])) --end;
  return {text.begin() + static_cast<std::ptrdiff_t>(begin),
          text.begin() + static_cast<std::ptrdiff_t>(end)};
}

}  // namespace oracle
