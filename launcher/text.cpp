#include "launcher/text.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace vostrel::launcher {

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
// Inlined, like validEnd: a call per character or subpart would cost more than the work.
[[gnu::always_inline]] inline Step decodeOne(std::string_view s, std::size_t i) {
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

// Which of the eight bytes loaded into a word is the first with its high bit set.
constexpr int firstHighByte(std::uint64_t highBits) {
  if constexpr (std::endian::native == std::endian::little) {
    return std::countr_zero(highBits) / 8;
  } else {
    return std::countl_zero(highBits) / 8;
  }
}

// Where the valid UTF-8 that starts at i ends: the first byte of an invalid subpart, or
// the end. ASCII, the bulk of a large output, goes sixteen bytes at a time, and a block
// with a high bit set is skipped up to its first such byte.
[[gnu::always_inline]] inline std::size_t validEnd(std::string_view s, std::size_t i) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  const std::size_t n = s.size();
  while (i < n) {
    if (i + 16 <= n) {
      std::uint64_t words[2];
      std::memcpy(words, s.data() + i, sizeof words);
      const std::uint64_t low = words[0] & kHighBits;
      const std::uint64_t high = words[1] & kHighBits;
      if ((low | high) == 0) {
        i += 16;
        continue;
      }
      i += low != 0 ? firstHighByte(low) : 8 + firstHighByte(high);
    } else if (static_cast<std::uint8_t>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const Step step = decodeOne(s, i);
    if (!step.valid) return i;
    i += step.length;
  }
  return n;
}

// A row of invalid subparts: where it ends, how many there are and how many bytes their
// replacements add (each is three bytes, a subpart one to three).
struct Subparts {
  std::size_t end, count, growth;
};

// Takes the invalid subparts that follow one another from i, the first byte of one, up
// to the first valid character, the end, or the first subpart that starts at `limit`.
[[gnu::always_inline]] inline Subparts invalidRun(std::string_view s, std::size_t i,
                                                  std::size_t limit) {
  Subparts run{i, 0, 0};
  while (run.end < s.size() && run.end < limit) {
    const auto b = static_cast<std::uint8_t>(s[run.end]);
    if (b < 0x80) break;
    std::size_t length = 1;  // a continuation byte, or one that starts no character
    if (b >= 0xC2 && b <= 0xF4) {
      const Step step = decodeOne(s, run.end);
      if (step.valid) break;
      length = step.length;
    }
    ++run.count;
    run.growth += kReplacement.size() - length;
    run.end += length;
  }
  return run;
}

// Hands the decoded text over piece by piece: each valid run whole to text(data, length),
// and the number of U+FFFD for each row of invalid subparts to replacements(count).
template <typename Text, typename Replacements>
void decodeRuns(std::string_view bytes, Text&& text, Replacements&& replacements) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t end = validEnd(bytes, i);
    if (end > i) text(bytes.data() + i, end - i);
    if (end == bytes.size()) return;
    const Subparts run = invalidRun(bytes, end, bytes.size());
    replacements(run.count);
    i = run.end;
  }
}

// A stretch of the input that holds invalid subparts, and how much the text before it
// has grown by then.
struct Piece {
  std::size_t begin, end, grownBefore;
};
// A piece is decoded from a copy of at most this size (and one subpart more)...
constexpr std::size_t kPieceBytes = 16 << 10;
// ...and ends before valid text this long, which is cheaper to move than to decode again.
// It also bounds the list of pieces to a small share of the text.
constexpr std::size_t kStretchBytes = 2 << 10;

