#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "launcher/parent.h"
#include "launcher/runner.h"
#include "platform/status_item.h"
#include "platform/timer.h"

namespace vostrel {

class TarnwickMenu;

// What the tick handler and the completions hold: it expires when the controller
// goes, so neither keeps it alive nor reaches it afterwards.
using WeakController = std::weak_ptr<TarnwickMenu* const>;

// The 2-second tick: watches the parent and starts a silent check every 900 seconds
// of delivered ticks. It owns its counter and refers to the controller weakly.
class Tick {
 public:
  static constexpr double kInterval = 2.0;
  static constexpr std::int64_t kCheckEvery = 900;

  explicit Tick(WeakController controller) : controller_(std::move(controller)) {}
  void operator()();
  std::int64_t elapsed() const { return elapsed_; }

 private:
  WeakController controller_;
  std::int64_t elapsed_ = 0;
};

// Vostrel's one controller: the status item, its menu, and the state the update flows
// share. Everything here runs on the main thread.
class TarnwickMenu {
 public:
  TarnwickMenu(std::string launcher, std::int32_t parent, const std::string& runtime);
  // With the parent's descriptor already open (main opens it first thing).
  TarnwickMenu(std::string launcher, std::shared_ptr<const launcher::ParentProcess> parent,
               const std::string& runtime);
  ~TarnwickMenu();
  TarnwickMenu(const TarnwickMenu&) = delete;
  TarnwickMenu& operator=(const TarnwickMenu&) = delete;

  // Menu actions.
  void checkNow();
  void install();
  void openTarnwick();
  void quit();

  void drawStatus();
  void check(bool interactive);
  void run(std::string_view flag, bool confirm, launcher::Completion done);
  void run(std::string_view flag, launcher::Completion done) { run(flag, false, std::move(done)); }

  // Read-only views, for the tick and for tests.
  const platform::StatusItem& statusItem() const { return *status; }
  const platform::MenuEntry& checkEntry() const { return *checkItem; }
  const platform::MenuEntry& installEntry() const { return *installItem; }
  const std::string& availableVersion() const { return available; }
  bool isBusy() const { return busy; }
  const launcher::ParentProcess& parentProcess() const { return *parent; }
  WeakController weak() const { return self_; }

 private:
  std::shared_ptr<TarnwickMenu* const> self_;

  std::unique_ptr<platform::StatusItem> status;
  std::string launcher;
  // The parent, by its process id and the descriptor held on it: the one place the id is kept.
  std::shared_ptr<const launcher::ParentProcess> parent;
  std::shared_ptr<platform::MenuEntry> checkItem;
  std::shared_ptr<platform::MenuEntry> installItem;
  std::string available;
  bool busy = false;
  std::unique_ptr<platform::RepeatingTimer> timer;
};

}  // namespace vostrel
