#pragma once

#include <sys/types.h>

#include <QDBusContext>
#include <QObject>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "tests/session/session.h"

// The panel as the desktop benchmark plays it, on the session's StatusNotifier watcher:
// for each item, when it registered, when GetLayout first answered with the whole menu,
// and when an awaited entry title showed after the menu said it changed. Times are
// steady-clock nanoseconds (CLOCK_MONOTONIC), as bench::nowNs() and bench-stamp give.
namespace bench {

struct TrayItem {
  QString owner;  // unique name of the connection that registered the item
  QString service;
  QString path;
  QString menuPath;
  std::int64_t registeredAt = 0;
  std::int64_t layoutAt = 0;  // first GetLayout answered with the whole menu
  bool listening = false;     // following the menu's change signals
  QString wantedTitle;        // an entry title the driver waits to see
  std::int64_t titleAt = 0;
  int changes = 0;
};

class Panel : public QObject, protected QDBusContext {
  Q_OBJECT
 public:
  // entries: how many top-level entries make the whole menu.
  Panel(desktop::Session& session, std::size_t entries);
  ~Panel() override;

  // On the driver's thread: the item of pid once condition holds for it.
  std::optional<TrayItem> waitFor(pid_t pid, const std::function<bool(const TrayItem&)>& condition,
                                  std::chrono::milliseconds deadline);
  void want(pid_t pid, const QString& title);
  void forget(pid_t pid);

 public Q_SLOTS:
  // dbusmenu's LayoutUpdated or ItemsPropertiesUpdated from one of the items.
  void menuChanged();

 private:
  // On the watcher's thread, once an item's registration has been answered.
  void registered(const desktop::Watcher::Item& item);

  desktop::Watcher& watcher_;
  std::size_t entries_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<uint, TrayItem> items_;
};

}  // namespace bench
