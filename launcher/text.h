#pragma once

#include <string>
#include <string_view>

// Turning a launcher script's raw output into the text Vostrel shows and stores.
namespace vostrel::launcher {

// Decodes bytes as UTF-8, replacing every invalid sequence (stray continuation bytes,
// truncated sequences, overlong forms, surrogates, values above U+10FFFF) with U+FFFD,
// one replacement per maximal invalid subpart. The result is always valid UTF-8.
std::string decodeUtf8(std::string_view bytes);

// True for the characters trimmed from both ends of the output: category Zs, U+0009,
// U+000A to U+000D, U+0085, U+2028 and U+2029.
bool isTrimmedSpace(char32_t c);

// Removes those characters from both ends of valid UTF-8 text; nothing inside changes.
std::string trimSpace(std::string_view text);

bool isValidUtf8(std::string_view bytes);

// decodeUtf8 then trimSpace.
std::string cleanOutput(std::string_view bytes);
// The same, reusing the buffer when the bytes are valid UTF-8 already.
std::string cleanOutput(std::string&& bytes);

// Decoding while the output still arrives, so the work overlaps the script that writes
// it. text[0, decoded) is decoded text; the raw bytes that came since follow it. Where
// the replacements need more room than text has (with a little to work in beyond them),
// grow(text, capacity) is called first to give it at least that capacity; it may throw
// std::bad_alloc, and text is then as it was.
using Grow = void (*)(std::string& text, std::size_t capacity);

// Decodes the bytes after `decoded` in place, all but a character that bytes still to
// come may complete, and returns how far text is decoded now.
std::size_t decodeArrived(std::string& text, std::size_t decoded, Grow grow);

// Once the output has ended: decodes the rest (an unfinished character is invalid now)
// and trims; the same text as cleanOutput of all the bytes.
std::string finishOutput(std::string&& text, std::size_t decoded, Grow grow);

}  // namespace vostrel::launcher
