/*
 * Checks how raw launcher output becomes clean text: invalid UTF-8 is replaced by U+FFFD, then
 * white space is trimmed from both ends. Short tables fix the expected result for whole strings.
 * The same decoding is then fed in blocks through arrivingInBlocks, which carries the bytes held
 * back by one appendDecoded call into the next and must reach the same text. The last test repeats
 * this on long inputs, built piece by piece together with their expected text.
 */
#include "launcher/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vostrel::launcher::cleanOutput;
using vostrel::launcher::decodeUtf8;
using vostrel::launcher::trimSpace;

// Three bytes that are valid UTF-8 themselves. A lone stray byte therefore grows to three, and
// decoded text can be up to three times as long as its input.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct Case {
  const char* name;
  std::string in;
  std::string out;
};

TEST(Decode, ReplacesEachMaximalInvalidSubpart) {
  // The number of replacements depends on how far a sequence could still have become a character.
  // F0 9F 8E is a proper start cut short, so it gives one. E0 must be followed by A0 to BF, so in
  // E0 80 AF no byte can join the one before it, and it gives three.
  const std::vector<Case> cases = {
      {"ascii", "2.0.1", "2.0.1"},
      {"multi-byte", "\xC3\xA9\xE2\x80\xA6\xF0\x9F\x8E\xA9",
       "\xC3\xA9\xE2\x80\xA6\xF0\x9F\x8E\xA9"},
      {"lone continuation", "a\x80z", "a" + R + "z"},
      {"two continuations", "\x80\xBF", R + R},
      {"truncated 3-byte at end", "a\xE2\x80", "a" + R},
      {"truncated 3-byte inside", "\xE2\x80z", R + "z"},
      {"truncated 4-byte", "\xF0\x9F\x8E", R},
      {"overlong slash (2)", "\xC0\xAF", R + R},
      {"overlong (3)", "\xE0\x80\xAF", R + R + R},
      {"overlong (4)", "\xF0\x80\x80\xAF", R + R + R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"F5 lead", "\xF5\x80", R + R},
      {"FF byte", "x\xFFy", "x" + R + "y"},
      {"lead then ascii", "\xC3(", R + "("},
      {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeUtf8(c.in), c.out) << c.name;
    EXPECT_TRUE(vostrel::launcher::isValidUtf8(decodeUtf8(c.in))) << c.name;
  }
}

TEST(Trim, RemovesExactlyTheListedCharactersAtBothEnds) {
  // A hex escape takes in all the hex digits that follow it, so "\x85" and "1.0" have to stay
  // separate literals: joined, they would read as the escape \x851.
  const std::vector<Case> cases = {
      {"spaces and line feeds", "  2.0.1\n\n", "2.0.1"},
      {"tab, VT, FF, CR", "\t\v\f\r1.0\r\n", "1.0"},
      {"NEL",
       "\xC2\x85"
       "1.0"
       "\xC2\x85",
       "1.0"},
      {"no-break space (Zs)",
       "\xC2\xA0"
       "1.0"
       "\xC2\xA0",
       "1.0"},
      {"ideographic space (Zs)",
       "\xE3\x80\x80"
       "1.0"
       "\xE3\x80\x80",
       "1.0"},
      {"en quad .. hair space (Zs)",
       "\xE2\x80\x80\xE2\x80\x8A"
       "1.0",
       "1.0"},
      {"narrow nbsp, math space",
       "\xE2\x80\xAF"
       "1.0"
       "\xE2\x81\x9F",
       "1.0"},
      {"ogham space mark (Zs)",
       "\xE1\x9A\x80"
       "1.0",
       "1.0"},
      {"line and paragraph separators",
       "\xE2\x80\xA8"
       "1.0"
       "\xE2\x80\xA9",
       "1.0"},
      {"inside kept", " a \n b ", "a \n b"},
      {"zero width space is not Zs",
       "\xE2\x80\x8B"
       "1.0",
       "\xE2\x80\x8B"
       "1.0"},
      {"BOM kept",
       "\xEF\xBB\xBF"
       "1.0",
       "\xEF\xBB\xBF"
       "1.0"},
      {"NUL kept", std::string("\0 1", 3), std::string("\0 1", 3)},
      {"replacement char kept", R + " ", R},
      {"all white", " \n\t\xC2\xA0 ", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimSpace(c.in), c.out) << c.name;
    // The argument type picks the overload. A temporary copy goes in here, so c.in is still intact
    // for the view on the next line.
    EXPECT_EQ(cleanOutput(std::string(c.in)), c.out) << c.name << " (in place)";
    EXPECT_EQ(cleanOutput(std::string_view(c.in)), c.out) << c.name << " (copy)";
  }
}

TEST(Trim, DecodesBeforeTrimmingSoInvalidBytesAreNeverEaten) {
  // A stray byte at the end becomes U+FFFD, which stays; the spaces before it stay too.
  EXPECT_EQ(cleanOutput(std::string(" 1.0 \xFF")), "1.0 " + R);
  // E2 80 also begins characters that are trimmed, such as E2 80 A8, but here a space cuts it
  // short. It becomes one U+FFFD, which stops the trimming, so the space after it stays.
  EXPECT_EQ(cleanOutput(std::string("\xE2\x80 1.0")), R + " 1.0");
}

