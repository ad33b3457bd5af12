#pragma once

#include <QImage>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/session/session.h"
#include "tests/support/standin.h"

// The built vostrel inside a session, beside a stand-in parent, as every desktop test
// and benchmark starts it.
namespace desktop {

using support::StandIn;
using support::StandInOptions;

// Menu titles as the panel must show them; "…" is the one character U+2026.
inline const QString kOpen = QStringLiteral("Open Tarnwick");
inline const QString kCheck = QStringLiteral("Check for Updates\u2026");
inline const QString kInstall = QStringLiteral("Install and Relaunch\u2026");
inline const QString kQuit = QStringLiteral("Quit Tarnwick");
inline QString installTitle(const QString& version) {
  return QStringLiteral("Install ") + version + QStringLiteral(" and Relaunch\u2026");
}

struct VostrelOptions {
  std::string label = "bundled runtime 1.2";
  std::string version = {};   // what the launcher's check prints; empty: up to date
  bool gate = false;          // each launcher call waits until release()
  Environment extraEnv = {};  // e.g. TERM_PROGRAM
  std::string binary = {};    // another vostrel than vostrelBinary() (a copy elsewhere)
  std::string platform = {};  // QT_QPA_PLATFORM; empty: the session's qtPlatform()
};

// The built vostrel, started inside the session (Session::spawn) with the launcher script
// (the program "desktop-launcher" of the executable) and a parent.
class Vostrel {
 public:
  Vostrel(Session& session, pid_t parent, VostrelOptions options = {});
  ~Vostrel();

  pid_t pid() const { return child_.pid(); }
  Child& process() { return child_; }
  std::string out() const { return readFile(outDir_ / "stdout"); }
  std::string err() const { return readFile(outDir_ / "stderr"); }

  // Waits for the item to register; null if it does not. The view follows the item
  // through a new registration (a restarted panel).
  const ItemView* item();
  // The item as the panel's watcher lists it now.
  std::optional<Watcher::Item> registration() const;
  // A left click on the item as a host that does not read ItemIsMenu sends it (Activate).
  bool activate();
  // The alert window once vostrel shows one; nullopt if none comes.
  std::optional<Window> alert();
  // The texts and buttons of the alert vostrel shows, read as a screen reader does
  // (needs a session with accessibility); nullopt if none can be read.
  std::optional<AlertText> alertText() const;
  // Whether vostrel shows any window at all right now.
  bool showsWindows() const;
  // Waits for the window to have the focus, presses key in it, waits for it to go.
  bool answerAlert(const Window& window, const std::string& key);

  // Lines the launcher script logged: "--check-update []", "--update [790a]".
  std::vector<std::string> launcherCalls() const;
  // Lets one waiting launcher call go on; false if none came to wait.
  bool release();
  void setVersion(const std::string& version);

 private:
  Session& session_;
  std::filesystem::path dir_;  // the session's user writes here
  // Opened by the test process before any change of user: a folder of its own will do.
  TempDir outDir_{"run"};
  Child child_;
  std::unique_ptr<ItemView> view_;
};

// The stand-in parent started inside the session, its log in a folder of the session's
// user; options says the rest (a window to host it, --ignore-term).
StandInOptions inSession(const Session& session, StandInOptions options = {});

// The common start: a stand-in parent in the session that is ready, vostrel beside it,
// and its item.
struct Running {
  explicit Running(Session& session, VostrelOptions options = {});
  // Whether the parent got ready and the item registered; else why not.
  std::string failure() const;

  StandIn parent;
  Vostrel vostrel;
  const ItemView* item = nullptr;
};

// The vostrel under test: the build's own, or the one VOSTREL_TEST_PROGRAM_VOSTREL
// names (the package test points it at the binary unpacked from the Debian package).
std::string vostrelBinary();

// Alpha of the glyph at (x, y) in points of its 22 x 18 canvas, y growing upwards.
// Hosts get square pixmaps with the canvas centred, its outline all round it.
int glyphAlpha(const QImage& image, double x, double y);
// Whether the item's largest pixmap shows the update dot; nullopt without pixmaps.
std::optional<bool> showsDot(const ItemView& item);

}  // namespace desktop
