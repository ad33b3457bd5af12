/*
 * Checks the two functions that turn arbitrary bytes into text fit to display: shownLine, for one
 * line limited in characters, and shownDetail, for longer text that keeps its line breaks. Two
 * tables pair inputs with the exact bytes expected, spelled with the UTF-8 constants below. Two
 * sweeps then run over the Unicode code points and check properties instead of exact output: no
 * control characters and valid UTF-8 from both functions, and something visible in every line. The
 * sweeps judge the results through the oracle helpers and ICU's character properties.
 */
#include "presentation/shown_text.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>
#include <vector>

#include "tests/support/utf8_oracle.h"

namespace {

using vostrel::presentation::kDetailEnd;
using vostrel::presentation::shownDetail;
using vostrel::presentation::shownLine;

const std::string E = "\xE2\x80\xA6";    // U+2026 "…"
const std::string R = "\xEF\xBF\xBD";    // U+FFFD
const std::string FSI = "\xE2\x81\xA8";  // U+2068
const std::string PDI = "\xE2\x81\xA9";  // U+2069
const std::string RLI = "\xE2\x81\xA7";  // U+2067
const std::string RLO = "\xE2\x80\xAE";  // U+202E
const std::string LRM = "\xE2\x80\x8E";  // U+200E
const std::string BOM = "\xEF\xBB\xBF";  // U+FEFF
const std::string ZWSP = "\xE2\x80\x8B"; // U+200B
const std::string ZWJ = "\xE2\x80\x8D";  // U+200D
const std::string NL = "\xE2\x90\xA4";   // U+2424, a line break in one line
const std::string LS = "\xE2\x80\xA8";   // U+2028
const std::string NEL = "\xC2\x85";      // U+0085
const std::string HEBREW = "\xD7\x90";   // U+05D0
const std::string ARABIC = "\xD8\xA8";   // U+0628
const std::string E_ACUTE = "\xC3\xA9";  // U+00E9
// A case appends the third byte. For controls below 0x20 that is 0x80 plus the control's own
// value, so ESC, 0x1B, ends in 0x9B; DEL has its picture at U+2421 and ends in 0xA1.
const std::string PICTURE = "\xE2\x90";  // U+2400 to U+243F share these two bytes

// Takes the size because a string built from the bare pointer would end at the first NUL. The size
// leaves out the literal's own terminator: "2.3.0\0evil" is 5 + 1 + 4 = 10.
std::string bytes(const char* text, std::size_t size) { return std::string(text, size); }

std::string times(const std::string& piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

struct LineCase {
  const char* name;
  std::string in;
  // Limits the characters of the result, an ellipsis included. Isolate marks that shownLine adds
  // come on top: with a limit of 5, "a", RLI, "b", "c" and the ellipsis fill it, while the FSI in
  // front and the two closing PDIs are extra.
  std::size_t maxChars;
  std::string out;
};

TEST(ShownLine, ControlsVisibleLengthBoundedDirectionIsolated) {
  // Literals such as "\x80" "evil" are split because a hex escape takes in every hex digit that
  // follows, and the "e" would become part of it. In the row "nothing visible, cut", four code
  // points would need 4 * 6 + 3 = 27 characters; at a limit of 20 the first 19 stay and the
  // ellipsis is the twentieth.
  const std::vector<LineCase> cases = {
      // Exact wherever nothing needs showing otherwise.
      {"plain version", "2.3.0", 64, "2.3.0"},
      {"pre-release", "1.4.0-beta.2", 64, "1.4.0-beta.2"},
      {"empty", "", 64, ""},
      {"markup and mnemonics", "a & <b> %s _x_", 64, "a & <b> %s _x_"},
      {"multi-byte, not directional", E_ACUTE + E + "\xF0\x9F\x8E\xA9", 64,
       E_ACUTE + E + "\xF0\x9F\x8E\xA9"},
      {"control pictures pass as they are", PICTURE + "\x80", 64, PICTURE + "\x80"},
      // Controls.
      {"NUL", bytes("2.3.0\0evil", 10), 64,
       "2.3.0" + PICTURE +
           "\x80"
           "evil"},
      {"BEL, ESC, unit separator", "\x07\x1B\x1F", 64,
       PICTURE + "\x87" + PICTURE + "\x9B" + PICTURE + "\x9F"},
      {"DEL", "a\x7F", 64, "a" + PICTURE + "\xA1"},
      {"tab as a space", "a\tb", 64, "a b"},
      {"line feed, CR, CR LF", "a\nb\rc\r\nd", 64,
       "a" + PICTURE +
           "\x8A"
           "b" +
           PICTURE +
           "\x8D"
           "c" +
           PICTURE + "\x8D" + PICTURE +
           "\x8A"
           "d"},
      {"NEL and the line separator", "a" + NEL + "b" + LS + "c", 64, "a" + NL + "b" + NL + "c"},
      {"C1 control",
       "a\xC2\x9B"
       "b\xC2\x80",
       64, "a" + R + "b" + R},
      {"byte-order marks dropped", BOM + "2.3" + BOM + ".0", 64, "2.3.0"},
      // Nothing visible: the code points instead. Beside anything visible, as they are.
      {"a byte-order mark alone", BOM, 64, "U+FEFF"},
      {"a zero-width space alone", ZWSP, 64, "U+200B"},
      {"marks, fillers and spaces", LRM + " \xE3\x85\xA4\t" + BOM, 64,
       "U+200E U+0020 U+3164 U+0009 U+FEFF"},
      {"tags", "\xF3\xA0\x81\x81\xF3\xA0\x81\xBF", 64, "U+E0041 U+E007F"},
      {"nothing visible, cut", times(ZWSP, 4), 20, "U+200B U+200B U+200" + E},
      {"a zero-width space inside", "2.3" + ZWSP + ".0", 64, "2.3" + ZWSP + ".0"},
      {"a joined emoji", "\xF0\x9F\x91\xA8" + ZWJ + "\xF0\x9F\x91\xA9", 64,
       "\xF0\x9F\x91\xA8" + ZWJ + "\xF0\x9F\x91\xA9"},
      {"a line break alone shows as its picture", "\n", 64, PICTURE + "\x8A"},
      // Not UTF-8.
      {"stray continuation", "a\x80z", 64, "a" + R + "z"},
      {"overlong NUL", "\xC0\x80", 64, R + R},
      {"encoded surrogate", "\xED\xA0\x80", 64, R + R + R},
      {"cut short at the end", "a\xE2\x80", 64, "a" + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 64, R + R + R + R},
      // Length, in characters.
      {"exactly at the limit", "12345678", 8, "12345678"},
      {"one over", "123456789", 8, "1234567" + E},
      {"characters, not bytes", times(E_ACUTE, 9), 8, times(E_ACUTE, 7) + E},
      {"pictures count once", std::string(9, '\x1B'), 8, times(PICTURE + "\x9B", 7) + E},
      {"dropped marks do not count", times(BOM, 20) + "12345678", 8, "12345678"},
      {"limit of one", "ab", 1, E},
      {"limit of zero", "ab", 0, ""},
      // Direction.
      {"right-to-left letters", HEBREW + " 2", 64, FSI + HEBREW + " 2" + PDI},
      {"Arabic", "v" + ARABIC, 64, FSI + "v" + ARABIC + PDI},
      {"override", "2.3.0" + RLO + "txt.exe", 64, FSI + "2.3.0" + RLO + "txt.exe" + PDI},
      {"a mark", "2.3.0" + LRM, 64, FSI + "2.3.0" + LRM + PDI},
      {"stray pop dropped", PDI + RLO + "evil", 64, FSI + RLO + "evil" + PDI},
      {"isolate left open is closed", "a" + RLI + HEBREW, 64, FSI + "a" + RLI + HEBREW + PDI + PDI},
      {"balanced isolate kept", "a" + RLI + HEBREW + PDI + "b", 64,
       FSI + "a" + RLI + HEBREW + PDI + "b" + PDI},
      {"cut inside an isolate", "a" + RLI + "bcdefgh", 5, FSI + "a" + RLI + "bc" + PDI + PDI + E},
      {"ellipsis after the isolate", RLO + "abcdefgh", 5, FSI + RLO + "abc" + PDI + E},
      {"direction only beyond the cut", "abcdefgh" + HEBREW, 5, "abcd" + E},
  };
  // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it; the name tells
  // which one failed.
  for (const auto& c : cases) {
    EXPECT_EQ(shownLine(c.in, c.maxChars), c.out) << c.name;
  }
}

struct DetailCase {
  const char* name;
  std::string in;
  std::string out;
};

TEST(ShownDetail, LinesKeptControlsVisibleLongTextByItsEnds) {
  // Head and tail use different letters, so a result that took bytes from the wrong end, or kept
  // some of the middle, cannot compare equal.
  const std::string head(kDetailEnd, 'h');
  const std::string tail(kDetailEnd, 't');
  const std::string cut = "\n" + E + "\n";
  // Text stays whole up to 2 * kDetailEnd + 64 bytes, and one byte more cuts it to its ends. The
  // ends are measured on the input, before controls grow into pictures: a leading ESC uses one
  // byte of the head, so one "h" fewer is kept, and a final CR LF uses two of the tail. Where an
  // end would split a two-byte character, that character is left out whole, which leaves
  // kDetailEnd - 1 letters.
  const std::vector<DetailCase> cases = {
      {"one line", "boom", "boom"},
      {"empty", "", ""},
      {"lines and tabs", "one\n\ttwo\n\nthree", "one\n\ttwo\n\nthree"},
      {"CR LF, lone CR, NEL", "a\r\nb\rc" + NEL + "d\r\r\ne", "a\nb\nc\nd\n\ne"},
      {"other controls", bytes("\x1B[31mred\x07\0\x7F", 11),
       PICTURE +
           "\x9B"
           "[31mred" +
           PICTURE + "\x87" + PICTURE + "\x80" + PICTURE + "\xA1"},
      {"C1 and not UTF-8",
       "a\xC2\x9B"
       "b\xFF",
       "a" + R + "b" + R},
      {"byte-order mark dropped", BOM + "message", "message"},
      {"the line separator kept", "a" + LS + "b", "a" + LS + "b"},
      {"direction left to the paragraph", RLO + "txt.exe", RLO + "txt.exe"},
      {"whole up to a little over both ends", head + std::string(64, 'm') + tail,
       head + std::string(64, 'm') + tail},
      {"cut one byte later", head + std::string(65, 'm') + tail, head + cut + tail},
      {"cut between characters",
       std::string(kDetailEnd - 1, 'h') + times(E_ACUTE, 40) + std::string(kDetailEnd - 1, 't'),
       std::string(kDetailEnd - 1, 'h') + cut + std::string(kDetailEnd - 1, 't')},
      {"controls within the ends", "\x1B" + head + std::string(100, 'm') + tail + "\r\n",
       PICTURE + "\x9B" + head.substr(1) + cut + tail.substr(2) + "\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shownDetail(c.in), c.out) << c.name;
  }
}

// Every code point, alone and beside a letter: a title gets no control at all and an
// alert only line feeds and tabs, and both are valid UTF-8.
TEST(ShownText, NoControlOfAnyKindIsEverShown) {
  // Returns the first byte of each forbidden sequence, so an empty result means none was found.
  // Looking at single bytes is enough for valid UTF-8: values below 0x80 do not occur inside a
  // longer sequence, and 0xC2 is only ever a lead byte.
  auto controlsIn = [](const std::string& text, bool lineBreaksAllowed) {
    std::string found;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto b = static_cast<unsigned char>(text[i]);
      const bool c0 = b < 0x20 || b == 0x7F;
      // U+0080 to U+009F are encoded as 0xC2 followed by the same value, 0x80 to 0x9F. From 0xA0
      // on, the second byte belongs to printable Latin-1 characters, which must not be reported.
      const bool c1 = b == 0xC2 && i + 1 < text.size() &&
                      static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                      static_cast<unsigned char>(text[i + 1]) <= 0x9F;
      // Near the end compare takes only the bytes that are left, and a shorter piece is unequal to
      // the mark, so no length check is needed.
      const bool bom = text.compare(i, 3, BOM) == 0;
      if ((c0 && !(lineBreaksAllowed && (b == '\n' || b == '\t'))) || c1 || bom) found += text[i];
    }
    return found;
  };
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are not characters of their own and have no valid UTF-8 form; the "encoded
    // surrogate" row covers their bytes.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string in;
    oracle::encode(c, in);
    in += "x";
    // The "x" makes something visible in every input, so shownLine cannot answer by spelling out
    // code points and has to deal with the character itself.
    const std::string line = shownLine(in, 64);
    const std::string detail = shownDetail(in);
    // ASSERT ends the sweep at the first bad code point; otherwise one broken rule could print a
    // message for over a million of them.
    ASSERT_EQ(controlsIn(line, false), "") << "U+" << std::hex << unsigned(c);
    ASSERT_EQ(controlsIn(detail, true), "") << "U+" << std::hex << unsigned(c);
    ASSERT_TRUE(oracle::valid(line)) << "U+" << std::hex << unsigned(c);
    ASSERT_TRUE(oracle::valid(detail)) << "U+" << std::hex << unsigned(c);
  }
}

// Nothing that a title shows is ever invisible: every code point alone, and twice, shows
// at least one character that Unicode (ICU's tables, not ours) gives as neither white
// space nor default-ignorable.
TEST(ShownLine, NeverShowsNothing) {
  auto visibleIn = [](const std::string& text) {
    for (char32_t c : oracle::decode(text)) {
      // Both properties are needed: U+0020 is white space but not default-ignorable, while U+200B
      // is default-ignorable but not white space.
      if (!u_hasBinaryProperty(UChar32(c), UCHAR_WHITE_SPACE) &&
          !u_hasBinaryProperty(UChar32(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
        return true;
    }
    return false;
  };
  for (char32_t c = 1; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string in;
    oracle::encode(c, in);
    ASSERT_TRUE(visibleIn(shownLine(in, 64))) << "U+" << std::hex << unsigned(c) << " alone";
    // A pair of invisible characters must not pass for content either: two zero-width spaces have
    // to come out as two code points in text, not as themselves.
    ASSERT_TRUE(visibleIn(shownLine(in + in, 64))) << "U+" << std::hex << unsigned(c) << " twice";
  }
}

}  // namespace
