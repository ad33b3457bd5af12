/*
 * Answers the com.canonical.dbusmenu protocol for a flat list of entries that a DBusMenuSource
 * holds. A method call enters at DBusMenuObject::handleMessage, and DBusMenu::answer routes it to
 * a handler that checks the argument signature before it reads a value, then returns one reply or
 * error. Changes travel the other way: they are only recorded at first, and flush turns them into
 * signals, either from the event loop or just before the next call is answered. No copy of the
 * entries is kept, so replies and signals read the source as it is at that moment. On the wire an
 * entry's id is its index plus one, and 0 is the root.
 */
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QMetaObject>
#include <algorithm>
#include <mutex>

#include "platform/qt/dbus_menu_p.h"
#include "platform/qt/dbus_names_p.h"

namespace vostrel::platform::qt {

namespace {

// Keys and values exactly as they travel over the bus; a host looks for these spellings, so they
// are part of the protocol and not free to rename.
const QString kLabel = QStringLiteral("label");
const QString kEnabled = QStringLiteral("enabled");
const QString kVisible = QStringLiteral("visible");
const QString kType = QStringLiteral("type");
const QString kSeparator = QStringLiteral("separator");
const QString kChildrenDisplay = QStringLiteral("children-display");
const QString kSubmenu = QStringLiteral("submenu");
const QString kClicked = QStringLiteral("clicked");

// The protocol's version this exporter speaks.
constexpr uint kVersion = 3;

// Qt can marshal a custom type, or name its signature, only once it is registered. Both the
// DBusMenu constructor and signatureOf come through here, so whichever runs first does the work. A
// new wire type has to be added to this list, or take and signatureOf will not recognise it.
void registerTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    qDBusRegisterMetaType<DBusMenuLayout>();
    qDBusRegisterMetaType<DBusMenuItemProperties>();
    qDBusRegisterMetaType<QList<DBusMenuItemProperties>>();
    qDBusRegisterMetaType<DBusMenuItemPropertyNames>();
    qDBusRegisterMetaType<QList<DBusMenuItemPropertyNames>>();
    qDBusRegisterMetaType<DBusMenuEvent>();
    qDBusRegisterMetaType<QList<DBusMenuEvent>>();
    qDBusRegisterMetaType<QList<int>>();
  });
}

// The value of an argument as T, when it has T's D-Bus type: from the bus a compound
// type comes as a QDBusArgument to be read, given in-process it may come as T itself.
template <typename T>
bool take(const QVariant& value, T& out) {
  if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
    // The signature is compared before anything is extracted, because operator>> has no result
    // that would report a mismatch. On a false return out is left as it was.
    const char* wanted = QDBusMetaType::typeToSignature(QMetaType::fromType<T>());
    const auto argument = value.value<QDBusArgument>();
    if (!wanted || argument.currentSignature() != QLatin1String(wanted)) return false;
    argument >> out;
    return true;
  }
  if (value.metaType() != QMetaType::fromType<T>()) return false;
  out = value.value<T>();
  return true;
}

// Compares the whole signature, so the number of arguments and their types are checked together.
// Once it returns true, a handler may index the arguments its shape names.
bool shaped(const QDBusMessage& call, const char* signature) {
  return signatureOf(call.arguments()) == QLatin1String(signature);
}

QDBusMessage invalid(const QDBusMessage& call, const QString& why) {
  return call.createErrorReply(dbus::kInvalidArgsError, why);
}

// Names both signatures in the error: GetProperty called with a lone integer gives "GetProperty
// takes (is), not (i)".
QDBusMessage wrongTypes(const QDBusMessage& call, const char* signature) {
  return invalid(call, QStringLiteral("%1 takes (%2), not (%3)")
                           .arg(call.member(), QLatin1String(signature),
                                signatureOf(call.arguments())));
}

// Keeps the properties that were asked for; an empty list of names asks for all of them. With
// names {"label"}, an entry's visible, label and enabled come down to label alone, and names that
// the entry lacks are passed over.
QVariantMap filtered(QVariantMap properties, const QStringList& names) {
  if (names.isEmpty()) return properties;
  // The loop header has no increment because both branches yield the next position: erase
  // invalidates the iterator it is given and returns the one after.
  for (auto at = properties.begin(); at != properties.end();)
    at = names.contains(at.key()) ? std::next(at) : properties.erase(at);
  return properties;
}

}  // namespace

