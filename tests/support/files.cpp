/*
 * Reads and writes whole files and hands out temporary folders nested in one folder per process.
 * The process folder appears when the first TempDir is built and goes with the static objects at
 * exit, after each TempDir has removed its own subfolder, unless the environment asks to keep
 * them. The process id in its name lets the sweep tell a dead owner's leftovers from a live one's.
 */
#include "tests/support/files.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace support {

// Copies the stream to its end without asking for a size, which suits /proc files that report size
// 0. A file that cannot be opened reads as an empty string.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// "a\n\nb\n" gives "a", "", "b": the last line end adds no empty line, and empty text gives no
// lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) result.push_back(line);
  return result;
}

std::vector<std::string> readLines(const std::filesystem::path& path) {
  return lines(readFile(path));
}

namespace {

constexpr const char* kRootPrefix = "vostrel-test-";

bool keepTemp() { return getenv("VOSTREL_KEEP_TEMP") != nullptr; }

// This process's folder, made on first use and removed when the process ends. Others
// may need to enter it (a program run as an unprivileged user), so it is not private.
struct ProcessRoot {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / (kRootPrefix + std::to_string(getpid()));
  ProcessRoot() {
    std::filesystem::create_directories(path);
    std::filesystem::permissions(path, std::filesystem::perms(0755));
  }
  ~ProcessRoot() {
    std::error_code ignored;
    if (!keepTemp()) std::filesystem::remove_all(path, ignored);
  }
};

const std::filesystem::path& processRoot() {
  static ProcessRoot root;
  return root.path;
}

}  // namespace

void removeStaleTempDirs() {
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kRootPrefix, 0) != 0) continue;
    const std::string digits = name.substr(std::string(kRootPrefix).size());
    // Only a purely numeric rest counts as an id: "vostrel-test-123" gives 123, "vostrel-test-12a"
    // is skipped.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t owner = static_cast<pid_t>(std::stol(digits));
    // Signal 0 only asks whether the process exists. A refusal with EPERM means it does, under
    // another user, so just ESRCH allows removal.
    if (kill(owner, 0) != 0 && errno == ESRCH) std::filesystem::remove_all(entry.path(), error);
  }
}

TempDir::TempDir(const std::string& prefix) {
  // mkdtemp replaces the X's in place, so it needs a writable string, which then holds the real
  // path.
  std::string pattern = (processRoot() / (prefix + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!keepTemp()) std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
  writeFile(path_ / name, content);
  return (path_ / name).string();
}

}  // namespace support
