/*
 * Takes snapshots of processes from the text files and folders of /proc. Readers of one process
 * fetch a file and parse it; the listings walk the numeric folder names, and the child lookups
 * filter those through stat(). A process can vanish between two reads, and its unreadable files
 * then come back as nullopt, -1, '?' or an empty result.
 */
#include "tests/support/proc.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/support/files.h"

namespace support::proc {
namespace {

bool isNumber(const std::string& name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::string path(pid_t pid, const std::string& file) {
  return "/proc/" + (pid ? std::to_string(pid) : std::string("self")) + "/" + file;
}

// The file of a process that is gone reads as empty text, in which parseStat finds no parentheses,
// so the result is nullopt.
std::optional<Stat> stat(pid_t pid) { return parseStat(readFile(path(pid, "stat"))); }

std::optional<Stat> parseStat(const std::string& text) {
  // The name may hold spaces and parentheses: it ends at the last ')'.
  const auto open = text.find('('), close = text.rfind(')');
  // The state letter sits two places after the last ')', past one space. "7 (a (b)) S 1 7 7" gives
  // the name "a (b)" and a rest that starts at "S".
  if (open == std::string::npos || close == std::string::npos || close + 2 >= text.size()) {
    return std::nullopt;
  }
  Stat stat;
  stat.pid = static_cast<pid_t>(std::atol(text.c_str()));
  stat.name = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 2));
  std::string skip;
  rest >> stat.state >> stat.parent >> stat.group >> stat.session;
  // tty_nr tpgid flags minflt cminflt majflt cmajflt, then utime and stime.
  for (int i = 0; i < 7; ++i) rest >> skip;
  rest >> stat.userTicks >> stat.systemTicks;
  return stat;
}

char state(pid_t pid) {
  const auto found = stat(pid);
  return found ? found->state : '?';
}

long field(const std::string& text, const std::string& key) {
  const std::string head = key + ":";
  // The key must begin a line, so it is looked for at the start of the text or right after a line
  // end; the end of a longer key does not match.
  std::size_t at = text.rfind(head, 0) == 0 ? 0 : text.find("\n" + head);
  if (at == std::string::npos) return -1;
  // A match found through the line end is one character early.
  if (at != 0) ++at;
  // strtol skips the tab and stops at a unit: "VmRSS:\t  512 kB" gives 512.
  return std::strtol(text.c_str() + at + head.size(), nullptr, 10);
}

long statusNumber(pid_t pid, const std::string& key) {
  return field(readFile(path(pid, "status")), key);
}

std::string statusText(pid_t pid, const std::string& key) {
  for (const auto& line : readLines(path(pid, "status"))) {
    if (line.rfind(key + ":", 0) != 0) continue;
    // The search starts past the colon. A key without a value gives the same empty string as a
    // missing key.
    const auto value = line.find_first_not_of(" \t", key.size() + 1);
    return value == std::string::npos ? std::string() : line.substr(value);
  }
  return {};
}

std::vector<pid_t> processes() {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // Other entries of /proc, such as "self" and "meminfo", are not processes.
    if (isNumber(name)) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

std::vector<pid_t> childrenOf(pid_t parent, bool living) {
  // A parent field holds real ids, so 0 has to be resolved before comparing.
  if (parent == 0) parent = getpid();
  std::vector<pid_t> found;
  for (pid_t pid : processes()) {
    const auto each = stat(pid);
    // A process that ended since the listing has no stat and is left out.
    if (each && each->parent == parent && (!living || each->state != 'Z')) found.push_back(pid);
  }
  return found;
}

// Zombies count too, and the first match wins. The kernel cuts a comm to 15 bytes, so a longer
// program name has to be given in its cut form.
std::optional<pid_t> childNamed(pid_t parent, const std::string& name) {
  for (pid_t pid : childrenOf(parent)) {
    const auto each = stat(pid);
    if (each && each->name == name) return pid;
  }
  return std::nullopt;
}

std::vector<Descriptor> descriptors(pid_t pid) {
  std::vector<Descriptor> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(path(pid, "fd"), error)) {
    const std::string name = entry.path().filename().string();
    if (!isNumber(name)) continue;
    std::error_code unreadable;
    // A descriptor closed meanwhile stays in the list with an empty target. For the test process
    // itself, the list also holds the descriptor that reads this folder.
    const auto target = std::filesystem::read_symlink(entry.path(), unreadable);
    found.push_back({std::stoi(name), target.string()});
  }
  return found;
}

std::vector<Thread> threads(pid_t pid) {
  std::vector<Thread> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(path(pid, "task"), error)) {
    const std::string name = entry.path().filename().string();
    if (!isNumber(name)) continue;
    std::string comm = readFile(entry.path() / "comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    found.push_back({static_cast<pid_t>(std::stol(name)), comm});
  }
  return found;
}

// Thread names are cut to 15 bytes as well.
bool hasThread(pid_t pid, const std::string& name) {
  for (const auto& thread : threads(pid)) {
    if (thread.name == name) return true;
  }
  return false;
}

}  // namespace support::proc