// Writes a node as (ia{sv}av). A D-Bus signature cannot refer to itself, so children cannot be
// nested as plain structures; each is wrapped in a variant, and marshalling that variant comes
// back to this operator for the child.
QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuLayout& layout) {
  out.beginStructure();
  out << layout.id << layout.properties;
  out.beginArray(QMetaType::fromType<QDBusVariant>());
  for (const DBusMenuLayout& child : layout.children)
    out << QDBusVariant(QVariant::fromValue(child));
  out.endArray();
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuLayout& layout) {
  in.beginStructure();
  in >> layout.id >> layout.properties;
  layout.children.clear();
  in.beginArray();
  while (!in.atEnd()) {
    QDBusVariant child;
    in >> child;
    // A fresh node for each child, so nothing carries over from the one before. A variant that
    // holds something other than a layout is consumed but not added.
    DBusMenuLayout read;
    if (take(child.variant(), read)) layout.children.push_back(std::move(read));
  }
  in.endArray();
  in.endStructure();
  return in;
}

// The order written here makes the signature (ia{sv}), which the introspection data also states;
// the reader below must take the fields in the same order.
QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuItemProperties& item) {
  out.beginStructure();
  out << item.id << item.properties;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuItemProperties& item) {
  in.beginStructure();
  in >> item.id >> item.properties;
  in.endStructure();
  return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuItemPropertyNames& item) {
  out.beginStructure();
  out << item.id << item.names;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuItemPropertyNames& item) {
  in.beginStructure();
  in >> item.id >> item.names;
  in.endStructure();
  return in;
}

// Gives (isvu), the element type that eventGroup expects in its array. Reordering the fields would
// make that shape check refuse well-formed calls.
QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuEvent& event) {
  out.beginStructure();
  out << event.id << event.name << event.data << event.timestamp;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuEvent& event) {
  in.beginStructure();
  in >> event.id >> event.name >> event.data >> event.timestamp;
  in.endStructure();
  return in;
}

// Joins the arguments' signatures without separators: two integers and a string list give "iias",
// the shape getLayout asks for. One argument with no D-Bus type makes the whole result "?",
// whatever the others are.
QString signatureOf(const QVariantList& arguments) {
  registerTypes();
  QString signature;
  for (const QVariant& argument : arguments) {
    // A compound value still in wire form carries its own signature; the metatype would only say
    // that it is a QDBusArgument.
    if (argument.metaType() == QMetaType::fromType<QDBusArgument>()) {
      signature += argument.value<QDBusArgument>().currentSignature();
      continue;
    }
    const char* one = argument.metaType().isValid()
                          ? QDBusMetaType::typeToSignature(argument.metaType())
                          : nullptr;
    // Not a D-Bus value: no call of the protocol matches it.
    if (!one) return QStringLiteral("?");
    signature += QLatin1String(one);
  }
  return signature;
}

// Turns "Save_As" followed by a tab and "Now" into "Save__As Now". It is not meant to run twice on
// one title, since a second pass would double the underscores again.
QString dbusMenuLabel(const QString& title) {
  QString label = title;
  label.replace(QLatin1Char('\t'), QLatin1Char(' '));
  return label.replace(QLatin1Char('_'), QLatin1String("__"));
}

// The source is held by reference and has to outlive the menu. The callback may be empty, in which
// case flush still does its bookkeeping but sends nothing.
DBusMenu::DBusMenu(DBusMenuSource& source, QString path, Emit send)
    : source_(source), path_(std::move(path)), emit_(std::move(send)) {
  registerTypes();
}

