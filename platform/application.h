#pragma once

#include <functional>

// The application object: accessory behaviour (no window, no taskbar entry), the
// event loop, termination, self-activation and the main queue.
namespace vostrel::platform {

// Exit statuses of the ends that are not the parent's (0) nor a bad command line (2).
// The display went away while Vostrel ran (the X server or the Wayland compositor).
inline constexpr int kDisplayLost = 1;
// No display could be reached at start-up, or Qt could not start on the one it found.
inline constexpr int kNoDisplay = 3;
// Qt or a library it loads gave up while Vostrel ran: a fatal message of Qt, or exit()
// called inside a library (Vostrel itself never calls it).
inline constexpr int kGaveUp = 4;

// Starts the toolkit once, before anything else of this layer is used. Closing an
// alert never ends the process. Of the arguments, the toolkit sees only the program's
// name: none of Vostrel's is an option for it. Returns false when no display can be
// reached (the process has then printed nothing).
bool startApplication(int& argc, char** argv);

// Runs the event loop on the calling (main) thread until terminate() or the loop's
// own end; returns the loop's status.
int runEventLoop();

// Ends Vostrel through the application object: the event loop returns and the
// process exits with status 0.
void terminate();

// Called just before the layer ends the process itself, without the loop returning (the
// display lost, a fatal message, exit() in a library), on whichever thread that
// happens: async-signal-safe.
void onAbruptEnd(void (*hook)());

// Brings Vostrel's own windows (its alerts) to the front, ignoring other programs.
void activateIgnoringOtherApps();

// Queues call to run on the main thread, after what is already queued. Safe from any
// thread, also before or while the loop runs.
void postToMain(std::function<void()> call);

// True while a modal alert runs. Menu choices are dropped and ticks held back then.
bool modalAlertRunning();

}  // namespace vostrel::platform
