#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/desktop_panel.h"
#include "bench/options.h"
#include "bench/report.h"
#include "tests/session/x11_session.h"
#include "tests/support/child.h"

// Vostrel in a private desktop, against the baseline tray measured in the same run. One
// file per figure: start-up (desktop_startup.cpp), idle CPU, wake-ups and memory
// (desktop_idle.cpp), following the parent's end (desktop_parent_exit.cpp), and how soon
// a found update shows in the menu (desktop_check.cpp).
namespace bench {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Both programs have seven top-level entries, separators and the hidden one included.
constexpr std::size_t kMenuEntries = 7;
constexpr auto kDeadline = 30s;
constexpr double kTickSeconds = 2.0;

[[noreturn]] void fail(const std::string& why);

// What every figure uses: the session, its panel, the programs and their launchers.
class DesktopBench {
 public:
  DesktopBench(const Options& options, desktop::X11Session& session, Panel& panel);

  bool shortRun() const { return options_.shortMode; }
  Panel& panel() { return panel_; }
  Details& details() { return details_; }
  const fs::path& work() const { return work_; }
  std::string stamp() const { return options_.value("stamp"); }
  // Up to date: the start-up check prints nothing.
  const fs::path& quietLauncher() const { return quiet_; }
  // A found update, told only once the gate opens; the script's last act notes its exit.
  const fs::path& gatedLauncher() const { return gated_; }

  // The stand-in parent: a process that lives until it is killed.
  support::Child parent();
  support::Child vostrel(const support::Child& parent, const fs::path& launcher,
                         const support::Environment& extra = {});
  support::Child baseline(const support::Child& parent);
  // Waits until the panel follows the tray's item and menu; ends the run if it does not.
  TrayItem shown(support::Child& tray, const char* what);
  std::string log(const std::string& name) const;

 private:
  support::Child start(const std::vector<std::string>& argv, const support::Environment& extra,
                       const std::string& logName);

  const Options& options_;
  desktop::X11Session& session_;
  Panel& panel_;
  fs::path work_;
  Details details_;
  fs::path quiet_, gated_;
};

void startupFigures(DesktopBench& bench);
void idleFigures(DesktopBench& bench);
void parentExitFigures(DesktopBench& bench);
void checkFigures(DesktopBench& bench);

}  // namespace bench