QDBusMessage DBusMenu::answer(const QDBusMessage& call) {
  const QString interface = call.interface();
  const QString member = call.member();
  if (interface == dbus::kPropertiesInterface) return properties(call);
  if (interface == dbus::kIntrospectableInterface && member == QLatin1String("Introspect"))
    return call.createReply(QStringLiteral("<node>") + introspection() +
                            QStringLiteral("</node>"));
  // D-Bus lets a call leave out its interface, and such a call is taken as one on the menu. Get or
  // Introspect without an interface therefore ends in the unknown-method error below.
  if (interface.isEmpty() || interface == dbus::kMenuInterface) {
    if (member == QLatin1String("GetLayout")) return getLayout(call);
    if (member == QLatin1String("GetGroupProperties")) return getGroupProperties(call);
    if (member == QLatin1String("GetProperty")) return getProperty(call);
    if (member == QLatin1String("Event")) return event(call);
    if (member == QLatin1String("EventGroup")) return eventGroup(call);
    if (member == QLatin1String("AboutToShow")) return aboutToShow(call);
    if (member == QLatin1String("AboutToShowGroup")) return aboutToShowGroup(call);
  }
  return call.createErrorReply(dbus::kUnknownMethodError,
                               QStringLiteral("No method %1.%2").arg(interface, member));
}

// Expects an id that known() accepts, since id - 1 goes to the source as an index: id 1 reads
// entry 0. The root has a single property, which tells the host that it has a submenu.
QVariantMap DBusMenu::propertiesOf(int id, const QStringList& names) const {
  if (id == 0) return filtered({{kChildrenDisplay, kSubmenu}}, names);
  const ExportedEntry entry = source_.entry(id - 1);
  QVariantMap properties{{kVisible, entry.visible}};
  // A separator is sent with its type and visibility only. Asking getProperty for its label is
  // therefore an error, and flush leaves it out of enabled updates for the same reason.
  if (entry.separator) {
    properties.insert(kType, kSeparator);
  } else {
    properties.insert(kLabel, dbusMenuLabel(entry.title));
    properties.insert(kEnabled, entry.enabled);
  }
  return filtered(std::move(properties), names);
}

// For the root, depth 0 gives the node alone, while 1 or -1 adds the entries. Passing depth - 1 on
// turns -1 into -2, which does no harm because a child's id is never 0 and the recursion stops one
// level down.
DBusMenuLayout DBusMenu::layoutOf(int id, int depth, const QStringList& names) const {
  DBusMenuLayout layout{id, propertiesOf(id, names), {}};
  // The entries hang from the root, and have none of their own.
  if (id == 0 && depth != 0)
    for (int child = 1; child <= source_.count(); ++child)
      layout.children.push_back(layoutOf(child, depth - 1, names));
  return layout;
}

QDBusMessage DBusMenu::getLayout(const QDBusMessage& call) {
  constexpr const char* kShape = "iias";
  if (!shaped(call, kShape)) return wrongTypes(call, kShape);
  const QVariantList args = call.arguments();
  const int parent = args[0].toInt();
  // Any depth below zero means all of it.
  const int depth = std::max(-1, args[1].toInt());
  const QStringList names = args[2].toStringList();
  // Checked before layoutOf, which would otherwise ask the source for an entry that does not
  // exist.
  if (!known(parent)) return invalid(call, QStringLiteral("No menu item %1").arg(parent));
  return call.createReply({revision_, QVariant::fromValue(layoutOf(parent, depth, names))});
}

QDBusMessage DBusMenu::getGroupProperties(const QDBusMessage& call) {
  constexpr const char* kShape = "aias";
  QList<int> ids;
  // The order of the two tests matters: shaped proves that there is a first argument before it is
  // indexed.
  if (!shaped(call, kShape) || !take(call.arguments()[0], ids)) return wrongTypes(call, kShape);
  const QStringList names = call.arguments()[1].toStringList();
  // None asked for: all of them.
  if (ids.isEmpty())
    for (int id = 0; id <= source_.count(); ++id) ids.push_back(id);
  QList<DBusMenuItemProperties> items;
  // Unknown ids are left out of the reply without an error, and an id given twice is answered
  // twice.
  for (int id : ids)
    if (known(id)) items.push_back({id, propertiesOf(id, names)});
  return call.createReply(QVariant::fromValue(items));
}

