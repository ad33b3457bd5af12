#pragma once

#include <sys/types.h>

#include <string>

namespace vostrel::launcher {

// Reads once from fd, at most `most` bytes, into the room text has beyond its size and
// appends what came, without first filling that room with zeros as resize would; returns
// what read returned, with errno set when that is negative. text is unchanged then.
ssize_t readIntoSpare(int fd, std::string& text, std::size_t most) noexcept;

}  // namespace vostrel::launcher
