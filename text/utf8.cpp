#include "text/utf8.h"

namespace vostrel::text {

// Unicode's table of well-formed byte sequences: the range the second byte may take
// depends on the first, which rules out overlong forms, surrogates and values above
// U+10FFFF before they are complete.
Character characterAt(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) return {lead, 1};
  std::size_t length;
  char32_t c;
  unsigned char least = 0x80, most = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, c = lead & 0x0F;
    if (lead == 0xE0) least = 0xA0;
    if (lead == 0xED) most = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, c = lead & 0x07;
    if (lead == 0xF0) least = 0x90;
    if (lead == 0xF4) most = 0x8F;
  } else {
    return {kNotUtf8, 1};
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= text.size()) return {kNotUtf8, k};
    const auto next = static_cast<unsigned char>(text[i + k]);
    if (next < least || next > most) return {kNotUtf8, k};
    least = 0x80, most = 0xBF;
    c = (c << 6) | (next & 0x3F);
  }
  return {c, length};
}

}  // namespace vostrel::text