QDBusMessage DBusMenu::getProperty(const QDBusMessage& call) {
  constexpr const char* kShape = "is";
  if (!shaped(call, kShape)) return wrongTypes(call, kShape);
  const int id = call.arguments()[0].toInt();
  const QString name = call.arguments()[1].toString();
  if (!known(id)) return invalid(call, QStringLiteral("No menu item %1").arg(id));
  // The name serves as a filter of one, so the result holds either that property or nothing.
  const QVariantMap properties = propertiesOf(id, {name});
  if (!properties.contains(name))
    return invalid(call, QStringLiteral("Menu item %1 has no property %2").arg(id).arg(name));
  // Wrapped in QDBusVariant so that the reply has the declared type "v" and not the bare type of
  // the value.
  return call.createReply(QVariant::fromValue(QDBusVariant(properties.value(name))));
}

// The host may be showing an older state of the menu, so the entry is looked up again at the
// moment of the click. A click on an entry disabled or hidden since, on a separator or on the root
// is dropped quietly, as are events other than "clicked".
void DBusMenu::deliver(int id, const QString& name) {
  if (name != kClicked || id < 1 || id > source_.count()) return;
  const ExportedEntry entry = source_.entry(id - 1);
  if (entry.separator || !entry.enabled || !entry.visible) return;
  source_.clicked(id - 1);
}

// The event's data and timestamp must have the right types but are not used. An event that deliver
// ignores still gets a normal empty reply; the source's clicked runs before that reply is
// returned.
QDBusMessage DBusMenu::event(const QDBusMessage& call) {
  constexpr const char* kShape = "isvu";
  if (!shaped(call, kShape)) return wrongTypes(call, kShape);
  const int id = call.arguments()[0].toInt();
  if (!known(id)) return invalid(call, QStringLiteral("No menu item %1").arg(id));
  deliver(id, call.arguments()[1].toString());
  return call.createReply();
}

// Events are delivered in order, and an unknown id does not stop the rest. In a menu of three
// entries, events for 1 and 99 run entry 1 and reply with [99]; an event for 99 alone gets an
// error.
QDBusMessage DBusMenu::eventGroup(const QDBusMessage& call) {
  constexpr const char* kShape = "a(isvu)";
  QList<DBusMenuEvent> events;
  if (!shaped(call, kShape) || !take(call.arguments()[0], events)) return wrongTypes(call, kShape);
  QList<int> unknown;
  for (const DBusMenuEvent& each : events) {
    if (!known(each.id)) {
      unknown.push_back(each.id);
      continue;
    }
    deliver(each.id, each.name);
  }
  // The empty group is excluded here, since 0 unknown out of 0 events would otherwise count as a
  // failure.
  if (!events.isEmpty() && unknown.size() == events.size())
    return invalid(call, QStringLiteral("None of the menu items is known"));
  return call.createReply(QVariant::fromValue(unknown));
}

QDBusMessage DBusMenu::aboutToShow(const QDBusMessage& call) {
  constexpr const char* kShape = "i";
  if (!shaped(call, kShape)) return wrongTypes(call, kShape);
  const int id = call.arguments()[0].toInt();
  if (!known(id)) return invalid(call, QStringLiteral("No menu item %1").arg(id));
  // The layout is always current: nothing to fetch again.
  return call.createReply(false);
}

// The first list, of menus to fetch again, is always empty, as in aboutToShow; the second holds
// the unknown ids. Unlike eventGroup, this is no error even when all of them are unknown.
QDBusMessage DBusMenu::aboutToShowGroup(const QDBusMessage& call) {
  constexpr const char* kShape = "ai";
  QList<int> ids;
  if (!shaped(call, kShape) || !take(call.arguments()[0], ids)) return wrongTypes(call, kShape);
  QList<int> unknown;
  for (int id : ids)
    if (!known(id)) unknown.push_back(id);
  return call.createReply({QVariant::fromValue(QList<int>()), QVariant::fromValue(unknown)});
}

