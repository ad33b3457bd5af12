#pragma once

#include <cstddef>
#include <string_view>

// Reading UTF-8 one character at a time: the one decoder of the program, for the
// launcher's output and for whatever outside text is shown.
namespace vostrel::text {

// What characterAt gives for bytes that are not UTF-8.
inline constexpr char32_t kNotUtf8 = 0xFFFFFFFF;

struct Character {
  char32_t c;          // kNotUtf8 for bytes that are not UTF-8
  std::size_t length;  // the bytes it takes, at least one
};

// The character that begins at text[i], i < text.size(); where the bytes there are not
// UTF-8, kNotUtf8 for one maximal invalid subpart: the longest start of a well-formed
// sequence (no overlong form, no surrogate, nothing above U+10FFFF), at least one byte.
// Replacing each such subpart with one U+FFFD is what Unicode recommends.
Character characterAt(std::string_view text, std::size_t i);

}  // namespace vostrel::text
