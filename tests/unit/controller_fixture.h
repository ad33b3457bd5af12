#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/TarnwickMenu.h"
#include "platform/image.h"
#include "platform/testing.h"
#include "presentation/shown_text.h"
#include "tests/unit/support.h"

// The controller's tests share this: a launcher script whose answers each test sets, a
// real stand-in parent, and the controller started with both.
namespace controllertest {

using testsupport::readLines;
using testsupport::StandIn;
using testsupport::StandInOptions;
using testsupport::TempDir;
using vostrel::platform::testing::ShownAlert;

inline const std::string kEllipsis = "\xE2\x80\xA6";

// Counts the fills of an image, so a test can tell the glyph with its dot (three
// shapes) from the one without (two).
struct FillCounter : vostrel::platform::Canvas {
  int fills = 0;
  void setFill(vostrel::platform::Color) override {}
  void fill(const vostrel::platform::Path&) override { ++fills; }
};

inline int glyphShapes(const vostrel::TarnwickMenu& menu) {
  auto* button = const_cast<vostrel::platform::StatusItem&>(menu.statusItem()).button();
  if (!button || !button->image()) return -1;
  FillCounter counter;
  button->image()->draw(counter);
  return counter.fills;
}

// A launcher script driven by files in its folder: what --check-update and --update
// print and exit with, and a gate (a FIFO) that holds a run until the test opens it.
class Launcher {
 public:
  explicit Launcher(const TempDir& dir) : dir_(dir) {
    path_ = dir.write("launcher.sh",
                      "d=$(dirname \"$0\")\n"
                      "echo \"$1\" >> \"$d/calls\"\n"
                      "[ -p \"$d/gate\" ] && read x < \"$d/gate\"\n"
                      "case \"$1\" in\n"
                      "  --check-update) cat \"$d/check.out\" 2>/dev/null\n"
                      "    exit $(cat \"$d/check.status\" 2>/dev/null || echo 0);;\n"
                      "  --update) read line; echo \"stdin:$line\" >> \"$d/calls\"\n"
                      "    cat \"$d/update.out\" 2>/dev/null\n"
                      "    exit $(cat \"$d/update.status\" 2>/dev/null || echo 0);;\n"
                      "esac\n"
                      "exit 64\n");
  }
  const std::string& path() const { return path_; }
  void check(const std::string& output, int status = 0) {
    dir_.write("check.out", output);
    dir_.write("check.status", std::to_string(status));
  }
  void update(const std::string& output, int status = 0) {
    dir_.write("update.out", output);
    dir_.write("update.status", std::to_string(status));
  }
  void closeGate() { mkfifo(dir_.file("gate").c_str(), 0600); }
  // Puts a line into the gate and removes its name. The FIFO is held open for reading and
  // writing here, so the line waits in it for a run that has not reached the gate yet,
  // and a run that opens it later still finds a writer instead of blocking for good.
  void release() {
    const auto gate = dir_.file("gate");
    if (held_ >= 0) close(held_);
    held_ = open(gate.c_str(), O_RDWR | O_NONBLOCK);
    if (held_ >= 0 && write(held_, "go\n", 3) < 0) {
    }
    unlink(gate.c_str());
  }
  ~Launcher() {
    if (held_ >= 0) close(held_);
  }
  std::vector<std::string> calls() const { return readLines(dir_.file("calls")); }

 private:
  const TempDir& dir_;
  std::string path_;
  int held_ = -1;
};

class Controller : public ::testing::Test {
 protected:
  void SetUp() override {
    // The controller's own tick must never fire here; the tick has its own tests.
    vostrel::platform::testing::setTimeScale(1e6);
    vostrel::platform::testing::setStatusItemsHaveButton(true);
    vostrel::platform::testing::onAlertShown([this](const ShownAlert& alert) {
      alerts.push_back(alert);
      vostrel::platform::testing::pressAlertButton(answer);
    });
    vostrel::platform::testing::onTerminate([this] { ++terminations; });
    parent = std::make_unique<StandIn>();
  }
  void TearDown() override {
    vostrel::platform::testing::onAlertShown(nullptr);
    vostrel::platform::testing::onTerminate(nullptr);
    vostrel::platform::testing::setTimeScale(1);
    // Runs still outstanding complete into an expired controller and are dropped.
    if (menu) settle();
    menu.reset();
  }

  void start(const std::string& runtime = "Runtime 1.0") {
    menu = std::make_unique<vostrel::TarnwickMenu>(launcher.path(), parent->pid(), runtime);
  }
  // Waits until no run is outstanding.
  void settle() {
    ASSERT_TRUE(vostrel::platform::testing::runUntil([&] { return !menu->isBusy(); }));
  }
  // Waits until the launcher has been called n times and the last run has completed.
  void settleAfterCalls(std::size_t n) {
    ASSERT_TRUE(vostrel::platform::testing::runUntil(
        [&] { return launcher.calls().size() >= n && !menu->isBusy(); }));
  }
  vostrel::platform::MenuEntry& entry(std::size_t index) {
    return *menu->statusItem().menu()->entries().at(index);
  }

  TempDir dir;
  Launcher launcher{dir};
  std::unique_ptr<StandIn> parent;
  std::unique_ptr<vostrel::TarnwickMenu> menu;
  std::vector<ShownAlert> alerts;
  std::size_t answer = 0;
  int terminations = 0;
};

// How outside text shows: control pictures, U+FFFD, and the directional isolates.
inline const std::string kNulPicture = "\xE2\x90\x80";          // U+2400
inline const std::string kBelPicture = "\xE2\x90\x87";          // U+2407
inline const std::string kLfPicture = "\xE2\x90\x8A";           // U+240A
inline const std::string kCrPicture = "\xE2\x90\x8D";           // U+240D
inline const std::string kEscPicture = "\xE2\x90\x9B";          // U+241B
inline const std::string kDelPicture = "\xE2\x90\xA1";          // U+2421
inline const std::string kReplacement = "\xEF\xBF\xBD";         // U+FFFD
inline const std::string kFirstStrong = "\xE2\x81\xA8";         // U+2068 FIRST STRONG ISOLATE
inline const std::string kPopIsolate = "\xE2\x81\xA9";          // U+2069 POP DIRECTIONAL ISOLATE
inline const std::string kOverride = "\xE2\x80\xAE";            // U+202E RIGHT-TO-LEFT OVERRIDE
inline const std::string kRightToLeftIsolate = "\xE2\x81\xA7";  // U+2067
inline const std::string kHebrew = "\xD7\x92\xD7\xA8\xD7\xA1\xD7\x94";  // four Hebrew letters

// The shell cannot be started while this lives: exec fails as for a missing /bin/sh.
class NoShell {
 public:
  NoShell() { vostrel::launcher::testing::setShell("/nonexistent/sh"); }
  ~NoShell() { vostrel::launcher::testing::setShell(""); }
};

inline const std::string kNoShell = "Could not start /nonexistent/sh: No such file or directory";

}  // namespace controllertest
