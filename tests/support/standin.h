#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/files.h"

// The stand-in parent (tests/fixtures/standin_parent.cpp), started for real. Its log
// has "ready" once its handlers are in place, then one line per signal it received:
// "TERM" (and it ends, unless told to ignore it), "USR1", "CONT"; with
// catchTerminalKeys also "INT", "QUIT" and "TSTP", which it survives.
namespace support {

struct StandInOptions {
  Environment env = baseEnvironment();
  // Run as the command of a terminal (its argv, before "-e"), which is then its parent.
  std::vector<std::string> terminal = {};
  bool ignoreTerm = false;
  // Run as this user instead (the test runs as root), from a copy everyone can reach.
  std::string user = {};
  bool catchTerminalKeys = false;
  // Run as the command of a window instead: host turns the command into the argv that
  // opens the window running it, which is then its parent.
  std::function<std::vector<std::string>(std::vector<std::string>)> host = {};
  // How it is started (a desktop session starts it inside, as the session's user, which
  // must be able to run program and write in dir); by default directly, with env.
  std::function<Child(SpawnOptions)> spawn = {};
  std::function<std::string(const std::string&)> program = {};
  // Where its log goes; by default a folder of its own.
  std::filesystem::path dir = {};
};

class StandIn {
 public:
  explicit StandIn(StandInOptions options = {});
  StandIn(const Environment& env, std::vector<std::string> terminal = {}, bool ignoreTerm = false);
  // Killed with its group at once: a stand-in that ignores SIGTERM must not hold a test up.
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // Whether it has written "ready"; the constructor has waited for that already.
  bool ready() const;
  std::vector<std::string> log() const;
  // The log once it holds at least count lines (or what it holds at the deadline).
  std::vector<std::string> logOnce(std::size_t count) const;
  // The signals received so far, in order: the log after "ready". (Not "signals": Qt
  // takes that word.)
  std::vector<std::string> received() const;
  // The stand-in's own process id: the terminal's child when run in one.
  pid_t pid() const;
  Child& process() { return child_; }

  // Ends it by SIGKILL and reaps it, so its number is free again.
  void endAndReap() { child_.kill(); }
  // Waits until it has ended and reaps it.
  bool waitExit(Deadline deadline = kDeadline);

 private:
  TempDir ownDir_{"parent"};
  std::filesystem::path log_;
  std::filesystem::path pidFile_;
  Child child_;
  bool inTerminal_ = false;
};

// argv as user runs it, through the as-user helper program, from a copy of the program
// that user can reach; argv itself when user is empty.
std::vector<std::string> asUser(const std::string& user, std::vector<std::string> argv);

}  // namespace support
