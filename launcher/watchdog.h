#pragma once

#include <memory>

#include "launcher/parent.h"

namespace vostrel::launcher {

// Ends Vostrel within a few seconds of the parent's end even when the main thread is
// stuck inside a library call (a session bus or X server that accepts and never
// answers) and the tick never comes. It acts only once the parent has gone and the
// main loop has stopped answering: while an alert runs after the parent's end, ticks
// are held but the loop still answers, and Vostrel stays until the alert closes, as
// ever. While the parent lives it costs nothing: its thread sleeps on the parent's
// process descriptor (without one it probes every 2 seconds, as the tick does). The
// runs in flight are handed off before it ends the process, with status 0.
void startWatchdog(std::shared_ptr<const ParentProcess> parent);

}  // namespace vostrel::launcher
