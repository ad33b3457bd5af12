#pragma once

#include <string>
#include <string_view>

// Turning a launcher script's raw output into the text Vostrel shows and stores.
namespace vostrel::launcher {

// Decodes bytes as UTF-8, replacing every invalid sequence (stray continuation bytes,
// truncated sequences, overlong forms, surrogates, values above U+10FFFF) with U+FFFD,
// one replacement per maximal invalid subpart. The result is always valid UTF-8.
std::string decodeUtf8(std::string_view bytes);

// Decoding while the output still arrives, so that the work overlaps the script that
// writes it: appends the decoded text of bytes to text. With more true (bytes are still
// to come), bytes at the end that begin a character the next ones may complete are left
// out, and the count of them (at most three) is returned: they go first in the next
// call. With more false everything is decoded, an unfinished character as invalid.
// The text grows by doubling, by less where that does not fit in memory; should even
// that fail, std::bad_alloc leaves text with what was appended until then.
std::size_t appendDecoded(std::string& text, std::string_view bytes, bool more);

// True for the characters trimmed from both ends of the output: category Zs, U+0009,
// U+000A to U+000D, U+0085, U+2028 and U+2029.
bool isTrimmedSpace(char32_t c);

// Removes those characters from both ends of valid UTF-8 text; nothing inside changes.
std::string trimSpace(std::string_view text);
// The same, where the text lies.
std::string trimSpace(std::string&& text);

bool isValidUtf8(std::string_view bytes);

// decodeUtf8 then trimSpace.
std::string cleanOutput(std::string_view bytes);
// The same, reusing the buffer when the bytes are valid UTF-8 already.
std::string cleanOutput(std::string&& bytes);

}  // namespace vostrel::launcher
