#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// What /proc says about a process. pid 0 stands for the test process itself.
namespace support::proc {

// The fields of /proc/PID/stat that tests read.
struct Stat {
  pid_t pid = 0;
  std::string name;  // comm, without the parentheses
  char state = '?';  // 'R', 'S', 'T' stopped, 'Z' zombie
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
  long userTicks = 0;
  long systemTicks = 0;
};

std::optional<Stat> stat(pid_t pid);
// The same read from a line of that file's form (as a child may print its own).
std::optional<Stat> parseStat(const std::string& text);
// The state letter of the process; '?' once it is gone.
char state(pid_t pid);

// A number field of /proc/PID/status ("Threads"; "VmSize", "VmRSS" in KiB;
// "voluntary_ctxt_switches"); -1 if there is none.
long statusNumber(pid_t pid, const std::string& key);
// A field of /proc/PID/status as text ("SigIgn", "Uid"), trimmed; empty if none.
std::string statusText(pid_t pid, const std::string& key);
// SigIgn of a program that glibc's posix_spawn started with every signal at its default:
// signals 32 and 33, the C library's own, which it leaves ignored in the child.
inline constexpr const char* kSpawnedSigIgn = "0000000180000000";
// The number after "key:" on its line of a "Key: value" text; -1 if there is none.
long field(const std::string& text, const std::string& key);

// The processes there are, by id.
std::vector<pid_t> processes();
// The children of parent, zombies included unless living is set.
std::vector<pid_t> childrenOf(pid_t parent, bool living = false);
// A child of parent with this name (comm).
std::optional<pid_t> childNamed(pid_t parent, const std::string& name);

// The targets of the open descriptors ("/dev/null", "pipe:[123]"), by descriptor.
struct Descriptor {
  int fd = -1;
  std::string target;
};
std::vector<Descriptor> descriptors(pid_t pid);

struct Thread {
  pid_t id = 0;
  std::string name;
};
std::vector<Thread> threads(pid_t pid);
// Whether one of the process's threads has this name.
bool hasThread(pid_t pid, const std::string& name);

// The path of a file of the process's folder: path(pid, "smaps_rollup").
std::string path(pid_t pid, const std::string& file);

}  // namespace support::proc
