#include "launcher/text.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Eight bytes as a word, the first in the lowest bits whatever the machine's order, so
// that bit 8k + 7 is the high bit of byte k.
[[gnu::always_inline]] inline std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Which of the bytes of a word is the first with its high bit set.
constexpr int firstHighByte(std::uint64_t highBits) { return std::countr_zero(highBits) / 8; }

// Where the valid UTF-8 that starts at i ends: the first byte of an invalid subpart, or
// the end. ASCII, the bulk of a large output, goes sixteen bytes at a time, and a block
// with a high bit set is skipped up to its first such byte.
[[gnu::always_inline]] inline std::size_t validEnd(std::string_view s, std::size_t i) {
  const std::size_t n = s.size();
  while (i < n) {
    if (i + 16 <= n) {
      const std::uint64_t low = load8(s.data() + i) & kHighBits;
      const std::uint64_t high = load8(s.data() + i + 8) & kHighBits;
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
// to the first valid character or the end.
[[gnu::always_inline]] inline Subparts invalidRun(std::string_view s, std::size_t i) {
  Subparts run{i, 0, 0};
  while (run.end < s.size()) {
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

// Sixteen replacements in a row: a block of lone invalid bytes becomes a few wide stores.
constexpr char kReplacements[49] =
    "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
    "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
    "\xEF\xBF\xBD\xEF\xBF\xBD";

// Hands the decoded text over piece by piece: each valid run whole to text(data, length),
// and the number of U+FFFD for each row of invalid subparts to replacements(count).
template <typename Text, typename Replacements>
void decodeRuns(std::string_view bytes, Text&& text, Replacements&& replacements) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t end = validEnd(bytes, i);
    if (end > i) text(bytes.data() + i, end - i);
    if (end == bytes.size()) return;
    const Subparts run = invalidRun(bytes, end);
    replacements(run.count);
    i = run.end;
  }
}

// Corrupt output is decoded 64 bytes at a time. A byte with the high bit set is an invalid
// subpart of one byte alone ("lone") where a character may begin, unless it is one of
// 0xC2 to 0xF4 followed by a continuation byte: only such a lead byte may begin anything
// longer. So in a block without one, starting on a character, every byte stands alone,
// ASCII or lone, and a block of them is counted and written without decoding.
constexpr std::size_t kBlock = 64;

#if defined(__SSE2__)
[[gnu::always_inline]] inline __m128i load16(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

[[gnu::always_inline]] inline std::uint64_t gather(__m128i a, __m128i b, __m128i c, __m128i d) {
  const auto mask = [](__m128i v) {
    return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(v))};
  };
  return mask(a) | mask(b) << 16 | mask(c) << 32 | mask(d) << 48;
}

// Bit k for byte k of the 64 at p: whether its high bit is set.
[[gnu::always_inline]] inline std::uint64_t highMarks(const char* p) {
  return gather(load16(p), load16(p + 16), load16(p + 32), load16(p + 48));
}

// Bit k for byte k of the 64 at p: whether it is a lead byte followed by a continuation
// byte. Reads p[64].
[[gnu::always_inline]] inline std::uint64_t joinedMarks(const char* p) {
  // As signed bytes, leads 0xC2 to 0xF4 are -62 to -12, continuations below -64, and
  // ASCII is not negative.
  const auto lead = [](const char* q) {
    const __m128i v = load16(q);
    return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-63)),
                         _mm_cmplt_epi8(v, _mm_set1_epi8(-11)));
  };
  const __m128i a = lead(p), b = lead(p + 16), c = lead(p + 32), d = lead(p + 48);
  // Lone bytes are rarely leads (0xFF is not): most blocks need not look further.
  if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) == 0) return 0;
  const auto continued = [](const char* q) {
    return _mm_cmplt_epi8(load16(q + 1), _mm_set1_epi8(-64));
  };
  return gather(_mm_and_si128(a, continued(p)), _mm_and_si128(b, continued(p + 16)),
                _mm_and_si128(c, continued(p + 32)), _mm_and_si128(d, continued(p + 48)));
}
#else
// The high bits of a word gathered into eight bits, byte k to bit k.
constexpr std::uint64_t gather(std::uint64_t highBits) {
  return ((highBits >> 7) * 0x0102040810204080ULL) >> 56;
}

[[gnu::always_inline]] inline std::uint64_t highMarks(const char* p) {
  std::uint64_t marks = 0;
  for (int k = 0; k < 8; ++k) marks |= gather(load8(p + 8 * k) & kHighBits) << (8 * k);
  return marks;
}

