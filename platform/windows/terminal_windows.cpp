// How the registry chooses, across every mechanism that sees windows, the one hosting
// Tarnwick.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>

#include "platform/windows/terminal_windows_p.h"

namespace vostrel::platform::qt {

namespace {

// Terminal emulators known by window class (WM_CLASS instance or class, or a Wayland
// app id), lower case. They serve only where no window hosts Tarnwick: inside tmux or
// over ssh, where its terminal is no ancestor of it.
constexpr std::string_view kTerminalClasses[] = {
    "xterm",
    "uxterm",
    "urxvt",
    "rxvt",
    "rxvt-unicode",
    "gnome-terminal-server",
    "gnome-terminal",
    "org.gnome.terminal",
    "konsole",
    "org.kde.konsole",
    "xfce4-terminal",
    "alacritty",
    "kitty",
    "foot",
    "footclient",
    "st",
    "st-256color",
    "terminator",
    "tilix",
    "com.gexperts.tilix",
    "lxterminal",
    "qterminal",
    "mate-terminal",
    "wezterm",
    "org.wezfurlong.wezterm",
    "terminology",
    "sakura",
    "guake",
    "tilda",
    "yakuake",
    "kgx",
    "org.gnome.console",
    "ptyxis",
    "org.gnome.ptyxis",
    "termite",
    "eterm",
    "aterm",
    "roxterm",
    "cool-retro-term",
    "deepin-terminal",
    "io.elementary.terminal",
    "contour",
    "rio",
    "ghostty",
    "com.mitchellh.ghostty",
    "mlterm",
    "tabby",
};
constexpr std::string_view kITermClasses[] = {"iterm2"};

// Window classes are ASCII by convention; the C library's tolower follows the locale,
// and under tr_TR 'I' does not become 'i'.
std::string asciiLower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return lowered;
}

int rank(Mechanism mechanism) {
  const auto* found = std::find(std::begin(kMechanismOrder), std::end(kMechanismOrder), mechanism);
  return int(found - std::begin(kMechanismOrder));
}

std::optional<pid_t> parentOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // "pid (comm) state ppid ...": comm is any bytes but NUL (spaces, parentheses, line
  // feeds), so the fields are read after its last ')', in the whole file.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  char state = 0;
  long ppid = 0;
  if (!(rest >> state >> ppid)) return std::nullopt;
  return pid_t(ppid);
}

}  // namespace

bool isKnownTerminal(const TerminalWindow& window, Wanted wanted) {
  const std::string instance = asciiLower(window.instance), klass = asciiLower(window.klass);
  auto in = [&](const auto& table) {
    return std::any_of(std::begin(table), std::end(table),
                       [&](std::string_view c) { return instance == c || klass == c; });
  };
  return wanted == Wanted::iTermOnly ? in(kITermClasses) : in(kTerminalClasses);
}

Ancestry ancestryOf(pid_t near) {
  Ancestry chain;
  pid_t pid = near;
  for (int depth = 0; pid > 1 && depth < 256 && !chain.count(pid); ++depth) {
    chain[pid] = depth;
    const auto parent = parentOf(pid);
    if (!parent) break;
    pid = *parent;
  }
  return chain;
}

std::vector<TerminalChoice> chooseTerminals(std::vector<TerminalWindow> windows,
                                            const Ancestry& ancestry, Wanted wanted) {
  std::stable_sort(windows.begin(), windows.end(),
                   [](const TerminalWindow& a, const TerminalWindow& b) {
                     return rank(a.mechanism) < rank(b.mechanism);
                   });

  // An X11 window seen by several mechanisms (i3 names it without its process, EWMH
  // with it; sway and EWMH both name an XWayland window) counts once.
  std::map<std::uint64_t, pid_t> pidOfX11Window;
  for (const TerminalWindow& window : windows)
    if (window.x11Window && window.pid > 0) pidOfX11Window.emplace(window.x11Window, window.pid);
  std::set<std::uint64_t> seen;
  std::vector<TerminalWindow> unique;
  for (TerminalWindow& window : windows) {
    if (window.x11Window) {
      if (!seen.insert(window.x11Window).second) continue;
      if (window.pid <= 0) {
        const auto known = pidOfX11Window.find(window.x11Window);
        if (known != pidOfX11Window.end()) window.pid = known->second;
      }
    }
    if (wanted == Wanted::iTermOnly && !isKnownTerminal(window, wanted)) continue;
    unique.push_back(std::move(window));
  }

  auto depth = [&ancestry](const TerminalWindow& window) -> std::optional<int> {
    if (window.pid <= 0) return std::nullopt;
    const auto found = ancestry.find(window.pid);
    if (found == ancestry.end()) return std::nullopt;
    return found->second;
  };
  const bool hosted = std::any_of(unique.begin(), unique.end(),
                                  [&](const TerminalWindow& w) { return depth(w).has_value(); });

  // One choice per program and mechanism, in the order each is first met.
  std::vector<TerminalChoice> choices;
  std::vector<int> depths;
  std::map<std::string, std::size_t> index;
  for (const TerminalWindow& window : unique) {
    const auto distance = depth(window);
    if (hosted ? !distance : !isKnownTerminal(window, wanted)) continue;
    const std::string key =
        std::to_string(int(window.mechanism)) + ":" +
        (window.pid > 0 ? "pid:" + std::to_string(window.pid) : "class:" + window.klass);
    auto found = index.find(key);
    if (found == index.end()) {
      found = index.emplace(key, choices.size()).first;
      choices.push_back({window.mechanism,
                         std::max<pid_t>(window.pid, 0),
                         window.klass.empty() ? window.instance : window.klass,
                         {}});
      depths.push_back(distance.value_or(0));
    }
    choices[found->second].windows.push_back(window.handle);
  }

  if (hosted) {
    std::vector<std::size_t> order(choices.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return depths[a] < depths[b]; });
    std::vector<TerminalChoice> sorted;
    for (std::size_t i : order) sorted.push_back(std::move(choices[i]));
    choices = std::move(sorted);
  }
  return choices;
}

}  // namespace vostrel::platform::qt
