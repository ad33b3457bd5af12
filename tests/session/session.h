#pragma once

#include <sys/types.h>

#include <QDBusConnection>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/session/accessibility.h"
#include "tests/session/status_notifier.h"
#include "tests/support/bus.h"
#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/wait.h"

// A private desktop for one test: a display server of its own, a session bus with our
// StatusNotifier watcher on it (the panel) and, when asked for, a window manager.
// Everything is stopped again when the session goes, also when the test fails half-way.
//
// Session says what a test needs of any desktop; X11Session (x11_session.h) is the one
// on a private Xvfb with openbox, and keeps what only X has (window ids, the X tools).
namespace desktop {

using support::baseEnvironment;
using support::Child;
using support::Deadline;
using support::describeStatus;
using support::Environment;
using support::eventually;
using support::kDeadline;
using support::lines;
using support::readFile;
using support::SpawnOptions;
using support::TempDir;
using support::writeFile;
using namespace std::chrono_literals;

struct SessionOptions {
  bool windowManager = false;
  // Whether the panel (our StatusNotifier watcher, and a host where the session has
  // one of its own) is there from the start.
  bool panel = true;
  // Accessibility switched on, so alert texts can be read (screen-reader view).
  bool accessibility = false;
};

// A top-level window as the session lists it. The handle means something only to the
// session that listed it (an X window id, a compositor's node id); two listings of the
// same window compare equal.
struct Window {
  std::string handle;
  pid_t pid = 0;
  std::string title;
  std::string appId;  // the X class, or the Wayland app id
  friend bool operator==(const Window& a, const Window& b) { return a.handle == b.handle; }
};
std::ostream& operator<<(std::ostream& out, const Window& window);

class Session {
 public:
  virtual ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Empty when everything started; otherwise what did not.
  const std::string& failure() const { return failure_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // The session bus.
  const std::string& busAddress() const { return busAddress_; }
  // A connection of the test's own to it.
  QDBusConnection bus() const;

  // The environment a program of this desktop starts with: baseEnvironment() plus the
  // display, the bus and a HOME of the session's own.
  virtual Environment environment() const;
  // What QT_QPA_PLATFORM a Qt program of this desktop is given ("xcb", "wayland").
  virtual std::string qtPlatform() const = 0;

  // The panel: our StatusNotifier watcher while there is one, else null.
  Watcher& watcher() { return *watcher_; }
  Watcher* panel() { return watcher_.get(); }
  // The panel going away and coming (back), as when a panel restarts: its watcher
  // leaves the bus or takes the name anew. False if the name could not be taken.
  virtual void stopPanel();
  virtual bool startPanel();

  // The window that has the keyboard focus; nullopt when none has.
  virtual std::optional<Window> focusedWindow() const = 0;
  // The mapped top-level windows of process pid.
  virtual std::vector<Window> windowsOfProcess(pid_t pid) const = 0;
  // Types keys into the focused window; key names as xdotool spells them ("Return",
  // "space", "Escape", "Down").
  virtual bool pressKeys(const std::vector<std::string>& keys) = 0;

  // A program started inside this desktop, as the session's user (X11: the test's; a
  // Wayland desktop may run as another), with environment() and options.env added to it.
  virtual Child spawn(SpawnOptions options) const;
  // A new folder that programs spawned in the session may write in, made for each name.
  virtual std::filesystem::path userDir(const std::string& name) const;
  // The file as a program spawned in the session can run it: a copy where the session's
  // user cannot reach the build tree.
  virtual std::filesystem::path runnable(const std::filesystem::path& file) const { return file; }
  // The item the panel's watcher holds for this process, if one; the newest.
  virtual std::optional<Watcher::Item> itemOfProcess(pid_t pid) const;

  // A program of this desktop (a panel, a window manager), its standard error into
  // logName in dir().
  Child start(const std::vector<std::string>& argv, const std::string& logName,
              const Environment& env) const;

 protected:
  explicit Session(const SessionOptions& options);
  // For the implementation's constructor: the bus (once its display runs), then the
  // panel and accessibility as the options say. False, and failure() says why, if one
  // did not start.
  bool startBus();
  bool startPanelAndAccessibility();
  bool fail(const std::string& why);

  SessionOptions options_;

 private:
  TempDir dir_;
  std::string failure_;
  std::string busAddress_;
  std::unique_ptr<support::SessionBus> bus_;
  std::unique_ptr<Watcher> watcher_;
  std::unique_ptr<AccessibilityBus> accessibility_;
  mutable int userDirs_ = 0;
};

// The programs a session of that kind needs that are not installed; empty when none.
std::string missingForX11();

}  // namespace desktop
