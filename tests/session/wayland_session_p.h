#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/files.h"

// What the parts of WaylandSession (one file per kind of desktop) share.
namespace desktop::wayland {

// The unprivileged user a root test process runs the session as.
inline constexpr uid_t kNobody = 65534;

// The output of every session.
inline constexpr int kWidth = 1280, kHeight = 800;

inline const std::filesystem::path kGnomeTerminalServer = "/usr/libexec/gnome-terminal-server";
inline const std::filesystem::path kAppIndicatorExtension =
    "/usr/share/gnome-shell/extensions/ubuntu-appindicators@ubuntu.com";
inline const std::string kAppIndicatorUuid = "ubuntu-appindicators@ubuntu.com";
inline const std::filesystem::path kActivityManager =
    "/usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd";

// The session's user owns what it must write in; everything stays readable for the
// test process.
inline void handOver(const std::filesystem::path& path, mode_t mode = 0755) {
  chmod(path.c_str(), mode);
  if (geteuid() == 0 && lchown(path.c_str(), kNobody, kNobody) != 0) {
  }
}

inline void makeUserDir(const std::filesystem::path& path, mode_t mode = 0755) {
  std::filesystem::create_directories(path);
  handOver(path, mode);
}

inline void writeScript(const std::filesystem::path& path, const std::string& text) {
  support::writeFile(path, text);
  chmod(path.c_str(), 0755);
}

// A JavaScript string literal of the text (as JSON writes it).
std::string jsString(const std::string& text);

// The evdev code of a key named as xdotool spells it ("Return", "Escape", "Down"); 0
// for one the tests do not use.
int evdevCode(const std::string& key);

}  // namespace desktop::wayland
