#include "presentation/shown_text.h"

#include <cstdint>
#include <optional>

#include "text/utf8.h"

namespace vostrel::presentation {

namespace {

using text::Character;
using text::characterAt;
using text::kNotUtf8;

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kFirstControlPicture = 0x2400;  // U+2400 shows U+0000, and so on
constexpr char32_t kDeletePicture = 0x2421;
constexpr char32_t kNewlinePicture = 0x2424;
constexpr char32_t kByteOrderMark = 0xFEFF;
constexpr char32_t kFirstStrongIsolate = 0x2068;
constexpr char32_t kPopDirectionalIsolate = 0x2069;
constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kDetailCut = "\n\u2026\n";
// A detail at most this much longer than both its ends is shown whole: the cut would
// save next to nothing.
constexpr std::size_t kDetailSlack = 64;

void append(std::string& out, char32_t c) {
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

enum class Shape { OneLine, Lines };

// What c shows as; nothing for the byte-order mark. In Lines a CR stands for a line
// break; the caller folds CR LF into one.
std::optional<char32_t> shownAs(char32_t c, Shape shape) {
  const bool oneLine = shape == Shape::OneLine;
  if (c == kNotUtf8) return kReplacement;
  if (c == kByteOrderMark) return std::nullopt;
  if (c == '\t') return oneLine ? U' ' : U'\t';
  if (c == '\n' || c == '\r') return oneLine ? kFirstControlPicture + c : U'\n';
  if (c < 0x20) return kFirstControlPicture + c;
  if (c == 0x7F) return kDeletePicture;
  if (c == 0x85) return oneLine ? kNewlinePicture : U'\n';
  if (c >= 0x80 && c <= 0x9F) return kReplacement;
  if (oneLine && (c == 0x2028 || c == 0x2029)) return kNewlinePicture;
  return c;
}

// Whether c can change the direction of text: letters of right-to-left scripts (their
// blocks whole) and the explicit marks, embeddings, overrides and isolates.
bool changesDirection(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) ||    // Hebrew to Arabic Extended-A, ALM included
         c == 0x200E || c == 0x200F ||      // LRM, RLM
         (c >= 0x202A && c <= 0x202E) ||    // LRE, RLE, PDF, LRO, RLO
         (c >= 0x2066 && c <= 0x2069) ||    // LRI, RLI, FSI, PDI
         (c >= 0xFB1D && c <= 0xFDFF) ||    // Hebrew and Arabic presentation forms
         (c >= 0xFE70 && c <= 0xFEFE) ||    // Arabic presentation forms B
         (c >= 0x10800 && c <= 0x10FFF) ||  // right-to-left scripts beyond the BMP
         (c >= 0x1E800 && c <= 0x1EFFF);
}

bool opensIsolate(char32_t c) { return c >= 0x2066 && c <= 0x2068; }

// Whether c, as shown, shows as nothing at all on its own: white space (Zs; a tab is
// shown as a space), the default-ignorable code points (invisible formatting, fillers,
// variation selectors, tags) and the blank braille pattern. Beside anything visible they
// are left as they are: joiners and selectors belong to the characters around them.
bool showsNothing(char32_t c) {
  return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200F) ||
         c == 0x202F || c == 0x205F || c == 0x3000 ||    // white space, ZWSP to RLM
         c == 0xAD || c == 0x34F || c == 0x61C ||       // soft hyphen, CGJ, ALM
         c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0 ||  // Hangul fillers
         c == 0x17B4 || c == 0x17B5 || (c >= 0x180B && c <= 0x180F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
         (c >= 0xFE00 && c <= 0xFE0F) || c == kByteOrderMark || (c >= 0xFFF0 && c <= 0xFFF8) ||
         (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) ||
         (c >= 0xE0000 && c <= 0xE0FFF) || c == 0x2800;
}

// Whether text shown as one line shows anything at all.
bool showsSomething(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Character at = characterAt(text, i);
    i += at.length;
    const auto shown = shownAs(at.c, Shape::OneLine);
    if (shown && !showsNothing(*shown)) return true;
  }
  return false;
}

// Text that would show as nothing, its characters as their code points ("U+200B U+FEFF"),
// cut as any other line. It holds no invalid UTF-8: U+FFFD shows.
std::string codePoints(std::string_view text, std::size_t maxChars) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < text.size() && out.size() <= maxChars;) {
    const Character at = characterAt(text, i);
    i += at.length;
    if (!out.empty()) out += ' ';
    out += "U+";
    int digits = 4;
    while (digits < 6 && (at.c >> (4 * digits)) != 0) ++digits;
    for (int d = digits - 1; d >= 0; --d) out += kHex[(at.c >> (4 * d)) & 0xF];
  }
  if (out.size() <= maxChars) return out;
  out.resize(maxChars - 1);
  out += kEllipsis;
  return out;
}

