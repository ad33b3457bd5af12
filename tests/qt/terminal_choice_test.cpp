// The choice of the terminal to raise, across the windows every mechanism reports and
// the parent's ancestry: which program, which of its windows, through which mechanism.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/qt/terminal_windows_p.h"

namespace {

using vostrel::platform::qt::Ancestry;
using vostrel::platform::qt::chooseTerminals;
using vostrel::platform::qt::Mechanism;
using vostrel::platform::qt::TerminalChoice;
using vostrel::platform::qt::TerminalWindow;
using vostrel::platform::qt::Wanted;

constexpr Mechanism ewmh = Mechanism::ewmh, sway = Mechanism::swayIpc,
                    kwin = Mechanism::kwinScripting;

// The X11 window ID is what lets a case show the same window seen through two mechanisms. An EWMH
// handle is already that ID, so x11Window is ignored for ewmh. For sway it is passed for XWayland
// or X11 windows and left at 0 for native ones.
TerminalWindow window(Mechanism mechanism, std::uint64_t handle, pid_t pid, std::string klass,
                      std::uint64_t x11Window = 0) {
  TerminalWindow w;
  w.mechanism = mechanism;
  w.handle = handle;
  w.pid = pid;
  w.x11Window = mechanism == ewmh ? handle : x11Window;
  // Instance and class get the same text, so no case here depends on telling them apart.
  w.instance = w.klass = std::move(klass);
  return w;
}

// Used for failure messages only. The mechanism appears as its enum number and handles in decimal,
// so 0x400002 reads as 4194306. No choices gives an empty string.
std::string describe(const std::vector<TerminalChoice>& choices) {
  std::string text;
  for (const auto& c : choices) {
    text += "{mechanism " + std::to_string(int(c.mechanism)) + ", pid " + std::to_string(c.pid) +
            ", " + c.name + ", windows";
    for (auto w : c.windows) text += " " + std::to_string(w);
    text += "} ";
  }
  return text;
}

// Tarnwick is 100; its parents 200 (depth 1), 300 (2), 400 (3).
const Ancestry kAncestry = {{100, 0}, {200, 1}, {300, 2}, {400, 3}};

// In the cases, pids 200, 300 and 400 are ancestors at depths 1, 2 and 3, those from 900 up lie
// outside the ancestry, and 0 means the mechanism gave no process.
TEST(TerminalChoice, TheHostingWindowWinsAcrossMechanisms) {
  struct Case {
    const char* what;
    std::vector<TerminalWindow> windows;
    Wanted wanted;
    std::vector<TerminalChoice> expected;  // best first
  };
  // Two cases worth tracing. For i3, sway window 31 has pid 0 but X11 window 0x600001, which EWMH
  // reports with pid 200, so 31 counts as hosted at depth 1; window 32 matches no EWMH window,
  // gains no pid and is left out. With no host anywhere, sway's foot precedes the EWMH windows,
  // handle 14 joins 11 because both are XTerm of pid 900, Quillterm is dropped as an unknown
  // class, and kitty stays despite pid 0.
  const std::vector<Case> cases = {
      {"an unknown class hosting beats a known terminal that does not",
       {window(ewmh, 11, 900, "XTerm"), window(ewmh, 12, 200, "Quillterm")},
       Wanted::anyTerminal,
       {{ewmh, 200, "Quillterm", {12}}}},
      {"nearest host first, whichever mechanism found each",
       {window(ewmh, 11, 400, "XTerm"), window(kwin, 0, 300, "konsole"),
        window(sway, 7, 200, "foot")},
       Wanted::anyTerminal,
       {{sway, 200, "foot", {7}}, {kwin, 300, "konsole", {0}}, {ewmh, 400, "XTerm", {11}}}},
      {"a native host found by sway beats an XWayland terminal that hosts nothing",
       {window(ewmh, 0x400001, 900, "XTerm"), window(sway, 4, 900, "XTerm", 0x400001),
        window(sway, 5, 200, "org.example.Quill")},
       Wanted::anyTerminal,
       {{sway, 200, "org.example.Quill", {5}}}},
      {"an XWayland host seen by sway and EWMH is focused through sway, once",
       {window(ewmh, 0x400002, 200, "XTerm"), window(sway, 9, 200, "XTerm", 0x400002)},
       Wanted::anyTerminal,
       {{sway, 200, "XTerm", {9}}}},
      {"a program found by KWin and EWMH alike goes through KWin first",
       {window(ewmh, 0x500001, 300, "konsole"), window(kwin, 2, 300, "konsole")},
       Wanted::anyTerminal,
       {{kwin, 300, "konsole", {2}}, {ewmh, 300, "konsole", {0x500001}}}},
      {"i3 names the X11 window without its process; EWMH lends it",
       {window(ewmh, 0x600001, 200, "URxvt"), window(sway, 31, 0, "URxvt", 0x600001),
        window(sway, 32, 0, "XTerm", 0x600002)},
       Wanted::anyTerminal,
       {{sway, 200, "URxvt", {31}}}},
      {"all of a host's windows, in the mechanism's order",
       {window(sway, 3, 300, "foot"), window(sway, 8, 900, "foot"), window(sway, 5, 300, "foot")},
       Wanted::anyTerminal,
       {{sway, 300, "foot", {3, 5}}}},
      {"no host anywhere (tmux, ssh): known terminals by mechanism, then list order",
       {window(ewmh, 11, 900, "XTerm"), window(ewmh, 12, 901, "Quillterm"),
        window(sway, 6, 902, "foot"), window(ewmh, 13, 0, "kitty"), window(ewmh, 14, 900, "XTerm")},
       Wanted::anyTerminal,
       {{sway, 902, "foot", {6}}, {ewmh, 900, "XTerm", {11, 14}}, {ewmh, 0, "kitty", {13}}}},
      {"a host that is no terminal at all still wins over a terminal",
       {window(ewmh, 11, 900, "XTerm"), window(kwin, 1, 300, "org.example.Editor")},
       Wanted::anyTerminal,
       {{kwin, 300, "org.example.Editor", {1}}}},
      {"a host that names no class at all",
       {window(ewmh, 11, 900, "firefox"), window(sway, 2, 200, "")},
       Wanted::anyTerminal,
       {{sway, 200, "", {2}}}},
      {"iTerm2: only its windows, the hosting one first",
       {window(ewmh, 11, 200, "XTerm"), window(ewmh, 12, 901, "iTerm2"),
        window(ewmh, 13, 300, "iTerm2")},
       Wanted::iTermOnly,
       {{ewmh, 300, "iTerm2", {13}}}},
      {"iTerm2 hosting nothing: still its windows, never another terminal",
       {window(ewmh, 11, 200, "XTerm"), window(ewmh, 12, 901, "iTerm2")},
       Wanted::iTermOnly,
       {{ewmh, 901, "iTerm2", {12}}}},
      {"no windows at all", {}, Wanted::anyTerminal, {}},
  };
  // Expectations here don't stop the loop, so one run reports every failing case, each under its
  // description.
  for (const auto& c : cases) {
    const auto chosen = chooseTerminals(c.windows, kAncestry, c.wanted);
    // The vectors are compared whole, so the order of the choices and the order of handles within
    // each choice both count: {3, 5} is not {5, 3}.
    EXPECT_EQ(chosen, c.expected) << c.what << "\n  chosen:   " << describe(chosen)
                                  << "\n  expected: " << describe(c.expected);
  }
}

// Pid 900 is outside the ancestry and firefox is not a known terminal, so neither hosting nor the
// fallback to known classes can pick the window. A host of any class would be chosen, as the cases
// above show.
TEST(TerminalChoice, NothingChosenWhereNoWindowHostsAndNoneIsATerminal) {
  const auto chosen =
      chooseTerminals({window(ewmh, 11, 900, "firefox")}, kAncestry, Wanted::anyTerminal);
  EXPECT_TRUE(chosen.empty()) << describe(chosen);
}

}  // namespace
