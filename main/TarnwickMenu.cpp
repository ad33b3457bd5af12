#include "main/TarnwickMenu.h"

#include <cstdlib>

#include "launcher/contract.h"
#include "launcher/text.h"
#include "main/terminal.h"
#include "platform/alert.h"
#include "platform/application.h"
#include "platform/running_apps.h"
#include "presentation/alert.h"
#include "presentation/glyph.h"
#include "presentation/shown_text.h"

namespace vostrel {

namespace {

constexpr const char* kCheckTitle = "Check for Updates\u2026";
constexpr const char* kOpenTitle = "Open Tarnwick";
constexpr const char* kQuitTitle = "Quit Tarnwick";
constexpr const char* kItemLabel = "Tarnwick Vostrel";

constexpr const char* kUpdatesTitle = "Tarnwick updates";
constexpr const char* kUpToDate = "Tarnwick is up to date.";
constexpr const char* kAvailableBefore = "Tarnwick ";
constexpr const char* kAvailableAfter = " is available.";

constexpr const char* kInstallQuestion = "Install Tarnwick update?";
constexpr const char* kInstallDetail =
    "Install the latest signed beta and keep your chats and settings.";
constexpr const char* kReopenTitle = "Reopen Tarnwick to finish updating";
constexpr const char* kFailedTitle = "Update failed";

// "Tarnwick V is available.", with V as one line of a sentence shows it.
std::string availableSentence(const std::string& version) {
  return kAvailableBefore + presentation::shownLine(version, presentation::kVersionShown) +
         kAvailableAfter;
}

// Runs body with the controller if it still exists.
template <typename Body>
void withController(const WeakController& weak, Body&& body) {
  // The lock owns the pointer value, not the controller: it tells whether the destructor has
  // begun, but does not put destruction off.
  if (auto held = weak.lock()) body(**held);
}

}  // namespace

// The parent is probed before the time is counted, so a tick that finds it gone ends the
// application and starts no check.
void Tick::operator()() {
  auto held = controller_.lock();
  if (!held) return;
  TarnwickMenu& menu = **held;
  if (menu.parentProcess().probe() != 0) {
    platform::terminate();
    return;
  }
  // Whole seconds keep the remainder exact: each tick adds 2, so elapsed_ reaches 900 on tick 450
  // and 1800 on tick 900. A check that falls due while a run is in flight is dropped, not queued.
  elapsed_ += static_cast<std::int64_t>(kInterval);
  if (elapsed_ % kCheckEvery == 0) menu.check(false);
}

TarnwickMenu::TarnwickMenu(std::string launcherPath, std::int32_t parentPid,
                           const std::string& runtime)
    : TarnwickMenu(std::move(launcherPath),
                   std::make_shared<const launcher::ParentProcess>(parentPid), runtime) {}

TarnwickMenu::TarnwickMenu(std::string launcherPath,
                           std::shared_ptr<const launcher::ParentProcess> parentProcess,
                           const std::string& runtime)
    : self_(std::make_shared<TarnwickMenu* const>(this)),
      status(platform::StatusItem::create()),
      launcher(std::move(launcherPath)),
      parent(std::move(parentProcess)),
      checkItem(platform::MenuEntry::make(kCheckTitle)),
      installItem(platform::MenuEntry::make(presentation::installEntryTitle({}))) {
  auto menu = platform::Menu::make();

  // The label is any bytes the command line held; it heads the menu on one line.
  auto runtimeEntry = platform::MenuEntry::make(
      presentation::shownLine(launcher::decodeUtf8(runtime), presentation::kRuntimeShown));
  runtimeEntry->setEnabled(false);
  menu->addEntry(runtimeEntry);

  auto openEntry = platform::MenuEntry::make(kOpenTitle);
  auto quitEntry = platform::MenuEntry::make(kQuitTitle);

  // The actions reach the controller weakly, like the tick.
  const WeakController weak = self_;
  auto bind = [weak](void (TarnwickMenu::*action)()) {
    return [weak, action] { withController(weak, [action](TarnwickMenu& m) { (m.*action)(); }); };
  };
  openEntry->setAction(bind(&TarnwickMenu::openTarnwick));
  checkItem->setAction(bind(&TarnwickMenu::checkNow));
  installItem->setAction(bind(&TarnwickMenu::install));
  quitEntry->setAction(bind(&TarnwickMenu::quit));

  menu->addEntry(openEntry);
  menu->addEntry(platform::MenuEntry::separator());
  menu->addEntry(checkItem);
  menu->addEntry(installItem);
  menu->addEntry(platform::MenuEntry::separator());
  menu->addEntry(quitEntry);

  status->setMenu(menu);

  if (auto* button = status->button()) button->setToolTip(kItemLabel);
  if (auto* button = status->button()) button->setAccessibilityLabel(kItemLabel);

  drawStatus();

  timer = std::make_unique<platform::RepeatingTimer>(Tick::kInterval, Tick(weak));

  check(false);
}

TarnwickMenu::~TarnwickMenu() {
  // Expire the weak references first, so nothing reaches a half-destroyed controller.
  self_.reset();
}

void TarnwickMenu::run(std::string_view flag, bool confirm, launcher::Completion done) {
  launcher::run(launcher, flag, confirm, std::move(done));
}

// Must be called after each change to available, since the icon and the entry are not updated
// otherwise.
void TarnwickMenu::drawStatus() {
  const bool hasUpdate = !available.empty();
  auto glyph = presentation::makeGlyph(hasUpdate);
  if (auto* button = status->button()) button->setImage(glyph);
  installItem->setHidden(available.empty());
  installItem->setTitle(presentation::installEntryTitle(available));
}

void TarnwickMenu::checkNow() { check(true); }

void TarnwickMenu::check(bool interactive) {
  if (busy) return;
  busy = true;
  checkItem->setEnabled(false);
  run(launcher::kCheckUpdateFlag, false, [weak = weak(), interactive](bool ok, std::string output) {
    withController(weak, [&](TarnwickMenu& menu) {
      menu.busy = false;
      menu.checkItem->setEnabled(true);
      // The output is moved, never copied: it may be huge, and only a little is shown.
      // Kept, it gives back what it holds beyond its length (trimming leaves the whole
      // buffer it was read into); should memory be short for that, it stays as it is.
      if (ok) {
        // Only success replaces the version, so a failed check leaves an update found earlier on
        // offer.
        menu.available = std::move(output);
        menu.available.shrink_to_fit();
        menu.drawStatus();
      }
      if (!interactive) return;
      std::string detail;
      if (!ok) {
        // The output still holds its text here, because the move into available happens only when
        // ok is true.
        detail = std::move(output);
      } else if (menu.available.empty()) {
        detail = kUpToDate;
      } else {
        detail = availableSentence(menu.available);
      }
      presentation::alert(kUpdatesTitle, detail);
    });
  });
}

void TarnwickMenu::install() {
  if (busy) return;
  if (available.empty()) return;
  if (presentation::alert(kInstallQuestion, kInstallDetail, true) !=
      platform::Alert::firstButtonReturn) {
    return;
  }
  busy = true;
  run(launcher::kUpdateFlag, true, [weak = weak()](bool ok, std::string output) {
    withController(weak, [&](TarnwickMenu& menu) {
      menu.busy = false;
      if (ok) {
        menu.available.clear();
        menu.drawStatus();
        if (menu.parent->relaunch() == 0) return;
      }
      presentation::alert(ok ? kReopenTitle : kFailedTitle, output);
    });
  });
}

void TarnwickMenu::quit() {
  if (busy) return;
  parent->terminate();
}

void TarnwickMenu::openTarnwick() {
  const auto bundle = terminalBundleIdentifier(std::getenv("TERM_PROGRAM"));
  // The registry answers later, as the window system does; the menu goes on meanwhile.
  platform::runningApplicationsWithBundleIdentifier(
      std::string(bundle), parent->pid(), [](std::vector<platform::RunningApplication> apps) {
        if (!apps.empty()) apps.front().activate(/*allWindows=*/true);
      });
}

}  // namespace vostrel