// Decodes bytes[first, stop) where it lies; `first` is the first byte of an invalid
// subpart, and what follows `stop` (an unfinished character) is kept as it is after the
// decoded part. The text only grows, so it is rewritten from the back: each clean stretch
// moves once, by what the text before it has grown, and each piece with subparts is
// decoded from a small copy. Valid output around a few stray bytes thus costs one move of
// what follows them, and no second buffer unless grow must make room. Returns where the
// decoded part ends.
std::size_t decodeInPlace(std::string& bytes, std::size_t first, std::size_t stop, Grow grow) {
  const std::string_view input = std::string_view(bytes).substr(0, stop);
  const std::size_t n = input.size();
  std::vector<Piece> pieces;
  std::size_t grown = 0;
  std::size_t i = first;
  while (i < n) {
    Piece piece{i, i, grown};
    const std::size_t limit = i + kPieceBytes;
    std::size_t next;  // the first byte of the next subpart, or n
    for (;;) {
      const Subparts run = invalidRun(input, i, limit);
      grown += run.growth;
      i = run.end;
      next = validEnd(input, i);
      if (next == n || next >= limit || next - i > kStretchBytes) break;
      i = next;
    }
    piece.end = i;
    pieces.push_back(piece);
    i = next;
  }

  const std::size_t total = bytes.size();
  if (total + grown > bytes.capacity()) grow(bytes, total + grown);
  bytes.resize(total + grown);  // within the capacity: no throw
  char* const data = bytes.data();
  char copy[kPieceBytes + 4];
  std::size_t stretchEnd = total;
  for (std::size_t k = pieces.size(); k-- > 0;) {
    const Piece& piece = pieces[k];
    const std::size_t grownAfter = k + 1 < pieces.size() ? pieces[k + 1].grownBefore : grown;
    if (grownAfter > 0) {
      std::memmove(data + piece.end + grownAfter, data + piece.end, stretchEnd - piece.end);
    }
    const std::size_t length = piece.end - piece.begin;
    std::memcpy(copy, data + piece.begin, length);
    char* out = data + piece.begin + piece.grownBefore;
    decodeRuns(
        std::string_view(copy, length),
        [&](const char* run, std::size_t size) {
          std::memcpy(out, run, size);
          out += size;
        },
        [&](std::size_t count) {
          for (; count > 0; --count, out += kReplacement.size()) {
            std::memcpy(out, kReplacement.data(), kReplacement.size());
          }
        });
    stretchEnd = piece.begin;
  }
  return stop + grown;
}

// How many bytes at the end of s, after `from`, begin a character that more bytes could
// still complete: a lead byte and the continuations it allows so far, at most three.
std::size_t unfinishedTail(std::string_view s, std::size_t from) {
  const std::size_t n = s.size();
  for (std::size_t back = 1; back <= 3 && back <= n - from; ++back) {
    const auto b = static_cast<std::uint8_t>(s[n - back]);
    if ((b & 0xC0) == 0x80) continue;
    if (b < 0xC2 || b > 0xF4) return 0;  // starts no character
    // decodeOne stops after `back` bytes exactly when it ran out of them.
    const Step step = decodeOne(s, n - back);
    return !step.valid && step.length == back ? back : 0;
  }
  return 0;
}

}  // namespace

std::string decodeUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  decodeRuns(
      bytes, [&](const char* run, std::size_t size) { out.append(run, size); },
      [&](std::size_t count) {
        for (; count > 0; --count) out.append(kReplacement);
      });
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

// Trims decoded text where it lies.
std::string trimInPlace(std::string&& text) {
  const auto [begin, end] = keptRange(text);
  text.resize(end);
  text.erase(0, begin);
  return std::move(text);
}

}  // namespace

bool isValidUtf8(std::string_view bytes) { return validEnd(bytes, 0) == bytes.size(); }

std::string trimSpace(std::string_view text) {
  const auto [begin, end] = keptRange(text);
  return std::string(text.substr(begin, end - begin));
}

std::string cleanOutput(std::string&& bytes) {
  // Decoded and trimmed where it lies: valid output (the usual case) is only read.
  const std::size_t first = validEnd(bytes, 0);
  if (first != bytes.size()) {
    decodeInPlace(bytes, first, bytes.size(),
                  [](std::string& text, std::size_t capacity) { text.reserve(capacity); });
  }
  return trimInPlace(std::move(bytes));
}

std::size_t decodeArrived(std::string& text, std::size_t decoded, Grow grow) {
  const std::size_t first = validEnd(text, decoded);
  if (first == text.size()) return first;
  const std::size_t stop = text.size() - unfinishedTail(text, first);
  if (stop == first) return first;
  return decodeInPlace(text, first, stop, grow);
}

std::string finishOutput(std::string&& text, std::size_t decoded, Grow grow) {
  const std::size_t first = validEnd(text, decoded);
  if (first != text.size()) decodeInPlace(text, first, text.size(), grow);
  return trimInPlace(std::move(text));
}

std::string cleanOutput(std::string_view bytes) { return trimSpace(decodeUtf8(bytes)); }

}  // namespace vostrel::launcher
