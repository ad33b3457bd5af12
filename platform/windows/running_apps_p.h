#pragma once

#include "platform/windows/terminal_windows_p.h"
#include "platform/running_apps.h"

// What the registry's entries are on Linux: one program's windows, as one mechanism
// names them and raises them.
namespace vostrel::platform {

struct RunningApplication::Impl {
  static RunningApplication make(qt::TerminalChoice choice) {
    return RunningApplication(std::make_unique<Impl>(Impl{std::move(choice)}));
  }
  static const Impl& of(const RunningApplication& app) { return *app.impl_; }

  qt::TerminalChoice choice;
};

}  // namespace vostrel::platform
