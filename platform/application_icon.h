#pragma once

#include <memory>

#include "platform/image.h"

// The application's own icon, as the system shows it for a program: in its alerts and
// on each of its windows. Handed over once at start-up, before any window is made, so
// that every window has it from the first.
namespace vostrel::platform {

void setApplicationIconImage(std::shared_ptr<const Image> image);
// Null until one is set.
std::shared_ptr<const Image> applicationIconImage();

}  // namespace vostrel::platform
