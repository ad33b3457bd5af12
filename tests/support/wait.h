#pragma once

#include <chrono>
#include <functional>

// Waiting for something that another process or thread brings about. Tests never sleep
// for a fixed time: they wait for the condition, up to a deadline generous enough for a
// machine busy with the other tiers.
namespace support {

using namespace std::chrono_literals;
using Deadline = std::chrono::milliseconds;

inline constexpr Deadline kDeadline = 30s;

// Checks condition until it holds or the deadline passes; returns its last value.
// Between checks the process idles (see setIdle).
bool eventually(const std::function<bool()>& condition, Deadline deadline = kDeadline);

// What a wait does between two checks, at most for the time given. By default it
// sleeps; a test process whose code under test runs on an event loop in this thread
// runs that loop instead, so that the awaited thing can happen at all.
using Idle = std::function<void(std::chrono::milliseconds)>;
void setIdle(Idle idle);

}  // namespace support
