#pragma once

#include <string>

namespace vostrel::presentation {

// Shows a modal alert with title (a fixed text) as its message and detail as its
// informative text, as shownDetail shows it (should memory run out for that, a short
// fixed text instead), with one "OK" button, or "Install" then "Cancel" when confirm is
// true. Vostrel comes to the front first. Blocks until a button is pressed; returns its
// response (platform::Alert::firstButtonReturn for the first button, "OK" or "Install").
int alert(const std::string& title, const std::string& detail, bool confirm = false);

}  // namespace vostrel::presentation
