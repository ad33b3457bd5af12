// The running-application registry on Linux: every mechanism that can see windows is
// asked, and the window hosting Tarnwick is chosen across all of them.
#include "platform/running_apps.h"

#include <iterator>

#include "platform/qt/terminal_windows_p.h"

namespace platform {

namespace qt {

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

bool RunningApplication::activate(bool allWindows) const {
  if (windows_.empty()) return false;
  if (mechanism_ < 0 || mechanism_ > int(qt::Mechanism::kwinScripting)) return false;
  const auto backend = qt::makeBackend(qt::Mechanism(mechanism_));
  if (!backend) return false;
  return backend->focus(pid_, std::vector<std::uint64_t>(windows_.begin(), windows_.end()),
                        allWindows);
}

std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(const std::string& bundleId,
                                                                        pid_t near) {
  qt::Wanted wanted;
  if (bundleId == kTerminalBundle)
    wanted = qt::Wanted::anyTerminal;
  else if (bundleId == kITermBundle)
    wanted = qt::Wanted::iTermOnly;
  else
    return {};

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
    apps.emplace_back(choice.pid, std::move(choice.name),
                      std::vector<unsigned long>(choice.windows.begin(), choice.windows.end()),
                      int(choice.mechanism));
  return apps;
}

}  // namespace platform
