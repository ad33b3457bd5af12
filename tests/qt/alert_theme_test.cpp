// Alerts answered from the keyboard under each platform theme Qt picks by the desktop
// (XDG_CURRENT_DESKTOP: GNOME, KDE, or none for Qt's generic one), on a private X server:
// Return answers the default button and Escape the last whatever the theme makes of a
// focused button, Space the focused one; the default button looks unlike the focused
// one; a long text opens at its end and scrolls from the keyboard without the focus.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/xserver.h"

namespace {

// The driver's lines, by their first word (and, for "keys", the case: "keys Return").
std::map<std::string, std::string> reportOf(const std::string& output) {
  std::map<std::string, std::string> report;
  for (const std::string& line : support::lines(output)) {
    const auto space = line.find(' ');
    if (space == std::string::npos) continue;
    std::string key = line.substr(0, space);
    std::string rest = line.substr(space + 1);
    if (key == "keys") {
      const auto colon = rest.find(": ");
      if (colon == std::string::npos) continue;
      key += " " + rest.substr(0, colon);
      rest = rest.substr(colon + 2);
    }
    report[key] = rest;
  }
  return report;
}

// The value after name in a line of "name value" pairs.
std::string field(const std::string& line, const std::string& name) {
  std::istringstream words(line);
  for (std::string word; words >> word;)
    if (word == name && words >> word) return word;
  return {};
}

int number(const std::string& line, const std::string& name) {
  const std::string value = field(line, name);
  return value.empty() ? -1 : std::stoi(value.substr(0, value.find('/')));
}

double distance(const std::string& a, const std::string& b) {
  if (a.size() != 6 || b.size() != 6) return 0;
  double sum = 0;
  for (int i = 0; i < 3; ++i) {
    const int x = std::stoi(a.substr(2 * i, 2), nullptr, 16);
    const int y = std::stoi(b.substr(2 * i, 2), nullptr, 16);
    sum += (x - y) * (x - y);
  }
  return std::sqrt(sum);
}

TEST(AlertThemes, ReturnAnswersTheDefaultButtonEscapeTheLastAndSpaceTheFocusedOneUnderEachTheme) {
  support::TempDir dir("themes");
  support::XServer server(dir / "xvfb.log", "1024x768x24");
  if (server.display().empty()) GTEST_SKIP() << "no Xvfb to run a private X server";
  const struct {
    const char* desktop;  // XDG_CURRENT_DESKTOP; empty: unset
    bool returnPressesFocused;
  } themes[] = {{"GNOME", true}, {"KDE", false}, {"", false}};
  for (const auto& theme : themes) {
    SCOPED_TRACE(std::string("XDG_CURRENT_DESKTOP=") + theme.desktop);
    support::TempDir home("home");
    support::SpawnOptions options;
    options.argv = {support::program("alert-keys-driver")};
    options.env = support::baseEnvironment();
    options.env["DISPLAY"] = server.display();
    options.env["QT_QPA_PLATFORM"] = "xcb";
    if (*theme.desktop) options.env["XDG_CURRENT_DESKTOP"] = theme.desktop;
    // Nothing of this machine's desktop: no settings of its own, no session bus.
    options.env["HOME"] = home.path().string();
    options.env["XDG_CONFIG_HOME"] = (home / "config").string();
    options.env["XDG_RUNTIME_DIR"] = home.path().string();
    options.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/vostrel-test-bus";
    options.stdoutPath = home / "out";
    options.stderrPath = home / "err";
    support::Child driver(options);
    const auto status = driver.waitExit(std::chrono::seconds(90));
    ASSERT_TRUE(status) << "the driver did not finish";
    const std::string output = support::readFile(home / "out");
    ASSERT_TRUE(support::exitedNormally(status) && WEXITSTATUS(*status) == 0)
        << support::describeStatus(*status) << "\n"
        << output << support::readFile(home / "err");
    auto report = reportOf(output);

    // The theme is the one the desktop picks: GNOME's has Return press a focused button.
    EXPECT_EQ(number(report["theme"], "return-presses-focused"), int(theme.returnPressesFocused))
        << report["theme"];

    const struct {
      const char* keys;
      int answer;  // 0 "Install", 1 "Cancel"
    } cases[] = {{"Return", 0}, {"Enter", 0}, {"Escape", 1}, {"Space", 1}, {"Shift+Tab Space", 0}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.keys);
      const std::string& line = report[std::string("keys ") + c.keys];
      ASSERT_FALSE(line.empty()) << output;
      EXPECT_EQ(field(line, "focused"), "Cancel") << "the focus did not start on the last button";
      EXPECT_EQ(number(line, "closed"), 1) << "the keys did not answer the alert: " << line;
      EXPECT_EQ(number(line, "answer"), c.answer) << line;
    }

    // "Install" (the default) is drawn unlike "Cancel" (the focus), and the focus shows on
    // "Install" once it moves there.
    const std::string& look = report["look"];
    EXPECT_GT(distance(field(look, "default"), field(look, "other")), 60) << look;
    EXPECT_GT(number(look, "focus-shown"), 10) << look;

    // A long text opens at its end; Ctrl+Home, Page Down and Ctrl+End scroll it with the
    // focus on "OK", and Return still answers.
    const std::string& scroll = report["scroll"];
    const int maximum =
        std::stoi(field(scroll, "open").substr(field(scroll, "open").find('/') + 1));
    EXPECT_GT(maximum, 0) << scroll;
    EXPECT_EQ(number(scroll, "open"), maximum) << scroll;
    EXPECT_NE(scroll.find("last-line error: the last line"), std::string::npos) << scroll;
    EXPECT_EQ(number(scroll, "home"), 0) << scroll;
    EXPECT_GT(number(scroll, "next-page"), 0) << scroll;
    EXPECT_LT(number(scroll, "next-page"), maximum) << scroll;
    EXPECT_EQ(number(scroll, "end"), maximum) << scroll;
    EXPECT_EQ(number(scroll, "answer"), 0) << scroll;
  }
}

}  // namespace