// The map is built anew for each call, so a text direction set later is seen by the next Get or
// GetAll. The two differ for a foreign interface: GetAll gives an empty map, Get an error.
QDBusMessage DBusMenu::properties(const QDBusMessage& call) {
  const QVariantMap all{{QStringLiteral("Version"), kVersion},
                        {QStringLiteral("TextDirection"), textDirection_},
                        {QStringLiteral("Status"), QStringLiteral("normal")},
                        {QStringLiteral("IconThemePath"), QStringList()}};
  const QVariantList args = call.arguments();
  const QString member = call.member();
  if (member == QLatin1String("GetAll")) {
    if (!shaped(call, "s")) return wrongTypes(call, "s");
    const QString interface = args[0].toString();
    return call.createReply(QVariant::fromValue(
        interface.isEmpty() || interface == dbus::kMenuInterface ? all : QVariantMap()));
  }
  if (member == QLatin1String("Get")) {
    if (!shaped(call, "ss")) return wrongTypes(call, "ss");
    const QString interface = args[0].toString(), name = args[1].toString();
    if ((!interface.isEmpty() && interface != dbus::kMenuInterface) || !all.contains(name))
      return call.createErrorReply(dbus::kUnknownPropertyError,
                                   QStringLiteral("No property %1").arg(name));
    return call.createReply(QVariant::fromValue(QDBusVariant(all.value(name))));
  }
  if (member == QLatin1String("Set"))
    return call.createErrorReply(dbus::kReadOnlyError, QStringLiteral("The menu's properties are read-only"));
  return call.createErrorReply(dbus::kUnknownMethodError, QStringLiteral("No method %1").arg(member));
}

// Sends at most two signals, the layout first. The layout flag and the set of indexes are each
// cleared before their own signal goes out, so a change recorded while it is being sent is kept
// for later and not lost.
void DBusMenu::flush() {
  if (layoutChanged_) {
    layoutChanged_ = false;
    // Only a layout change moves the revision: it starts at 1, so the first LayoutUpdated carries
    // 2. Enabled changes leave it alone.
    ++revision_;
    QDBusMessage signal =
        QDBusMessage::createSignal(path_, dbus::kMenuInterface, QStringLiteral("LayoutUpdated"));
    // The 0 is the parent whose layout changed, here the root, so the signal covers the whole
    // menu.
    signal.setArguments({revision_, 0});
    if (emit_) emit_(signal);
  }
  if (enabledChanged_.empty()) return;
  QList<DBusMenuItemProperties> updated;
  // The set holds each index once and the state is read only now, so an entry switched off and on
  // again before the flush goes out once, with its final state.
  for (int index : enabledChanged_) {
    if (index < 0 || index >= source_.count()) continue;
    const ExportedEntry entry = source_.entry(index);
    // Index 2 goes out as id 3.
    if (!entry.separator) updated.push_back({index + 1, {{kEnabled, entry.enabled}}});
  }
  enabledChanged_.clear();
  if (updated.isEmpty()) return;
  QDBusMessage signal = QDBusMessage::createSignal(path_, dbus::kMenuInterface,
                                                   QStringLiteral("ItemsPropertiesUpdated"));
  // The second list, of properties removed, stays empty but has to be there with its type, as the
  // signal declares two arguments.
  signal.setArguments(
      {QVariant::fromValue(updated), QVariant::fromValue(QList<DBusMenuItemPropertyNames>())});
  if (emit_) emit_(signal);
}

