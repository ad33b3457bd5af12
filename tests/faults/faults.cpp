#include "tests/faults/faults.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <sstream>

namespace faults {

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
    chmod(folder_.c_str(), 0755);
  }
  ~ReachableCopies() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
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

std::vector<std::string> asUser(const std::string& user, std::vector<std::string> argv) {
  if (user.empty()) return argv;
  static ReachableCopies copies;
  argv.front() = copies.of(argv.front());
  argv.insert(argv.begin(), {FAULT_AS_USER, user});
  return argv;
}

}  // namespace

StandIn::StandIn(const std::string& user) {
  openToAll(dir_);
  desktop::SpawnOptions options;
  options.argv = asUser(user, {STANDIN_PARENT, (dir_ / "log").string()});
  options.env = desktop::baseEnvironment();
  if (!user.empty()) {
    // The stand-in opens its log itself, so the user must be able to write there.
    chmod(dir_.path().c_str(), 0777);
  }
  child_ = Child(options);
}

bool StandIn::ready() const {
  return desktop::eventually([&] {
    auto lines = log();
    return !lines.empty() && lines.front() == "ready";
  });
}

std::vector<std::string> StandIn::log() const {
  std::vector<std::string> lines;
  std::istringstream text(desktop::readFile(dir_ / "log"));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

Environment offscreenEnvironment(const TempDir& dir) {
  Environment env = desktop::baseEnvironment();
  env["QT_QPA_PLATFORM"] = "offscreen";
  const auto runtime = dir / "runtime";
  std::filesystem::create_directories(runtime);
  chmod(runtime.c_str(), 0777);
  env["XDG_RUNTIME_DIR"] = runtime.string();
  env["HOME"] = dir.path().string();
  return env;
}

Child start(const std::vector<std::string>& argv, const TempDir& dir, const std::string& user,
            const Environment& env) {
  desktop::SpawnOptions options;
  options.argv = asUser(user, argv);
  options.env = env.empty() ? offscreenEnvironment(dir) : env;
  options.stdoutPath = dir / "stdout";
  options.stderrPath = dir / "stderr";
  return Child(options);
}

Finished run(const std::vector<std::string>& argv, const TempDir& dir, const std::string& user,
             const Environment& env) {
  std::filesystem::remove(dir / "stdout");
  std::filesystem::remove(dir / "stderr");
  Child child = start(argv, dir, user, env);
  Finished finished;
  finished.status = child.waitExit();
  child.stop();
  finished.out = desktop::readFile(dir / "stdout");
  finished.err = desktop::readFile(dir / "stderr");
  return finished;
}

bool exitedNormally(const std::optional<int>& status) { return status && WIFEXITED(*status); }

bool canSwitchUser() { return geteuid() == 0; }

void openToAll(const TempDir& dir) { chmod(dir.path().c_str(), 0755); }

}  // namespace faults
