// The running-application registry on Linux: every mechanism that can see windows is
// asked, and the window hosting Tarnwick is chosen across all of them.
#include "platform/running_apps.h"

#include <iterator>

#include "platform/qt/running_apps_p.h"
#include "platform/qt/terminal_windows_p.h"

namespace vostrel::platform {

namespace qt {

// Turns a bundle identifier into application handles and later raises their windows. A lookup
// pools what the backends list, lets chooseTerminals pick from the pool, and wraps each choice in
// a RunningApplication. The choice carries its mechanism, so activate() can build a new backend of
// the same kind instead of keeping the one that listed the windows.
std::unique_ptr<WindowBackend> makeBackend(Mechanism mechanism) {
  switch (mechanism) {
    case Mechanism::ewmh:
      return makeEwmhBackend();
    case Mechanism::swayIpc:
      return makeSwayBackend();
    case Mechanism::kwinScripting:
      return makeKWinBackend();
  }
  return nullptr;
}

}  // namespace qt

RunningApplication::RunningApplication(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is a complete type, as unique_ptr needs to delete it.
RunningApplication::~RunningApplication() = default;
RunningApplication::RunningApplication(RunningApplication&&) noexcept = default;
RunningApplication& RunningApplication::operator=(RunningApplication&&) noexcept = default;

// A moved-from handle has a null impl_, so it may only be destroyed or assigned to.
pid_t RunningApplication::pid() const { return impl_->choice.pid; }
const std::string& RunningApplication::name() const { return impl_->choice.name; }

bool RunningApplication::activate(bool allWindows) const {
  const qt::TerminalChoice& choice = impl_->choice;
  if (choice.windows.empty()) return false;
  const auto backend = qt::makeBackend(choice.mechanism);
  if (!backend) return false;
  return backend->focus(choice.pid, choice.windows, allWindows);
}

std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(const std::string& bundleId,
                                                                        pid_t near) {
  qt::Wanted wanted;
  // Any other identifier gives an empty list before a backend is made.
  if (bundleId == kTerminalBundle)
    wanted = qt::Wanted::anyTerminal;
  else if (bundleId == kITermBundle)
    wanted = qt::Wanted::iTermOnly;
  else
    return {};

  // Filled in kMechanismOrder; a window that two mechanisms report is in here twice, as nothing is
  // merged before chooseTerminals.
  std::vector<qt::TerminalWindow> windows;
  for (qt::Mechanism mechanism : qt::kMechanismOrder) {
    const auto backend = qt::makeBackend(mechanism);
    if (!backend) continue;
    if (auto seen = backend->windows())
      windows.insert(windows.end(), std::make_move_iterator(seen->begin()),
                     std::make_move_iterator(seen->end()));
  }

  std::vector<RunningApplication> apps;
  for (qt::TerminalChoice& choice :
       qt::chooseTerminals(std::move(windows), qt::ancestryOf(near), wanted))
    apps.push_back(RunningApplication::Impl::make(std::move(choice)));
  return apps;
}

}  // namespace vostrel::platform