[[gnu::always_inline]] inline std::uint64_t joinedMarks(const char* p) {
  std::uint64_t marks = 0;
  for (int k = 0; k < 8; ++k) {
    const std::uint64_t w = load8(p + 8 * k);
    // The byte after each: this word's bytes moved down one, and the next word's first.
    const std::uint64_t next = w >> 8 | std::uint64_t{static_cast<std::uint8_t>(p[8 * k + 8])}
                                            << 56;
    // Per byte of t, the low seven bits, neither sum carries into the next byte.
    const std::uint64_t t = w & ~kHighBits;
    const std::uint64_t lead = w & (t + 0x3E3E3E3E3E3E3E3EULL) & ~(t + 0x0B0B0B0B0B0B0B0BULL);
    const std::uint64_t continued = next & ~(next << 1);  // 10xxxxxx: high bit, not the next
    marks |= gather(lead & continued & kHighBits) << (8 * k);
  }
  return marks;
}
#endif

// The popcount instruction is not on every machine, and its fallback is a call.
constexpr int countBits(std::uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<int>((x * 0x0101010101010101ULL) >> 56);
}

// The bits below bit k, for k from 0 to 63.
constexpr std::uint64_t bitsBelow(std::size_t k) { return (std::uint64_t{1} << k) - 1; }

// How far past its own text decodeTo may write.
constexpr std::size_t kOverwrite = kBlock;

// Writes the decoded text of in[0, n) to out and returns where it ends. in is read up to
// kBlock bytes past n, where it must hold no byte with the high bit set, and out is
// written up to kOverwrite bytes past the end of the text: each stretch of ASCII is
// copied in a block's width whatever its length. Alone: every byte of in is known to
// stand alone, so no block needs to look for lead bytes.
template <bool kAlone>
char* decodeTo(const char* in, std::size_t n, char* out) {
  const std::string_view s(in, n);
  std::size_t i = 0;
  while (i < n) {
    const char* const p = in + i;
    std::size_t count = std::min(kBlock, n - i);
    std::uint64_t lone = highMarks(p);
    if (lone == 0) {
      std::memcpy(out, p, kBlock);
      out += count;
      i += count;
      continue;
    }
    if constexpr (!kAlone) {
      if (const std::uint64_t joined = joinedMarks(p); joined != 0) {
        count = std::min(count, static_cast<std::size_t>(std::countr_zero(joined)));
        lone &= bitsBelow(count);
      }
    }
    if (lone == ~std::uint64_t{0}) {
      for (int k = 0; k < 4; ++k) std::memcpy(out + 48 * k, kReplacements, 48);
      out += 3 * kBlock;
      i += kBlock;
      continue;
    }
    if (kAlone || count > 0) {
      const char* from = p;
      while (lone != 0) {
        const int ascii = std::countr_zero(lone);
        std::memcpy(out, from, kBlock);
        out += ascii;
        std::memcpy(out, kReplacements, 4);
        out += 3;
        from += ascii + 1;
        lone = (lone >> ascii) >> 1;
      }
      std::memcpy(out, from, kBlock);
      out += p + count - from;
      i += count;
      continue;
    }
    // A lead byte at i: a valid character and the valid text after it, or a subpart.
    const Step step = decodeOne(s, i);
    if (step.valid) {
      const std::size_t valid = validEnd(s, i + step.length);
      std::memcpy(out, p, valid - i);
      out += valid - i;
      i = valid;
    } else {
      std::memcpy(out, kReplacements, 4);
      out += 3;
      i += step.length;
    }
  }
  return out;
}

// A stretch of the input that holds invalid subparts, and how much the text before it
// has grown by then.
struct Piece {
  std::size_t begin, end, grownBefore;
  bool alone;  // every byte stands alone, as ASCII or as a lone invalid byte
};
// A piece is decoded from a copy of at most this size...
constexpr std::size_t kPieceBytes = 16 << 10;
// ...and ends before valid text this long, which is cheaper to move than to decode again.
// It also bounds the list of pieces to a small share of the text.
constexpr std::size_t kStretchBytes = 2 << 10;

