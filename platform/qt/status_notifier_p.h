#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

// The StatusNotifierItem object of org.kde.StatusNotifierItem: its properties, its
// methods and its change signals. Like the menu's exporter, the request handling takes a
// method call and gives its reply, so it runs without a bus too.
namespace vostrel::platform::qt {

// One pixmap of the icon as the protocol sends it: ARGB32, each pixel in network byte
// order.
struct ItemPixmap {
  int width = 0;
  int height = 0;
  QByteArray argb;
  friend bool operator==(const ItemPixmap&, const ItemPixmap&) = default;
};
struct ItemToolTip {
  QString iconName;
  QList<ItemPixmap> pixmaps;
  QString title;
  QString text;
};

QDBusArgument& operator<<(QDBusArgument& out, const ItemPixmap& pixmap);
const QDBusArgument& operator>>(const QDBusArgument& in, ItemPixmap& pixmap);
QDBusArgument& operator<<(QDBusArgument& out, const ItemToolTip& tip);
const QDBusArgument& operator>>(const QDBusArgument& in, ItemToolTip& tip);

// What the item shows.
struct ItemIcon {
  QString name;  // a themed icon's name, or empty
  QList<ItemPixmap> pixmaps;
  friend bool operator==(const ItemIcon&, const ItemIcon&) = default;
};

class StatusNotifier {
 public:
  using Emit = std::function<void(const QDBusMessage& signal)>;
  // A click the item answers itself, now or later (call is the method call to reply to),
  // at the place the host gives.
  using Click = std::function<void(const QDBusMessage& call, int x, int y)>;
  struct Handlers {
    Click activate;
    Click contextMenu;
    std::function<void(const QString& token)> activationToken;
  };

  StatusNotifier(QString id, QString menuPath, Handlers handlers, Emit send);

  // The reply to a call on the item's object, an error reply for a call it does not know
  // or of the wrong types; nullopt when a handler replies (Activate, ContextMenu).
  std::optional<QDBusMessage> answer(const QDBusMessage& call);

  // Each says so to hosts only when the value changed.
  void setTitle(const QString& title);
  void setToolTip(const QString& title);
  void setIcon(const ItemIcon& icon);
  void setIconThemePath(const QString& path) { iconThemePath_ = path; }

  const QString& title() const { return title_; }
  const ItemIcon& icon() const { return icon_; }

  static QString introspection();

 private:
  QDBusMessage properties(const QDBusMessage& call) const;
  QVariantMap all() const;
  void signal(const char* name);

  QString id_;
  QString menuPath_;
  Handlers handlers_;
  Emit emit_;
  QString title_;
  QString toolTip_;
  ItemIcon icon_;
  QString iconThemePath_;
};

// The item on a bus connection, at /StatusNotifierItem.
class StatusNotifierObject : public QDBusVirtualObject {
 public:
  StatusNotifierObject(QString id, QString menuPath, StatusNotifier::Handlers handlers);

  bool registerOn(QDBusConnection connection);
  StatusNotifier& item() { return item_; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
  QString introspect(const QString& path) const override;

 private:
  std::optional<QDBusConnection> connection_;
  StatusNotifier item_;
};

}  // namespace vostrel::platform::qt

Q_DECLARE_METATYPE(vostrel::platform::qt::ItemPixmap)
Q_DECLARE_METATYPE(vostrel::platform::qt::ItemToolTip)
