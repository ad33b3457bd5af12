#pragma once

#include <filesystem>
#include <string>

#include "tests/support/child.h"

// A private X server (Xvfb) on a display number it picks itself, stopped with the object.
namespace support {

class XServer {
 public:
  // Its messages go to log; -audit 2 has them name each client's connection.
  explicit XServer(const std::filesystem::path& log, const std::string& screen = "1280x800x24");

  // ":N"; empty if it did not start.
  const std::string& display() const { return display_; }
  Child& process() { return server_; }

 private:
  Child server_;
  std::string display_;
};

}  // namespace support
