#include "tests/support/bus.h"

#include "tests/support/files.h"

namespace support {
namespace {

// Any user may connect: a session whose programs run as an unprivileged user (the
// Wayland one, when the tests run as root) shares it with the test process.
constexpr const char* kConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@DIR@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

constexpr int kReportFd = 3;

}  // namespace

SessionBus::SessionBus(const std::filesystem::path& dir) {
  std::string config = kConfig;
  config.replace(config.find("@DIR@"), 5, dir.string());
  writeFile(dir / "bus.conf", config);
  Pipe report;
  SpawnOptions options;
  options.argv = {"dbus-daemon", "--config-file=" + (dir / "bus.conf").string(), "--nofork",
                  "--print-address=" + std::to_string(kReportFd)};
  options.env = baseEnvironment();
  options.stderrPath = dir / "bus.log";
  options.passFds = {{kReportFd, report.write}};
  daemon_ = Child(options);
  report.closeWrite();
  const auto address = readLine(report.read);
  if (address) address_ = *address;
}

}  // namespace support
