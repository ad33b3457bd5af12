// The running-application registry on Linux: every mechanism that can see windows is
// asked, and the window hosting Tarnwick is chosen across all of them. The questions go
// out at once and their answers come as events; the main thread waits on none of them.
#include "platform/running_apps.h"

#include <QTimer>
#include <array>
#include <iterator>

#include "platform/windows/running_apps_p.h"
#include "platform/windows/terminal_windows_p.h"
#include "platform/windows/window_backend_p.h"

namespace vostrel::platform {

namespace {

using qt::kMechanismOrder;
constexpr std::size_t kMechanisms = std::size(kMechanismOrder);

// One question to every mechanism, answered once all have answered (each within its own
// deadline).
class Query {
 public:
  using Done = std::function<void(std::vector<RunningApplication>)>;

  Query(qt::Wanted wanted, pid_t near, Done done)
      : wanted_(wanted), near_(near), done_(std::move(done)) {
    for (std::size_t i = 0; i < kMechanisms; ++i) {
      backends_[i] = qt::makeBackend(kMechanismOrder[i]);
      backends_[i]->windows([this, i](qt::WindowBackend::Windows seen) {
        answers_[i] = std::move(seen);
        if (++answered_ == kMechanisms) finish();
      });
    }
  }

 private:
  void finish() {
    std::vector<qt::TerminalWindow> windows;
    for (auto& seen : answers_)
      if (seen)
        windows.insert(windows.end(), std::make_move_iterator(seen->begin()),
                       std::make_move_iterator(seen->end()));
    std::vector<RunningApplication> apps;
    // The ancestry as it is now, once the windows are known.
    for (qt::TerminalChoice& choice :
         qt::chooseTerminals(std::move(windows), qt::ancestryOf(near_), wanted_))
      apps.push_back(RunningApplication::Impl::make(std::move(choice)));
    Done done = std::move(done_);
    // done may ask again, which ends this query: nothing is touched after it.
    done(std::move(apps));
  }

  qt::Wanted wanted_;
  pid_t near_;
  Done done_;
  std::array<std::unique_ptr<qt::WindowBackend>, kMechanisms> backends_;
  std::array<qt::WindowBackend::Windows, kMechanisms> answers_;
  std::size_t answered_ = 0;
};

// The question being asked and the activation on its way: a newer one supersedes each.
// Never destroyed: what they hold may outlive the application object.
std::unique_ptr<Query>& asking = *new std::unique_ptr<Query>;
std::unique_ptr<qt::WindowBackend>& activating = *new std::unique_ptr<qt::WindowBackend>;

}  // namespace

RunningApplication::RunningApplication(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RunningApplication::~RunningApplication() = default;
RunningApplication::RunningApplication(RunningApplication&&) noexcept = default;
RunningApplication& RunningApplication::operator=(RunningApplication&&) noexcept = default;

void RunningApplication::activate(bool allWindows, std::function<void(bool)> done) const {
  const qt::TerminalChoice& choice = impl_->choice;
  activating.reset();
  if (!choice.windows.empty()) activating = qt::makeBackend(choice.mechanism);
  if (!activating) {
    if (done) QTimer::singleShot(0, [done = std::move(done)] { done(false); });
    return;
  }
  activating->focus(choice.pid, choice.windows, allWindows, std::move(done));
}

void runningApplicationsWithBundleIdentifier(
    const std::string& bundleId, pid_t near,
    std::function<void(std::vector<RunningApplication>)> done) {
  std::optional<qt::Wanted> wanted;
  if (bundleId == kTerminalBundle)
    wanted = qt::Wanted::anyTerminal;
  else if (bundleId == kITermBundle)
    wanted = qt::Wanted::iTermOnly;

  // Superseded: the older question's answer is never given.
  std::unique_ptr<Query> older = std::move(asking);
  older.reset();
  if (!wanted) {
    QTimer::singleShot(0, [done = std::move(done)] { done({}); });
    return;
  }
  asking = std::make_unique<Query>(*wanted, near,
                                   [done = std::move(done)](std::vector<RunningApplication> apps) {
                                     // Ended with its answer; taken out first, as the answer may
                                     // ask anew.
                                     const std::unique_ptr<Query> ended = std::move(asking);
                                     done(std::move(apps));
                                   });
}

}  // namespace vostrel::platform
