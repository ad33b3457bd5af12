#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Files and temporary folders of a test process.
namespace support {

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& text);
// The lines of a text, without their line ends.
std::vector<std::string> lines(const std::string& text);
std::vector<std::string> readLines(const std::filesystem::path& path);

// A fresh folder that is removed with everything in it at the end. All of a test
// process's folders live under one of its own, named by its process id, so that what a
// killed test process left behind can be told from what a running one still uses.
// VOSTREL_KEEP_TEMP keeps them, for looking at a failure.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  // Writes a file (a launcher script: "#!/bin/sh" is not needed, the shell reads it)
  // and returns its path.
  std::string write(const std::string& name, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// Removes what test processes that were killed (a timeout) left in the temporary
// folder; the folders of processes still running stay.
void removeStaleTempDirs();

}  // namespace support