// Large outputs are decoded a block at a time as they arrive; every replacement must
// still land exactly where the short cases put it, wherever a block ends.
struct Built {
  std::string in, out;
  // Pieces are decoded as one run, so the expected text holds only if the bytes do not join up
  // with the neighbouring piece: a cut-off sequence must not be followed by a piece that starts
  // with a fitting continuation byte.
  void add(const std::string& bytes, const std::string& text) {
    in += bytes;
    out += text;
  }
  void valid(const std::string& text) { add(text, text); }
};

// The output as the runner takes it: read a block at a time into a buffer that begins
// with what the last block held back, each block decoded as it comes.
std::string arrivingInBlocks(const std::string& bytes, std::size_t block) {
  std::string text, held;
  for (std::size_t at = 0; at < bytes.size(); at += block) {
    const std::string arrived = held + bytes.substr(at, block);
    // True says that more may follow, even on the last block, since the loop does not treat that
    // one differently. An unfinished character at the end thus waits for the call after the loop.
    const std::size_t kept = vostrel::launcher::appendDecoded(text, arrived, true);
    // The longest character has four bytes, so an unfinished one has at most three.
    EXPECT_LE(kept, 3u);
    EXPECT_TRUE(vostrel::launcher::isValidUtf8(text));
    held = arrived.substr(arrived.size() - kept);
  }
  // Nothing more can come, so what is still held turns into a replacement: "v1" E2 82 ends as "v1"
  // and one U+FFFD.
  vostrel::launcher::appendDecoded(text, held, false);
  // Trimming has to wait for the whole text, because a space at the edge of a block may lie in the
  // middle of the output.
  return trimSpace(std::move(text));
}

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(Decode, ArrivingInBlocksGivesTheTextOfTheWhole) {
  const std::string euro = "\xE2\x82\xAC";
  const std::string hat = "\xF0\x9F\x8E\xA9";
  const std::vector<Case> cases = {
      {"ascii", " 2.0.1\n", "2.0.1"},
      {"characters split anywhere", euro + hat + " " + euro, euro + hat + " " + euro},
      {"stray byte first", "\xFF" + std::string(50, 'a'), R + std::string(50, 'a')},
      {"unfinished at the end", "v1\xE2\x82", "v1" + R},
      {"unfinished, then ascii", "\xE2\x82z\xF0\x9F", R + "z" + R},
      {"surrogate and overlong", "\xED\xA0\x80\xC0\xAF.", repeated(R, 5) + "."},
      {"only stray bytes", std::string(40, '\x80'), repeated(R, 40)},
      {"trimmed after decoding", " \n\xFF \xE2\x80\xA8", R},
      {"lone bytes, then a character cut off, then more",
       std::string(70, '\xFF') + "\xE2\x82" + std::string(70, '\xFF') + euro,
       repeated(R, 71) + repeated(R, 70) + euro},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    // Blocks of one to three bytes spread a four-byte character over several calls. With blocks of
    // one, E2 82 FF is held as E2, then as E2 82, and gives two replacements once FF arrives.
    for (std::size_t block : {1u, 2u, 3u, 5u, 64u, 100u}) {
      EXPECT_EQ(arrivingInBlocks(c.in, block), c.out) << c.name << ", blocks of " << block;
    }
  }
}

TEST(Decode, ArrivingHoldsBackOnlyACharacterThatMayStillGoOn) {
  struct Held {
    const char* name;
    std::string in;
    std::size_t held;  // of the bytes at the end
    std::string text;  // appended at once
  };
  const std::vector<Held> cases = {
      {"two of three", "a\xE2\x82", 2, "a"},
      {"a lead alone", "a\xC3", 1, "a"},
      {"three of four", "\xF0\x9F\x8E", 3, ""},
      {"a whole character", "a\xE2\x82\xAC", 0, "a\xE2\x82\xAC"},
      {"a lead that begins nothing", "a\xC0", 0, "a" + R},
      {"an overlong start", "\xE0\x80", 0, R + R},
      {"a surrogate's start", "\xED\xA0", 0, R + R},
      {"above U+10FFFF", "\xF4\x90", 0, R + R},
      {"continuations with no lead", "a\x80\x80\x80", 0, "a" + R + R + R},
      {"cut off, then an ASCII byte", "\xE2\x82z", 0, R + "z"},
      {"only stray bytes", std::string(15, '\xFF'), 0, repeated(R, 15)},
  };
  for (const auto& c : cases) {
    // The bracket stands for text from earlier blocks, which appending must leave alone.
    std::string text = "[";
    EXPECT_EQ(vostrel::launcher::appendDecoded(text, c.in, true), c.held) << c.name;
    EXPECT_EQ(text, "[" + c.text) << c.name;
    // A next block that completes a held character, or the end, which makes it invalid:
    // either way the text of the whole.
    const std::string held = c.in.substr(c.in.size() - c.held);
    // Three continuation bytes are enough to finish any held start; those left over become
    // replacements. After C3 the first completes a character and the other two are stray.
    const std::string more = "\xBF\xBF\xBF";
    std::string completed = text;
    vostrel::launcher::appendDecoded(completed, held + more, false);
    EXPECT_EQ(completed, "[" + decodeUtf8(c.in + more)) << c.name;
    std::string ended = text;
    vostrel::launcher::appendDecoded(ended, held, false);
    EXPECT_EQ(ended, "[" + decodeUtf8(c.in)) << c.name;
  }
}

