#include "support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/testing.h"

extern char** environ;

namespace testsupport {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vostrel-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
  const auto target = path_ / name;
  std::ofstream(target, std::ios::binary) << content;
  return target.string();
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool waitForLines(const std::string& path, std::size_t count, std::chrono::milliseconds deadline) {
  return platform::testing::runUntil([&] { return readLines(path).size() >= count; }, deadline);
}

std::string standinParentPath() {
  const char* path = std::getenv("STANDIN_PARENT");
  return path ? path : STANDIN_PARENT_PATH;
}

StandinParent::StandinParent(const TempDir& dir, bool ignoreTerm) {
  static int counter = 0;
  log_ = dir.file("parent-" + std::to_string(++counter) + ".log");
  std::string binary = standinParentPath();
  std::string ignore = "--ignore-term";
  std::vector<char*> argv{binary.data(), log_.data()};
  if (ignoreTerm) argv.push_back(ignore.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, binary.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start the stand-in parent");
  }
  if (!waitForLines(log_, 1)) throw std::runtime_error("stand-in parent never got ready");
}

StandinParent::~StandinParent() {
  if (!reaped_) endAndReap();
}

std::vector<std::string> StandinParent::signals() const {
  auto lines = readLines(log_);
  if (!lines.empty()) lines.erase(lines.begin());  // "ready"
  return lines;
}

void StandinParent::endAndReap() {
  if (reaped_) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  reaped_ = true;
}

bool StandinParent::waitForExit(std::chrono::milliseconds deadline) {
  return platform::testing::runUntil(
      [&] {
        if (!reaped_ && waitpid(pid_, nullptr, WNOHANG) == pid_) reaped_ = true;
        return reaped_;
      },
      deadline);
}

char processState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

NoFreeDescriptors::NoFreeDescriptors() {
  getrlimit(RLIMIT_NOFILE, &saved_);
  int lowestFree = 0;
  while (fcntl(lowestFree, F_GETFD) != -1) ++lowestFree;
  rlimit tight = saved_;
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  setrlimit(RLIMIT_NOFILE, &tight);
}

void NoFreeDescriptors::restore() { setrlimit(RLIMIT_NOFILE, &saved_); }

}  // namespace testsupport
