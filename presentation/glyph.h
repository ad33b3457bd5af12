#pragma once

#include <memory>
#include <string>

#include "platform/image.h"

// The status glyph: a hat drawn from fixed vector shapes, with a badge dot while an
// update is known.
namespace vostrel::presentation {

inline constexpr platform::Size kGlyphSize{22, 18};

// The symbolic icons made from these same shapes at build time (tools/glyph-svg) and
// installed into the hicolor icon theme, which panels recolour to their own text colour.
inline constexpr const char* kGlyphIconName = "vostrel-symbolic";
inline constexpr const char* kUpdateGlyphIconName = "vostrel-update-symbolic";

// Fills the brim, the crown and, when hasUpdate, the badge dot, in that order.
void drawGlyph(platform::Canvas& canvas, bool hasUpdate);

// A new template image of the glyph, named after its symbolic icon; hasUpdate is fixed
// now, whatever happens later.
std::shared_ptr<platform::Image> makeGlyph(bool hasUpdate);

// The install entry's title: with the version found inserted as shownLine shows it
// (kVersionShown characters at most), or the plain title when none is known.
std::string installEntryTitle(const std::string& available);

}  // namespace vostrel::presentation
