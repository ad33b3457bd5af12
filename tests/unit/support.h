#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// Small fixtures shared by the behaviour tests: launcher scripts in a private folder
// and a real stand-in parent process.
namespace testsupport {

// A fresh folder that is removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes a file (a launcher script: "#!/bin/sh" is not needed, the shell reads it).
  std::string write(const std::string& name, const std::string& content) const;
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

std::string readFile(const std::string& path);
std::vector<std::string> readLines(const std::string& path);

// Waits, running the event loop, until the file holds at least `count` lines.
bool waitForLines(const std::string& path, std::size_t count,
                  std::chrono::milliseconds deadline = std::chrono::seconds(20));

// The stand-in parent (tests/fixtures/standin_parent.cpp), started for real. Its log
// has "ready" then one line per SIGTERM ("TERM") or SIGUSR1 ("USR1") it received.
class StandinParent {
 public:
  explicit StandinParent(const TempDir& dir, bool ignoreTerm = false);
  ~StandinParent();
  StandinParent(const StandinParent&) = delete;
  StandinParent& operator=(const StandinParent&) = delete;

  pid_t pid() const { return pid_; }
  // The signals received so far, in order ("TERM", "USR1").
  std::vector<std::string> signals() const;
  // Ends it and reaps it, so its number is free again.
  void endAndReap();
  bool waitForExit(std::chrono::milliseconds deadline = std::chrono::seconds(20));

 private:
  std::string log_;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Path of the stand-in parent binary, set by the build.
std::string standinParentPath();

// The state letter of a process in /proc ('R', 'S', 'T' stopped, 'Z' zombie); '?' if none.
char processState(pid_t pid);

// Makes pipe() fail for as long as it lives: no descriptor number below the limit is free.
class NoFreeDescriptors {
 public:
  NoFreeDescriptors();
  ~NoFreeDescriptors() { restore(); }
  NoFreeDescriptors(const NoFreeDescriptors&) = delete;
  NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;
  void restore();

 private:
  rlimit saved_{};
};

}  // namespace testsupport
