#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/desktop/processes.h"
#include "tests/desktop/session.h"
#include "tests/desktop/status_notifier.h"

// What the desktop tests share: the stand-in parent, the launcher script with its log,
// and the built binary started inside a private session.
namespace desktop {

// Menu titles as the panel must show them; "…" is the one character U+2026.
inline const QString kOpen = QStringLiteral("Open Tarnwick");
inline const QString kCheck = QStringLiteral("Check for Updates\u2026");
inline const QString kInstall = QStringLiteral("Install and Relaunch\u2026");
inline const QString kQuit = QStringLiteral("Quit Tarnwick");
inline QString installTitle(const QString& version) {
  return QStringLiteral("Install ") + version + QStringLiteral(" and Relaunch\u2026");
}

// The stand-in parent: logs "ready", then "TERM" (and ends) or "USR1" per signal.
class StandIn {
 public:
  // Started directly by the test, or as the command of a terminal (argv before it).
  explicit StandIn(const Environment& env, std::vector<std::string> terminal = {},
                   bool ignoreTerm = false);

  // Waits until it has written "ready" (its handlers are in place).
  bool ready() const;
  std::vector<std::string> log() const;
  // The log once it holds at least count lines (or what it holds at the deadline).
  std::vector<std::string> logOnce(std::size_t count) const;
  // The stand-in's own process id: the terminal's child when run in one.
  pid_t pid() const;
  Child& process() { return child_; }

 private:
  TempDir dir_{"parent"};
  std::filesystem::path log_;
  std::filesystem::path pidFile_;
  Child child_;
  bool inTerminal_;
};

struct VostrelOptions {
  std::string label = "bundled runtime 1.2";
  std::string version;   // what the launcher's check prints; empty: up to date
  bool gate = false;     // each launcher call waits until release()
  Environment extraEnv;  // e.g. TERM_PROGRAM
};

// The built vostrel, started with the launcher script and a parent.
class Vostrel {
 public:
  Vostrel(Session& session, pid_t parent, VostrelOptions options = {});
  ~Vostrel();

  pid_t pid() const { return child_.pid(); }
  Child& process() { return child_; }
  std::string out() const { return readFile(dir_ / "stdout"); }
  std::string err() const { return readFile(dir_ / "stderr"); }

  // Waits for the item to register; null if it does not. The view follows the item
  // through a new registration (a restarted panel).
  const ItemView* item();
  // The alert window once vostrel shows one; nullopt if none comes.
  std::optional<unsigned long> alert();
  // The texts and buttons of the alert vostrel shows, read as a screen reader does
  // (needs a session with accessibility); nullopt if none can be read.
  std::optional<AlertText> alertText() const;
  // Whether vostrel shows any window at all right now.
  bool showsWindows() const;
  // Waits for the window to be active, presses key in it, waits for it to go.
  bool answerAlert(unsigned long window, const std::string& key);

  // Lines the launcher script logged: "--check-update []", "--update [790a]".
  std::vector<std::string> launcherCalls() const;
  // Lets one waiting launcher call go on; false if none came to wait.
  bool release();
  void setVersion(const std::string& version);

 private:
  Session& session_;
  TempDir dir_;
  Child child_;
  std::unique_ptr<ItemView> view_;
};

std::vector<std::string> lines(const std::string& text);

// The vostrel under test: the build's own, or the one VOSTREL_TEST_BINARY names (the
// package test points it at the binary unpacked from the Debian package).
std::string vostrelBinary();

// Base of every test that needs the private desktop.
class DesktopTest : public ::testing::Test {
 protected:
  virtual SessionOptions sessionOptions() const { return {}; }
  void SetUp() override;
  void TearDown() override;

  Session& session() { return *session_; }
  TempDir& scratch() { return scratch_; }

  // The item's menu once condition holds for it; fails the test at the deadline.
  std::vector<MenuEntry> menuWhen(
      const ItemView& item, const std::function<bool(const std::vector<MenuEntry>&)>& condition,
      const std::string& what);

 private:
  std::unique_ptr<Session> session_;
  TempDir scratch_{"test"};
};

// Alpha of the glyph at (x, y) in points of its 22 x 18 canvas, y growing upwards.
// Hosts get square pixmaps with the canvas across the full width, centred vertically.
int glyphAlpha(const QImage& image, double x, double y);
// Whether the item's largest pixmap shows the update dot; nullopt without pixmaps.
std::optional<bool> showsDot(const ItemView& item);

// The window ids ("0x…" words) of an `xwininfo -tree` listing; with a marker, only those
// of the lines that hold it.
std::vector<std::string> windowIds(const std::string& tree, const std::string& marker = {});

// The entry with label, or one that says it is missing.
MenuEntry find(const std::vector<MenuEntry>& menu, const QString& label);
// For conditions that are polled, where a menu not read yet is no failure.
bool enabledIn(const std::vector<MenuEntry>& menu, const QString& label);
bool shownIn(const std::vector<MenuEntry>& menu, const QString& label);

// Every run ends with nothing said on either stream.
#define EXPECT_SILENT(vostrel)                  \
  do {                                          \
    EXPECT_EQ((vostrel).out(), "") << "stdout"; \
    EXPECT_EQ((vostrel).err(), "") << "stderr"; \
  } while (0)

}  // namespace desktop
