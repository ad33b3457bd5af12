#pragma once

#include <memory>

#include "platform/image.h"

// The application's own icon, as the system shows it for a program: in its alerts and
// on each of its windows. Handed over once at start-up, as an application bundle's icon
// is there before anything runs.
namespace vostrel::platform {

void setApplicationIconImage(std::shared_ptr<const Image> image);
// Null until one is set.
std::shared_ptr<const Image> applicationIconImage();

}  // namespace vostrel::platform
