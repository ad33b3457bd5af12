#pragma once

#include <memory>

#include "platform/image.h"

// The application's own icon, as desktops show a program in title bars, task bars and
// window switchers: the status glyph's hat, without the dot, in white on a rounded
// square of colour, which reads on light and dark bars alike. Drawn from the glyph's own
// shapes; tools/glyph-svg writes it into the icon theme from this same drawing.
namespace vostrel::presentation {

inline constexpr platform::Size kApplicationIconSize{64, 64};

// The name of the installed icon (share/icons/hicolor/.../apps/vostrel.*), which the
// desktop entry of the same name gives as its Icon.
inline constexpr const char* kApplicationIconName = "vostrel";

// A new image of the icon, named kApplicationIconName; not a template: its colours are
// its own.
std::shared_ptr<platform::Image> makeApplicationIcon();

}  // namespace vostrel::presentation
