#include "tests/support/standin.h"

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/programs.h"

namespace support {
namespace {

// The build tree may lie under a folder only root can enter (a private temporary folder),
// so a program run as another user runs from a copy in a folder everyone can reach,
// removed when the test process ends.
class ReachableCopies {
 public:
  ReachableCopies()
      : folder_(std::filesystem::temp_directory_path() /
                ("vostrel-as-user-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(folder_);
    // The mode create_directories gives depends on the umask, so it is set explicitly.
    chmod(folder_.c_str(), 0755);
  }
  ~ReachableCopies() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  // Copies are kept by file name alone: the first call copies, later ones reuse it.
  std::string of(const std::string& program) {
    const auto copy = folder_ / std::filesystem::path(program).filename();
    if (!std::filesystem::exists(copy)) {
      std::filesystem::copy_file(program, copy);
      chmod(copy.c_str(), 0755);
    }
    return copy.string();
  }

 private:
  std::filesystem::path folder_;
};

std::string quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

std::vector<std::string> asUser(const std::string& user, std::vector<std::string> argv) {
  if (user.empty()) return argv;
  // Built on the first call that names a user, so other test processes create no folder.
  static ReachableCopies copies;
  argv.front() = copies.of(argv.front());
  // With user "bob", {"/b/tool", "x"} becomes {helper, "bob", "<copy folder>/tool", "x"}. argv
  // must not be empty.
  argv.insert(argv.begin(), {program("fault-as-user"), user});
  return argv;
}

StandIn::StandIn(const Environment& env, std::vector<std::string> terminal, bool ignoreTerm)
    : StandIn(
          StandInOptions{.env = env, .terminal = std::move(terminal), .ignoreTerm = ignoreTerm}) {}

// The initialisers rely on the declaration order ownDir_, log_, pidFile_. inTerminal_ has to be
// settled here, before the body moves options.terminal away.
StandIn::StandIn(StandInOptions options)
    : log_((options.dir.empty() ? ownDir_.path() : options.dir) / "parent.log"),
      pidFile_(log_.parent_path() / "parent.pid"),
      inTerminal_(!options.terminal.empty() || options.host) {
  const auto dir = log_.parent_path();
  // Another user must be able to create the log here. A folder the caller gave keeps its mode.
  if (options.dir.empty()) chmod(dir.c_str(), options.user.empty() ? 0755 : 0777);
  const std::string standIn = program("standin-parent");
  std::vector<std::string> argv = {options.program ? options.program(standIn) : standIn,
                                   log_.string()};
  if (options.ignoreTerm) argv.push_back("--ignore-term");
  if (options.catchTerminalKeys) argv.push_back("--catch-terminal-keys");
  SpawnOptions spawn;
  spawn.env = std::move(options.env);
  spawn.stdoutPath = dir / "parent.out";
  spawn.stderrPath = dir / "parent.err";
  if (inTerminal_) {
    // The shell writes its id and becomes the stand-in, so the window is its parent.
    std::string command = "echo $$ > " + quoted(pidFile_.string()) + "; exec";
    for (const auto& arg : argv) command += " " + quoted(arg);
    if (options.host) {
      spawn.argv = options.host({"/bin/sh", "-c", command});
    } else {
      spawn.argv = std::move(options.terminal);
      spawn.argv.insert(spawn.argv.end(), {"-e", "/bin/sh", "-c", command});
    }
  } else {
    spawn.argv = asUser(options.user, std::move(argv));
  }
  child_ = options.spawn ? options.spawn(spawn) : Child(spawn);
  // The result is dropped: after the deadline the constructor returns all the same, and ready()
  // tells.
  ready();
}

StandIn::~StandIn() { child_.kill(); }

bool StandIn::ready() const {
  return eventually([&] {
    auto log = this->log();
    return !log.empty() && log.front() == "ready" && pid() > 0;
  });
}

std::vector<std::string> StandIn::log() const { return readLines(log_); }

// Reads the log anew after the wait, so it may hold more than count lines.
std::vector<std::string> StandIn::logOnce(std::size_t count) const {
  eventually([&] { return log().size() >= count; });
  return log();
}

std::vector<std::string> StandIn::received() const {
  auto lines = log();
  if (!lines.empty() && lines.front() == "ready") lines.erase(lines.begin());
  return lines;
}

pid_t StandIn::pid() const {
  if (!inTerminal_) return child_.pid();
  try {
    return static_cast<pid_t>(std::stol(readFile(pidFile_)));
  } catch (...) {
    // A pid file still missing or empty gives 0, which ready() takes as not yet.
    return 0;
  }
}

bool StandIn::waitExit(Deadline deadline) {
  // Polls through eventually, so the idle function runs between checks. In a window this awaits
  // the window's process.
  return eventually([&] { return child_.poll(); }, deadline);
}

}  // namespace support