// Returns the bare interface element; answer adds the enclosing node itself. The argument types
// repeat the shapes that the handlers check, such as i, i and as for "iias", so the two have to be
// changed together.
QString DBusMenu::introspection() {
  return QStringLiteral(
      "<interface name=\"com.canonical.dbusmenu\">"
      "<property name=\"Version\" type=\"u\" access=\"read\"/>"
      "<property name=\"TextDirection\" type=\"s\" access=\"read\"/>"
      "<property name=\"Status\" type=\"s\" access=\"read\"/>"
      "<property name=\"IconThemePath\" type=\"as\" access=\"read\"/>"
      "<method name=\"GetLayout\"><arg type=\"i\" name=\"parentId\" direction=\"in\"/>"
      "<arg type=\"i\" name=\"recursionDepth\" direction=\"in\"/>"
      "<arg type=\"as\" name=\"propertyNames\" direction=\"in\"/>"
      "<arg type=\"u\" name=\"revision\" direction=\"out\"/>"
      "<arg type=\"(ia{sv}av)\" name=\"layout\" direction=\"out\"/></method>"
      "<method name=\"GetGroupProperties\"><arg type=\"ai\" name=\"ids\" direction=\"in\"/>"
      "<arg type=\"as\" name=\"propertyNames\" direction=\"in\"/>"
      "<arg type=\"a(ia{sv})\" name=\"properties\" direction=\"out\"/></method>"
      "<method name=\"GetProperty\"><arg type=\"i\" name=\"id\" direction=\"in\"/>"
      "<arg type=\"s\" name=\"name\" direction=\"in\"/>"
      "<arg type=\"v\" name=\"value\" direction=\"out\"/></method>"
      "<method name=\"Event\"><arg type=\"i\" name=\"id\" direction=\"in\"/>"
      "<arg type=\"s\" name=\"eventId\" direction=\"in\"/>"
      "<arg type=\"v\" name=\"data\" direction=\"in\"/>"
      "<arg type=\"u\" name=\"timestamp\" direction=\"in\"/></method>"
      "<method name=\"EventGroup\"><arg type=\"a(isvu)\" name=\"events\" direction=\"in\"/>"
      "<arg type=\"ai\" name=\"idErrors\" direction=\"out\"/></method>"
      "<method name=\"AboutToShow\"><arg type=\"i\" name=\"id\" direction=\"in\"/>"
      "<arg type=\"b\" name=\"needUpdate\" direction=\"out\"/></method>"
      "<method name=\"AboutToShowGroup\"><arg type=\"ai\" name=\"ids\" direction=\"in\"/>"
      "<arg type=\"ai\" name=\"updatesNeeded\" direction=\"out\"/>"
      "<arg type=\"ai\" name=\"idErrors\" direction=\"out\"/></method>"
      "<signal name=\"ItemsPropertiesUpdated\">"
      "<arg type=\"a(ia{sv})\" name=\"updatedProps\" direction=\"out\"/>"
      "<arg type=\"a(ias)\" name=\"removedProps\" direction=\"out\"/></signal>"
      "<signal name=\"LayoutUpdated\"><arg type=\"u\" name=\"revision\" direction=\"out\"/>"
      "<arg type=\"i\" name=\"parent\" direction=\"out\"/></signal>"
      "<signal name=\"ItemActivationRequested\"><arg type=\"i\" name=\"id\" direction=\"out\"/>"
      "<arg type=\"u\" name=\"timestamp\" direction=\"out\"/></signal>"
      "</interface>");
}

// ---------------------------------------------------------------------------------------

DBusMenuObject::DBusMenuObject(DBusMenuSource& source, const QString& path)
    : menu_(source, path, [this](const QDBusMessage& signal) {
        // Until registerOn has succeeded there is no connection, and a signal flushed before then
        // is dropped.
        if (connection_) connection_->send(signal);
      }) {}

bool DBusMenuObject::registerOn(QDBusConnection connection) {
  // On failure, for instance when the path is already taken on this connection, connection_ is
  // left as it was.
  if (!connection.registerVirtualObject(menu_.path(), this)) return false;
  connection_ = connection;
  return true;
}

void DBusMenuObject::layoutChanged() {
  menu_.layoutChanged();
  flushSoon();
}

void DBusMenuObject::enabledChanged(int index) {
  menu_.enabledChanged(index);
  flushSoon();
}

// Queues one flush however many changes come before the event loop runs. The object is the context
// of the queued call, so Qt discards the call if the object is destroyed first.
void DBusMenuObject::flushSoon() {
  if (flushQueued_) return;
  flushQueued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the flush, so that a change reported while signals are being sent queues
        // a new one.
        flushQueued_ = false;
        menu_.flush();
      },
      Qt::QueuedConnection);
}

bool DBusMenuObject::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  // Calls asked of the menu since it last said what changed see the change already.
  if (flushQueued_) {
    // The signals go out ahead of the reply, so a host hears of a new revision before it gets a
    // layout that carries it. The call already queued still runs later and, if nothing has changed
    // since, sends nothing.
    flushQueued_ = false;
    menu_.flush();
  }
  QDBusConnection(connection).send(menu_.answer(message));
  // Tells Qt that the message is dealt with. This holds for unknown methods too, since answer has
  // already made an error reply for them.
  return true;
}

QString DBusMenuObject::introspect(const QString&) const { return DBusMenu::introspection(); }

}  // namespace vostrel::platform::qt