std::string shownLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Character at = characterAt(text, i);
    i += at.length;
    if (at.c == '\r' && i < text.size() && text[i] == '\n') ++i;
    if (const auto shown = shownAs(at.c, Shape::Lines)) append(out, *shown);
  }
  return out;
}

bool isContinuation(char byte) { return (static_cast<std::uint8_t>(byte) & 0xC0) == 0x80; }

}  // namespace

std::string shownLine(std::string_view text, std::size_t maxChars) {
  if (maxChars == 0) return {};
  // An invisible version would be offered as "Install  and Relaunch…".
  if (!text.empty() && !showsSomething(text)) return codePoints(text, maxChars);
  std::string out;
  std::size_t count = 0;  // characters shown so far
  std::size_t open = 0;   // isolates the text opened and has not closed
  // Where a cut leaves the text: after its first maxChars - 1 characters.
  std::size_t keptBytes = 0, keptOpen = 0;
  bool cut = false;
  bool directional = false, keptDirectional = false;
  for (std::size_t i = 0; i < text.size();) {
    const Character at = characterAt(text, i);
    i += at.length;
    const auto shown = shownAs(at.c, Shape::OneLine);
    if (!shown) continue;
    // A pop without its isolate would close the one this text is shown in.
    if (*shown == kPopDirectionalIsolate && open == 0) continue;
    if (count == maxChars) {
      cut = true;
      break;
    }
    if (count + 1 == maxChars) {
      keptBytes = out.size();
      keptOpen = open;
      keptDirectional = directional;
    }
    if (opensIsolate(*shown)) ++open;
    if (*shown == kPopDirectionalIsolate) --open;
    directional = directional || changesDirection(*shown);
    append(out, *shown);
    ++count;
  }
  if (cut) {
    out.resize(keptBytes);
    open = keptOpen;
    directional = keptDirectional;
  }
  for (; open > 0; --open) append(out, kPopDirectionalIsolate);
  if (directional) {
    std::string isolated;
    isolated.reserve(out.size() + 6 + kEllipsis.size());
    append(isolated, kFirstStrongIsolate);
    isolated += out;
    append(isolated, kPopDirectionalIsolate);
    out = std::move(isolated);
  }
  // Outside the isolate, so an override inside cannot move it from the end.
  if (cut) out += kEllipsis;
  return out;
}

std::string shownDetail(std::string_view text) {
  if (text.size() <= 2 * kDetailEnd + kDetailSlack) return shownLines(text);
  // Cut between characters: a UTF-8 character has at most three continuation bytes.
  std::size_t headEnd = kDetailEnd;
  for (int k = 0; k < 3 && headEnd > 0 && isContinuation(text[headEnd]); ++k) --headEnd;
  std::size_t tailBegin = text.size() - kDetailEnd;
  for (int k = 0; k < 3 && isContinuation(text[tailBegin]); ++k) ++tailBegin;
  std::string out = shownLines(text.substr(0, headEnd));
  out += kDetailCut;
  out += shownLines(text.substr(tailBegin));
  return out;
}

}  // namespace vostrel::presentation
