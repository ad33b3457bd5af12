#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <optional>
#include <set>
#include <vector>

// The menu exported over com.canonical.dbusmenu, as a panel shows it in a menu of its
// own. The request handling (DBusMenu) is plain: a method call in, its reply out, and
// signals through a callback, so it can be driven without a bus; DBusMenuObject puts it
// on one.
namespace vostrel::platform::qt {

// One entry as the menu shows it now. The title is given as the entry has it; the
// exporter writes it the way dbusmenu reads labels.
struct ExportedEntry {
  QString title;
  bool enabled = true;
  bool visible = true;
  bool separator = false;
};

// What the exporter shows and where a click goes. Entries have the ids 1 to count(), in
// order, for the menu's life; the root is id 0.
class DBusMenuSource {
 public:
  virtual ~DBusMenuSource() = default;
  virtual int count() const = 0;
  virtual ExportedEntry entry(int index) const = 0;
  // A "clicked" event on an enabled, visible entry that is no separator.
  virtual void clicked(int index) = 0;
};

// The wire types of the protocol.
struct DBusMenuLayout {
  int id = 0;
  QVariantMap properties;
  std::vector<DBusMenuLayout> children;  // each sent as a variant
};
struct DBusMenuItemProperties {
  int id = 0;
  QVariantMap properties;
};
struct DBusMenuItemPropertyNames {
  int id = 0;
  QStringList names;
};
struct DBusMenuEvent {
  int id = 0;
  QString name;
  QDBusVariant data;
  uint timestamp = 0;
};

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuLayout& layout);
const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuLayout& layout);
QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuItemProperties& item);
const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuItemProperties& item);
QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuItemPropertyNames& item);
const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuItemPropertyNames& item);
QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuEvent& event);
const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuEvent& event);

// The D-Bus signature of each argument, as it would travel: "i", "a(isvu)", ...; empty
// for a value D-Bus cannot carry.
QString signatureOf(const QVariantList& arguments);

// A title as a dbusmenu label: '_' marks a mnemonic there, so a plain one is doubled; a
// tab, which a Qt-based panel would take for the start of a shortcut, is a space.
QString dbusMenuLabel(const QString& title);

class DBusMenu {
 public:
  using Emit = std::function<void(const QDBusMessage& signal)>;

  DBusMenu(DBusMenuSource& source, QString path, Emit send);

  // "ltr" or "rtl", as the application lays out text.
  void setTextDirection(QString direction) { textDirection_ = std::move(direction); }

  // The reply to a call on the menu's object (com.canonical.dbusmenu, its properties,
  // its introspection), or an error reply; calls with arguments of the wrong types get
  // org.freedesktop.DBus.Error.InvalidArgs and change nothing.
  QDBusMessage answer(const QDBusMessage& call);

  // What changed since the last flush: the layout (an entry shown, hidden or retitled,
  // which hosts fetch again) or an entry's enabled state.
  void layoutChanged() { layoutChanged_ = true; }
  void enabledChanged(int index) { enabledChanged_.insert(index); }
  // Emits LayoutUpdated and ItemsPropertiesUpdated for what changed; nothing when
  // nothing did.
  void flush();

  uint revision() const { return revision_; }
  const QString& path() const { return path_; }
  // The interfaces of the object, for its introspection.
  static QString introspection();

 private:
  QDBusMessage getLayout(const QDBusMessage& call);
  QDBusMessage getGroupProperties(const QDBusMessage& call);
  QDBusMessage getProperty(const QDBusMessage& call);
  QDBusMessage event(const QDBusMessage& call);
  QDBusMessage eventGroup(const QDBusMessage& call);
  QDBusMessage aboutToShow(const QDBusMessage& call);
  QDBusMessage aboutToShowGroup(const QDBusMessage& call);
  QDBusMessage properties(const QDBusMessage& call);

  bool known(int id) const { return id >= 0 && id <= source_.count(); }
  QVariantMap propertiesOf(int id, const QStringList& names) const;
  DBusMenuLayout layoutOf(int id, int depth, const QStringList& names) const;
  // Runs the entry's action for a "clicked" that it may take.
  void deliver(int id, const QString& name);

  DBusMenuSource& source_;
  QString path_;
  Emit emit_;
  QString textDirection_ = QStringLiteral("ltr");
  uint revision_ = 1;
  bool layoutChanged_ = false;
  std::set<int> enabledChanged_;
};

// The menu on a bus connection, at its path; signals go out on the connection the
// object is registered on.
class DBusMenuObject : public QDBusVirtualObject {
 public:
  DBusMenuObject(DBusMenuSource& source, const QString& path);

  // Registers the object, and sends its signals, on connection.
  bool registerOn(QDBusConnection connection);
  DBusMenu& menu() { return menu_; }
  // Changes are sent once the event loop comes round, one signal for all of them.
  void layoutChanged();
  void enabledChanged(int index);

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
  QString introspect(const QString& path) const override;

 private:
  void flushSoon();

  std::optional<QDBusConnection> connection_;
  DBusMenu menu_;
  bool flushQueued_ = false;
};

}  // namespace vostrel::platform::qt

Q_DECLARE_METATYPE(vostrel::platform::qt::DBusMenuLayout)
Q_DECLARE_METATYPE(vostrel::platform::qt::DBusMenuItemProperties)
Q_DECLARE_METATYPE(vostrel::platform::qt::DBusMenuItemPropertyNames)
Q_DECLARE_METATYPE(vostrel::platform::qt::DBusMenuEvent)