// Finds the pieces of input[first, n) and how much each grows: one pass, a block at a time
// where the bytes allow, that only reads. It reads the byte after input too, which a
// std::string always has: the terminator, or the first of an unfinished character that
// decodeArrived holds back. Returns the growth of them all.
std::size_t planPieces(std::string_view input, std::size_t first, std::vector<Piece>& pieces) {
  const std::size_t n = input.size();
  std::size_t grown = 0;
  bool open = false;
  Piece piece{};
  std::size_t dirtyEnd = 0;    // where the last invalid byte of the open piece ends
  std::size_t decodedEnd = 0;  // where the last bytes taken one character at a time end
  const auto close = [&] {
    piece.end = dirtyEnd;
    piece.alone = decodedEnd <= piece.begin;
    pieces.push_back(piece);
    open = false;
  };
  // [from, to) holds invalid bytes, whose replacements add growth.
  const auto invalid = [&](std::size_t from, std::size_t to, std::size_t growth) {
    if (open && to - piece.begin > kPieceBytes) close();
    if (!open) {
      piece = {from, 0, grown, false};
      open = true;
    }
    grown += growth;
    dirtyEnd = to;
  };
  // Valid text up to `to`.
  const auto valid = [&](std::size_t to) {
    if (open && to - dirtyEnd > kStretchBytes) close();
  };
  std::size_t i = first;
  while (i < n) {
    if (i + kBlock <= n) {
      const char* const p = input.data() + i;
      const std::uint64_t high = highMarks(p);
      if (high == 0) {
        do {
          i += kBlock;
        } while (i + kBlock <= n && highMarks(input.data() + i) == 0);
        valid(i);
        continue;
      }
      const std::uint64_t joined = joinedMarks(p);
      const std::size_t count = joined == 0 ? kBlock : std::countr_zero(joined);
      const std::uint64_t lone = joined == 0 ? high : high & bitsBelow(count);
      if (lone != 0) {
        invalid(i, i + count, 2 * static_cast<std::size_t>(countBits(lone)));
        i += count;
        // Corrupt blocks come in runs: the rest of the run, without the bookkeeping.
        while (joined == 0 && i + kBlock <= n && i + kBlock - piece.begin <= kPieceBytes) {
          const std::uint64_t more = highMarks(input.data() + i);
          if (more == 0 || joinedMarks(input.data() + i) != 0) break;
          grown += 2 * static_cast<std::size_t>(countBits(more));
          i += kBlock;
          dirtyEnd = i;
        }
        continue;
      }
      i += count;  // ASCII up to a lead byte
    }
    const std::size_t next = validEnd(input, i);
    if (next > i) {
      i = next;
      decodedEnd = i;
      valid(i);
      continue;
    }
    std::size_t length = 1;  // a continuation byte, or one that starts no character
    const auto b = static_cast<std::uint8_t>(input[i]);
    if (b >= 0xC2 && b <= 0xF4) length = decodeOne(input, i).length;
    invalid(i, i + length, kReplacement.size() - length);
    i += length;
    decodedEnd = i;
  }
  if (open) close();
  return grown;
}

// Decodes bytes[first, stop) where it lies; `first` is the first byte of an invalid
// subpart, and what follows `stop` (an unfinished character) is kept as it is after the
// decoded part. The text only grows, so it is rewritten from the back: each clean stretch
// moves once, by what the text before it has grown, and each piece with subparts is
// decoded from a small copy. Valid output around a few stray bytes thus costs one move of
// what follows them, and no second buffer unless grow must make room (for the text, and
// kOverwrite bytes more for the wide stores). Returns where the decoded part ends.
std::size_t decodeInPlace(std::string& bytes, std::size_t first, std::size_t stop, Grow grow) {
  std::vector<Piece> pieces;
  const std::size_t grown = planPieces(std::string_view(bytes).substr(0, stop), first, pieces);

  // Room for the wide stores of the last piece too; what they overwrite of the text after
  // a piece is put back.
  const std::size_t total = bytes.size();
  const std::size_t size = total + grown;
  if (size + kOverwrite > bytes.capacity()) grow(bytes, size + kOverwrite);
  bytes.resize(size + kOverwrite);  // within the capacity: no throw
  char* const data = bytes.data();
  char copy[kPieceBytes + kBlock];
  std::size_t stretchEnd = total;
  for (std::size_t k = pieces.size(); k-- > 0;) {
    const Piece& piece = pieces[k];
    const std::size_t grownAfter = k + 1 < pieces.size() ? pieces[k + 1].grownBefore : grown;
    if (grownAfter > 0) {
      std::memmove(data + piece.end + grownAfter, data + piece.end, stretchEnd - piece.end);
    }
    const std::size_t length = piece.end - piece.begin;
    std::memcpy(copy, data + piece.begin, length);
    std::memset(copy + length, 0, kBlock);
    char* const after = data + piece.end + grownAfter;
    char kept[kOverwrite];
    std::memcpy(kept, after, kOverwrite);
    char* const out = data + piece.begin + piece.grownBefore;
    if (piece.alone) {
      decodeTo<true>(copy, length, out);
    } else {
      decodeTo<false>(copy, length, out);
    }
    std::memcpy(after, kept, kOverwrite);
    stretchEnd = piece.begin;
  }
  bytes.resize(size);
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
        for (; count >= 16; count -= 16) out.append(kReplacements, 48);
        out.append(kReplacements, 3 * count);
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
