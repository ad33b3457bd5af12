/*
 * Starts programs with their output sent to files in a temporary directory, by default without a
 * display; run() also waits for the end and reads those files back.
 */
#include "tests/faults/faults.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

namespace faults {

Environment offscreenEnvironment(const TempDir& dir) {
  Environment env = support::baseEnvironment();
  env["QT_QPA_PLATFORM"] = "offscreen";
  const auto runtime = dir / "runtime";
  std::filesystem::create_directories(runtime);
  // The umask can trim the mode at creation, and a child under another user may need to write
  // here.
  chmod(runtime.c_str(), 0777);
  env["XDG_RUNTIME_DIR"] = runtime.string();
  env["HOME"] = dir.path().string();
  return env;
}

Child start(const std::vector<std::string>& argv, const TempDir& dir, const std::string& user,
            const Environment& env) {
  support::SpawnOptions options;
  options.argv = support::asUser(user, argv);
  // An empty map selects the default, so no caller can ask for an environment without variables.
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
  // After a missed deadline the child still runs, so it is stopped before its files are read.
  child.stop();
  finished.out = support::readFile(dir / "stdout");
  finished.err = support::readFile(dir / "stderr");
  return finished;
}

bool canSwitchUser() { return geteuid() == 0; }

// Others may enter and list the directory, but not create files in it.
void openToAll(const TempDir& dir) { chmod(dir.path().c_str(), 0755); }

}  // namespace faults
