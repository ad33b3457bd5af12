/*
 * Plays the panel's part on the watcher's thread and keeps, by process id, the times at which a
 * tray's item, menu and wanted title were seen. After a registration it reads the menu until it is
 * complete, then subscribes to its change signals; a signal leads to another read while a wanted
 * title is still unseen. The benchmark's own thread sets titles and waits for states through the
 * same map, which mutex_ guards and changed_ announces.
 */
#include "bench/desktop_panel.h"

#include <QDBusMessage>
#include <thread>

#include "bench/report.h"
#include "tests/session/tray_names.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kMenuDeadline = std::chrono::seconds(30);

}  // namespace

// moveToThread makes the menuChanged slot run on the bus thread. The callback is set last, once
// the object is ready to be called.
Panel::Panel(desktop::Session& session, std::size_t entries)
    : watcher_(session.watcher()), entries_(entries) {
  moveToThread(&watcher_.busThread());
  watcher_.onRegistered([this](const desktop::Watcher::Item& item) { registered(item); });
}

// The callback holds this, so it has to be cleared before the members go.
Panel::~Panel() { watcher_.onRegistered({}); }

void Panel::registered(const desktop::Watcher::Item& item) {
  {
    std::lock_guard lock(mutex_);
    TrayItem& tray = items_[item.pid];
    tray.owner = item.owner;
    tray.service = item.service;
    tray.path = item.path;
    tray.registeredAt = item.registeredAtNs;
  }
  changed_.notify_all();

  const desktop::ItemView view(watcher_.connection(), item);
  const auto menuPath = view.menuPath();
  if (!menuPath || menuPath->isEmpty()) return;
  // The menu may be exported a moment after the item: ask until it answers in full.
  const auto end = Clock::now() + kMenuDeadline;
  std::int64_t at = 0;
  while (Clock::now() < end) {
    const auto entries = view.menuAt(*menuPath);
    at = nowNs();
    if (entries && entries->size() >= entries_) break;
    // Zero marks an incomplete answer. If the deadline passes that way, the function returns with
    // listening still false, and whoever waits for it runs into their own deadline.
    at = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!at) return;
  {
    std::lock_guard lock(mutex_);
    items_[item.pid].menuPath = *menuPath;
    items_[item.pid].layoutAt = at;
  }
  changed_.notify_all();

  for (const char* name : {"LayoutUpdated", "ItemsPropertiesUpdated"}) {
    watcher_.connection().connect(item.service, *menuPath, tray::kMenuInterface,
                                  QString::fromLatin1(name), this, SLOT(menuChanged()));
  }
  {
    std::lock_guard lock(mutex_);
    // Set after both connect calls, so a caller that waits for it does not go on before the panel
    // has subscribed.
    items_[item.pid].listening = true;
  }
  changed_.notify_all();
}

void Panel::menuChanged() {
  const QString sender = message().service();
  uint pid = 0;
  desktop::Watcher::Item item;
  QString menuPath, wanted;
  {
    std::lock_guard lock(mutex_);
    for (auto& [itemPid, tray] : items_) {
      if (tray.owner != sender) continue;
      ++tray.changes;
      if (tray.titleAt || tray.wantedTitle.isEmpty()) return;
      pid = itemPid;
      item.service = tray.service;
      item.path = tray.path;
      menuPath = tray.menuPath;
      wanted = tray.wantedTitle;
    }
  }
  if (!pid) return;
  // Asked without the lock, so a slow D-Bus reply does not hold up threads that need mutex_.
  const auto entries = desktop::ItemView(watcher_.connection(), item).menuAt(menuPath);
  if (!entries) return;
  const std::int64_t at = nowNs();
  for (const auto& entry : *entries) {
    if (entry.visible && entry.label == wanted) {
      {
        std::lock_guard lock(mutex_);
        items_[pid].titleAt = at;
      }
      changed_.notify_all();
      return;
    }
  }
}

std::optional<TrayItem> Panel::waitFor(pid_t pid,
                                       const std::function<bool(const TrayItem&)>& condition,
                                       std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  const bool met = changed_.wait_for(lock, deadline, [&] {
    auto it = items_.find(static_cast<uint>(pid));
    return it != items_.end() && condition(it->second);
  });
  if (!met) return std::nullopt;
  return items_[static_cast<uint>(pid)];
}

void Panel::want(pid_t pid, const QString& title) {
  std::lock_guard lock(mutex_);
  items_[static_cast<uint>(pid)].wantedTitle = title;
}

void Panel::forget(pid_t pid) {
  std::lock_guard lock(mutex_);
  items_.erase(static_cast<uint>(pid));
}

}  // namespace bench
