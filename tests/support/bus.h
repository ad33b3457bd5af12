#pragma once

#include <filesystem>
#include <string>

#include "tests/support/child.h"

// A session bus of the test's own (dbus-daemon), stopped with the object. It activates
// no service, so nothing of the machine's desktop can start on it; any user may connect.
namespace support {

class SessionBus {
 public:
  // Its configuration, socket and log go into dir.
  explicit SessionBus(const std::filesystem::path& dir);

  // The address to connect to; empty if it did not start.
  const std::string& address() const { return address_; }
  Child& process() { return daemon_; }

 private:
  Child daemon_;
  std::string address_;
};

}  // namespace support