TEST(Decode, LargeOutputKeepsEveryReplacementInPlace) {
  const std::string text(100'000, 'a');
  const std::string e = "\xC3\xA9";  // é, two bytes
  std::vector<std::pair<const char*, Built>> cases;
  // The reference points into the vector, and the next make() may move its elements, so each one
  // is used only within its own block.
  auto make = [&](const char* name) -> Built& { return cases.emplace_back(name, Built{}).second; };
  {
    Built& b = make("one stray byte first");
    b.add("\xFF", R);
    b.valid(text);
  }
  {
    Built& b = make("one stray byte last");
    b.valid(text);
    b.add("\x80", R);
  }
  {
    Built& b = make("a stray byte in every 64");
    for (int i = 0; i < 2000; ++i) {
      b.valid(std::string(63, 'b'));
      b.add("\xFE", R);
    }
  }
  {
    Built& b = make("only stray bytes, past several pieces");
    for (int i = 0; i < 40'000; ++i) b.add("\xBF", R);
  }
  {
    Built& b = make("truncated sequences between characters");
    for (int i = 0; i < 12'000; ++i) {
      b.add("\xE2\x80", R);
      b.valid(e);
      b.add("\xF0\x9F\x8E", R);
    }
  }
  {
    // Three-byte subparts on and around every place a piece or a clean stretch may end.
    Built& b = make("subparts around the piece bounds");
    for (std::size_t at : {2045u, 2049u, 16'381u, 16'383u, 16'384u, 16'385u, 40'000u}) {
      // Pads to the next multiple of at, by at least one byte. The first round adds 2045 bytes and
      // the sequences bring the size to 2050; for 2049 the padding is then 2049 - 1 = 2048, so the
      // next sequence starts at 4098, twice 2049.
      b.valid(std::string(at - b.in.size() % at, 'c'));
      b.add("\xF0\x9F\x8E", R);
      b.add("\xE0\x80", R + R);
    }
    b.valid(e);
  }
  {
    Built& b = make("sparse strays far apart, then dense");
    for (int i = 0; i < 5; ++i) {
      b.valid(text.substr(0, 5000 + 977 * i));
      b.add("\xC0", R);
    }
    for (int i = 0; i < 3000; ++i) b.add("\xED\xA0\x80", R + R + R);
    b.valid(e + "z");
  }
  {
    // Lone bytes are written a block at a time; a lead byte that a continuation follows
    // ends such a block, wherever in it that falls.
    Built& b = make("a cut-off character after every count of lone bytes");
    // Starting from zero puts two cut-off characters next to each other only if no lone byte
    // separates them, so k = 0 opens the input with one instead.
    for (int k = 0; k < 140; ++k) {
      b.add(std::string(static_cast<std::size_t>(k), '\xFF'), repeated(R, k));
      b.add("\xF0\x9F\x8E", R);
    }
    b.valid(e);
  }
  {
    // A lead byte without a continuation after it stands alone too, as in Latin-1 text.
    Built& b = make("Latin-1 letters among ASCII");
    for (int i = 0; i < 3000; ++i) {
      b.add("caf\xE9 na\xEFve \xFC\xE8", "caf" + R + " na" + R + "ve " + R + R);
      b.valid(e);
    }
  }
  {
    Built& b = make("a character inside a run of continuation bytes");
    // The first of the 200 continuation bytes completes E2 82, which leaves 199 stray.
    b.add("\xE2\x82" + std::string(200, '\x80'), "\xE2\x82\x80" + repeated(R, 199));
    b.valid(text.substr(0, 3000));
  }
  // None of the expected texts begins or ends with white space, so the same text serves for
  // decodeUtf8, which does not trim, and for the calls that do. Comparing inside EXPECT_TRUE keeps
  // a failure from printing both long strings.
  for (const auto& [name, b] : cases) {
    EXPECT_TRUE(arrivingInBlocks(b.in, 4096) == b.out) << name << " (as it arrives)";
    EXPECT_TRUE(arrivingInBlocks(b.in, 1000) == b.out) << name << " (as it arrives, 1000)";
    EXPECT_TRUE(decodeUtf8(b.in) == b.out) << name;
    EXPECT_TRUE(cleanOutput(std::string(b.in)) == b.out) << name << " (in place)";
    std::string roomy = b.in;
    // Room for the worst growth, one byte to three. The move below hands over the buffer with this
    // capacity, whereas the copy above comes without room asked for.
    roomy.reserve(3 * b.in.size());
    EXPECT_TRUE(cleanOutput(std::move(roomy)) == b.out) << name << " (in place, with room)";
    EXPECT_TRUE(vostrel::launcher::isValidUtf8(b.out)) << name;
  }
}

}  // namespace
