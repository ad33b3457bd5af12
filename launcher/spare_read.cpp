// Built as C++23 for std::string::resize_and_overwrite, which hands over the room beyond
// the size as it is; the rest of the program needs nothing past C++20.
#include "launcher/spare_read.h"

#include <unistd.h>

#include <algorithm>

namespace vostrel::launcher {

ssize_t readIntoSpare(int fd, std::string& text, std::size_t most) noexcept {
  const std::size_t used = text.size();
  ssize_t got = 0;
  // Within the capacity the string allocates nothing, so nothing throws.
  text.resize_and_overwrite(text.capacity(), [&](char* data, std::size_t capacity) {
    got = read(fd, data + used, std::min(most, capacity - used));
    return used + (got > 0 ? static_cast<std::size_t>(got) : 0);
  });
  return got;
}

}  // namespace vostrel::launcher
