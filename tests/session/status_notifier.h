#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// The panel's side of the tray protocol, on the test's private bus: a StatusNotifier
// watcher that items register with, and a host view that reads an item and its menu
// and clicks entries as a panel does.
namespace desktop {

class WatcherAdaptor;

// Owns org.kde.StatusNotifierWatcher and answers on its own thread, so that an item
// registering never waits for the test's main thread.
class Watcher : public QObject {
  Q_OBJECT
 public:
  struct Item {
    QString service;  // unique or well-known bus name of the item's owner
    QString path;
    uint pid = 0;  // process that owns the item's connection
    std::int64_t registeredAtNs = 0;  // steady clock, when the registration arrived
    QString owner;                    // unique name of the connection that registered it
  };
  // Called on the watcher's thread once an item's registration has been answered, as a
  // host reads an item then.
  using Registered = std::function<void(const Item&)>;

  explicit Watcher(const QString& busAddress);
  ~Watcher() override;

  bool registered() const { return registered_; }
  QDBusConnection connection() const { return connection_; }
  // Items currently registered, oldest first.
  std::vector<Item> items() const;
  // The newest item of the process: an item made anew registers again.
  std::optional<Item> itemOfProcess(uint pid) const;
  int registrations() const;
  // Set before items register: each is told to this (on the watcher's thread).
  void onRegistered(Registered registered);
  // The thread the watcher answers on, for objects that take the bus's signals there.
  QThread& busThread() { return thread_; }

  // Called by the adaptor, on the watcher's thread.
  void addItem(const QString& service, const QString& path, const QString& sender,
               std::int64_t atNs);
  void removeOwner(const QString& service);

 private:
  QThread thread_;
  QDBusConnection connection_;
  bool registered_ = false;
  WatcherAdaptor* adaptor_ = nullptr;
  mutable QMutex mutex_;
  std::vector<Item> items_;
  int registrations_ = 0;
  Registered onRegistered_;
};

// One pixmap of the item's icon, as sent: ARGB32 in network byte order.
struct IconPixmap {
  int width = 0;
  int height = 0;
  QByteArray data;
  QImage image() const;
};

struct ToolTip {
  QString iconName;
  std::vector<IconPixmap> pixmaps;
  QString title;
  QString text;
};

struct MenuEntry {
  int id = 0;
  QString label;
  bool enabled = true;
  bool visible = true;
  bool separator = false;
  QVariantMap properties;  // all of them, as sent
};

// The menu as GetLayout gives it: its revision and the top-level entries in order.
struct Layout {
  uint revision = 0;
  QVariantMap rootProperties;
  std::vector<MenuEntry> entries;
};

// What a panel reads of one item. Every read is a fresh D-Bus call, made to the item
// that locate names at the time, so the view follows an item that registers anew.
class ItemView {
 public:
  using Locate = std::function<std::optional<Watcher::Item>()>;
  ItemView(QDBusConnection connection, Watcher::Item item);
  ItemView(QDBusConnection connection, Locate locate);

  std::optional<QString> stringProperty(const char* name) const;
  std::optional<ToolTip> toolTip() const;
  std::vector<IconPixmap> iconPixmaps() const;
  std::optional<QString> menuPath() const;

  // The menu's top-level entries in order; empty when it cannot be read.
  std::vector<MenuEntry> menu() const;
  // The same from a menu path already read, with one call; nullopt when the call fails.
  std::optional<std::vector<MenuEntry>> menuAt(const QString& menuPath) const;
  std::optional<MenuEntry> entry(const QString& label) const;

  // Any property of the item's interface.
  std::optional<QVariant> property(const char* name) const;
  // The whole menu with its revision (GetLayout of the root, all levels, all properties).
  std::optional<Layout> layout() const;

  // A call to the item's menu object, or to the item itself, as a host makes it: the reply,
  // or the error that came instead.
  QDBusMessage callMenu(const QString& method, const QVariantList& arguments) const;
  QDBusMessage callItem(const QString& method, const QVariantList& arguments) const;

  // A left click on the item, as a host sends it (Activate at x, y): true when it was
  // answered without an error.
  bool activate(int x = 0, int y = 0) const;

  // Clicks the entry with this label as a panel does: opens the menu, then sends
  // "clicked". With waitForReply false the click is only sent (an entry that runs a
  // modal alert answers only once it closes); true waits until the item has handled it.
  bool click(const QString& label, bool waitForReply = false) const;

 private:
  QDBusConnection connection_;
  Locate locate_;
};

// What a host hears of an item's menu, on the watcher's thread: the revision of each
// LayoutUpdated and the entries of each ItemsPropertiesUpdated, in order.
class MenuSignals {
 public:
  struct Update {
    int id = 0;
    QVariantMap properties;
  };
  MenuSignals(Watcher& watcher, const Watcher::Item& item, const QString& menuPath);
  ~MenuSignals();
  MenuSignals(const MenuSignals&) = delete;
  MenuSignals& operator=(const MenuSignals&) = delete;

  std::vector<uint> revisions() const;
  std::vector<Update> updates() const;

 private:
  class Receiver;
  Receiver* receiver_;
};

// Text for failure messages: the entries one a line.
std::string describe(const std::vector<MenuEntry>& entries);

}  // namespace desktop
