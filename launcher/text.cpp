#include "launcher/text.h"

#include <algorithm>
#include <new>
#include <utility>

#include "text/utf8.h"

namespace vostrel::launcher {

namespace {

using text::Character;
using text::characterAt;
using text::kNotUtf8;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Where the valid UTF-8 that starts at i ends: the first byte of an invalid subpart, or
// the end.
std::size_t validEnd(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    // ASCII, the bulk of a large output, sixteen bytes at a time, which the compiler
    // makes one vector test: a test of each byte took more than half of decoding it.
    while (i + 16 <= s.size()) {
      unsigned char high = 0;
      for (std::size_t k = 0; k < 16; ++k) high |= static_cast<unsigned char>(s[i + k]);
      if (high & 0x80) break;
      i += 16;
    }
    if (i == s.size()) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const Character at = characterAt(s, i);
    if (at.c == kNotUtf8) break;
    i += at.length;
  }
  return i;
}

// How many bytes at the end of s begin a character that more bytes could complete: a
// lead byte and the continuations it allows so far, cut short only by the end.
std::size_t unfinishedTail(std::string_view s) {
  for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    const auto b = static_cast<unsigned char>(s[s.size() - back]);
    if ((b & 0xC0) == 0x80) continue;
    if (b < 0xC2 || b > 0xF4) return 0;  // begins no character
    const Character at = characterAt(s, s.size() - back);
    return at.c == kNotUtf8 && at.length == back ? back : 0;
  }
  return 0;
}

// Gives text exactly this capacity: reserve would make it twice the old one at least.
void growTo(std::string& text, std::size_t capacity) {
  std::string bigger;
  bigger.reserve(capacity);
  bigger.append(text);
  text.swap(bigger);
}

// Room for extra more bytes. Each growth copies the text into fresh pages, and the
// faults of fresh pages are most of what a large output costs: growing fourfold copies a
// third of the final size in all, where doubling copies all of it (64 MiB through `cat`:
// 89 ms against 121). The capacities are 4 KiB times a power of four, whatever the sizes
// of the reads; beyond the text they are address space only. Where the grown buffer does
// not fit (a limited address space), half as much more is tried, and so on down to a
// sixteenth more, which still keeps the copies few.
void makeRoom(std::string& text, std::size_t extra) {
  const std::size_t needed = text.size() + extra;
  const std::size_t capacity = text.capacity();
  if (needed <= capacity) return;
  const std::size_t least = std::max(needed, capacity + capacity / 16);
  std::size_t next = 4 << 10;
  while (next < needed) next *= 4;
  next = std::max(next, least);
  for (;;) {
    try {
      growTo(text, next);
      return;
    } catch (const std::bad_alloc&) {
      if (next == least) throw;
    }
    next = std::max(capacity + (next - capacity) / 2, least);
  }
}

// The part of text that stays once the trimmed characters are gone from both ends.
std::pair<std::size_t, std::size_t> keptRange(std::string_view text) {
  // Leading: decode forwards until the first character that stays.
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Character at = characterAt(text, begin);
    if (at.c == kNotUtf8 || !isTrimmedSpace(at.c)) break;
    begin += at.length;
  }
  // Trailing: step back to each character's lead byte and decode it.
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const Character at = characterAt(text, start);
    if (at.c == kNotUtf8 || start + at.length != end || !isTrimmedSpace(at.c)) break;
    end = start;
  }
  return {begin, end};
}

}  // namespace

std::size_t appendDecoded(std::string& text, std::string_view bytes, bool more) {
  const std::size_t held = more ? unfinishedTail(bytes) : 0;
  bytes.remove_suffix(held);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t end = validEnd(bytes, i);
    const bool invalid = end < bytes.size();
    makeRoom(text, end - i + (invalid ? kReplacement.size() : 0));
    text.append(bytes.substr(i, end - i));
    if (!invalid) break;
    text.append(kReplacement);
    i = end + characterAt(bytes, end).length;
  }
  return held;
}

std::string decodeUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  appendDecoded(out, bytes, false);
  return out;
}

bool isTrimmedSpace(char32_t c) {
  switch (c) {
    // clang-format off
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      // clang-format on
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;  // the remaining Zs block
  }
}

bool isValidUtf8(std::string_view bytes) { return validEnd(bytes, 0) == bytes.size(); }

std::string trimSpace(std::string_view text) {
  const auto [begin, end] = keptRange(text);
  return std::string(text.substr(begin, end - begin));
}

std::string trimSpace(std::string&& text) {
  const auto [begin, end] = keptRange(text);
  text.resize(end);
  text.erase(0, begin);
  return std::move(text);
}

std::string cleanOutput(std::string&& bytes) {
  // Valid output, the usual case, is only read.
  if (isValidUtf8(bytes)) return trimSpace(std::move(bytes));
  return trimSpace(decodeUtf8(bytes));
}

std::string cleanOutput(std::string_view bytes) { return trimSpace(decodeUtf8(bytes)); }

}  // namespace vostrel::launcher
