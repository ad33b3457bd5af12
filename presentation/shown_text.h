#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// How outside text (the launcher's output, the runtime label) is shown in titles and
// alerts: its controls made visible, its length bounded, and, inside a fixed text, kept
// from changing the direction of what surrounds it. What is stored or passed on stays
// as it came; these only make what is shown.
namespace vostrel::presentation {

// Characters of outside text a one-line title or sentence shows at most, "…" included.
// Menus grow as wide as their longest entry: the install entry with its version is then
// 86 characters wide and the runtime entry 96, which a 1024-pixel screen still shows.
inline constexpr std::size_t kVersionShown = 64;
inline constexpr std::size_t kRuntimeShown = 96;

// Bytes kept at each end of a long alert detail. Laying out a label's text is what
// holds the main thread (and the parent watch with it), and a script's final error is
// usually at its end. Half a mebibyte in all lays out in about half a second on two cores
// even without a line break, its costliest shape (bench/alert_bench.cpp).
inline constexpr std::size_t kDetailEnd = 256 * 1024;

// Outside text as one line of a title, or of a sentence it is inserted into:
// - C0 controls as their pictures (U+2400 to U+241F, U+2421 for DEL), a tab as a
//   space; C1 controls as U+FFFD, NEL and the Unicode line and paragraph separators as
//   U+2424; the byte-order mark dropped; bytes that are not UTF-8 as U+FFFD;
// - longer than maxChars characters: its first maxChars - 1 and "…";
// - when it holds anything that can change direction (right-to-left letters, the
//   explicit embeddings, overrides, isolates and marks), put inside a first-strong
//   isolate (U+2068 … U+2069) with its own isolates balanced, so nothing of it reaches
//   the text around it. Text without any is shown exactly as it is;
// - when, not empty, it would show nothing at all (white space, byte-order marks,
//   zero-width and other default-ignorable characters only), as its code points:
//   "U+200B U+FEFF", cut as above.
std::string shownLine(std::string_view text, std::size_t maxChars);

// Outside text as an alert's detail: its lines and tabs kept (CR LF, a lone CR and NEL
// as a line feed), every other control as in shownLine; longer than both ends by more
// than a little, its first and last kDetailEnd bytes (cut between characters) with "…"
// on a line of its own between them.
std::string shownDetail(std::string_view text);

}  // namespace vostrel::presentation
