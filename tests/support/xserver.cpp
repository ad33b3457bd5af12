/*
 * Starts Xvfb and learns which display it picked by reading one line from a pipe passed to it as
 * descriptor 3.
 */
#include "tests/support/xserver.h"

namespace support {
namespace {

constexpr int kReportFd = 3;

}  // namespace

XServer::XServer(const std::filesystem::path& log, const std::string& screen) {
  Pipe report;
  SpawnOptions options;
  options.argv = {"Xvfb",      "-displayfd", std::to_string(kReportFd),
                  "-nolisten", "tcp",        "-noreset",
                  "-audit",    "2",          "-screen",
                  "0",         screen};
  options.env = baseEnvironment();
  options.stderrPath = log;
  options.passFds = {{kReportFd, report.write}};
  server_ = Child(options);
  // While this process holds a write end, the pipe gives no end of file, even if the server has
  // died.
  report.closeWrite();
  const auto number = readLine(report.read);
  if (number && !number->empty()) display_ = ":" + *number;
}

}  // namespace support
