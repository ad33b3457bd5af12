/*
 * Serves a status item to desktop hosts over D-Bus. A method call enters at handleMessage(), and
 * answer() turns it into a reply, an error, or nothing when a click handler is to reply itself.
 * Property reads are built by all() from the stored title, tooltip and icon. The setters change
 * that same state and send a change signal through the callback given to the constructor. Those
 * signals reach the bus only after registerOn() has succeeded.
 */
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <mutex>

#include "platform/qt/dbus_menu_p.h"
#include "platform/qt/dbus_names_p.h"
#include "platform/qt/status_notifier_p.h"

namespace vostrel::platform::qt {

namespace {

// What the item is: a program's status, always there, and a menu above all (a left click
// opens it, where the host reads this).
const QString kCategory = QStringLiteral("ApplicationStatus");
const QString kStatus = QStringLiteral("Active");

// QtDBus can marshal these structs inside a QVariant only once they are registered, and all()
// returns them that way. The once flag lets several items be constructed, from different threads
// too, with one registration.
void registerTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    qDBusRegisterMetaType<ItemPixmap>();
    qDBusRegisterMetaType<QList<ItemPixmap>>();
    qDBusRegisterMetaType<ItemToolTip>();
  });
}

// This must pass before a caller indexes the arguments: args[0] on an empty list would be out of
// range. The match is exact, so extra arguments fail as well.
bool shaped(const QDBusMessage& call, const char* signature) {
  return signatureOf(call.arguments()) == QLatin1String(signature);
}

// For example, Activate called with one string yields "Activate takes (ii), not (s)".
QDBusMessage wrongTypes(const QDBusMessage& call, const char* signature) {
  return call.createErrorReply(dbus::kInvalidArgsError,
                               QStringLiteral("%1 takes (%2), not (%3)")
                                   .arg(call.member(), QLatin1String(signature),
                                        signatureOf(call.arguments())));
}

}  // namespace

// The order of the fields makes the wire type (iiay), which introspection() declares and the
// reading operator expects. Changing one means changing all three.
QDBusArgument& operator<<(QDBusArgument& out, const ItemPixmap& pixmap) {
  out.beginStructure();
  out << pixmap.width << pixmap.height << pixmap.argb;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, ItemPixmap& pixmap) {
  in.beginStructure();
  in >> pixmap.width >> pixmap.height >> pixmap.argb;
  in.endStructure();
  return in;
}

// On the wire this is (sa(iiay)ss): the icon name, the pixmap list through the operator above,
// then title and text.
QDBusArgument& operator<<(QDBusArgument& out, const ItemToolTip& tip) {
  out.beginStructure();
  out << tip.iconName << tip.pixmaps << tip.title << tip.text;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, ItemToolTip& tip) {
  in.beginStructure();
  in >> tip.iconName >> tip.pixmaps >> tip.title >> tip.text;
  in.endStructure();
  return in;
}

// Title, tooltip and icon start out empty, so setting one of them to an empty value first sends no
// signal.
StatusNotifier::StatusNotifier(QString id, QString menuPath, Handlers handlers, Emit send)
    : id_(std::move(id)),
      menuPath_(std::move(menuPath)),
      handlers_(std::move(handlers)),
      emit_(std::move(send)) {
  registerTypes();
}

// The signal carries no value, so a host has to read the property again. That is why each setter
// stores the new value before calling this: a host that asks at once gets the new one.
void StatusNotifier::signal(const char* name) {
  if (!emit_) return;
  emit_(QDBusMessage::createSignal(dbus::kItemPath, dbus::kItemInterface, QLatin1String(name)));
}

void StatusNotifier::setTitle(const QString& title) {
  if (title == title_) return;
  title_ = title;
  signal("NewTitle");
}

void StatusNotifier::setToolTip(const QString& title) {
  if (title == toolTip_) return;
  toolTip_ = title;
  signal("NewToolTip");
}

// Equality covers the name and each pixmap's size and bytes, so an icon rendered again with the
// same result stays silent.
void StatusNotifier::setIcon(const ItemIcon& icon) {
  if (icon == icon_) return;
  icon_ = icon;
  signal("NewIcon");
}

// Each value's C++ type decides its D-Bus type, so it has to fit what introspection() declares:
// the 0 of WindowId goes out as "i", and the menu path is wrapped to go out as "o" rather than
// "s". The empty pixmap lists are typed too, so they still arrive as a(iiay). The tooltip's string
// fills the title field, and its other three fields stay empty.
QVariantMap StatusNotifier::all() const {
  const QList<ItemPixmap> none;
  return {
      {QStringLiteral("Category"), kCategory},
      {QStringLiteral("Id"), id_},
      {QStringLiteral("Title"), title_},
      {QStringLiteral("Status"), kStatus},
      {QStringLiteral("WindowId"), 0},
      {QStringLiteral("IconThemePath"), iconThemePath_},
      {QStringLiteral("Menu"), QVariant::fromValue(QDBusObjectPath(menuPath_))},
      {QStringLiteral("ItemIsMenu"), true},
      {QStringLiteral("IconName"), icon_.name},
      {QStringLiteral("IconPixmap"), QVariant::fromValue(icon_.pixmaps)},
      {QStringLiteral("OverlayIconName"), QString()},
      {QStringLiteral("OverlayIconPixmap"), QVariant::fromValue(none)},
      {QStringLiteral("AttentionIconName"), QString()},
      {QStringLiteral("AttentionIconPixmap"), QVariant::fromValue(none)},
      {QStringLiteral("AttentionMovieName"), QString()},
      {QStringLiteral("ToolTip"), QVariant::fromValue(ItemToolTip{{}, {}, toolTip_, {}})},
  };
}

QDBusMessage StatusNotifier::properties(const QDBusMessage& call) const {
  const QVariantList args = call.arguments();
  const QString member = call.member();
  // D-Bus lets a caller leave the interface name empty in a property call, which is taken here to
  // mean the item's own.
  const auto ours = [](const QString& interface) {
    return interface.isEmpty() || interface == dbus::kItemInterface;
  };
  if (member == QLatin1String("GetAll")) {
    if (!shaped(call, "s")) return wrongTypes(call, "s");
    // A foreign interface gets an empty map here, while Get below answers it with an error.
    return call.createReply(QVariant::fromValue(ours(args[0].toString()) ? all() : QVariantMap()));
  }
  if (member == QLatin1String("Get")) {
    if (!shaped(call, "ss")) return wrongTypes(call, "ss");
    const QVariantMap properties = all();
    const QString name = args[1].toString();
    if (!ours(args[0].toString()) || !properties.contains(name))
      return call.createErrorReply(dbus::kUnknownPropertyError,
                                   QStringLiteral("No property %1").arg(name));
    // Get must return a variant ("v"). Without the QDBusVariant wrapper the title would go out as
    // a plain "s".
    return call.createReply(QVariant::fromValue(QDBusVariant(properties.value(name))));
  }
  // Refused before the arguments are looked at, so an unknown property or a wrong signature gets
  // this same error.
  if (member == QLatin1String("Set"))
    return call.createErrorReply(dbus::kReadOnlyError,
                                 QStringLiteral("The item's properties are read-only"));
  return call.createErrorReply(dbus::kUnknownMethodError,
                               QStringLiteral("No method %1").arg(member));
}

// The order matters: the standard interfaces are sorted out first, then foreign ones are refused,
// and what remains is matched by member name. A method call may omit its interface, so an empty
// one goes on to the item's methods.
std::optional<QDBusMessage> StatusNotifier::answer(const QDBusMessage& call) {
  const QString interface = call.interface();
  const QString member = call.member();
  if (interface == dbus::kPropertiesInterface) return properties(call);
  if (interface == dbus::kIntrospectableInterface && member == QLatin1String("Introspect"))
    return call.createReply(QStringLiteral("<node>") + introspection() +
                            QStringLiteral("</node>"));
  if (!interface.isEmpty() && interface != dbus::kItemInterface)
    return call.createErrorReply(dbus::kUnknownMethodError,
                                 QStringLiteral("No interface %1").arg(interface));
  const QVariantList args = call.arguments();
  const bool activate = member == QLatin1String("Activate");
  if (activate || member == QLatin1String("ContextMenu")) {
    if (!shaped(call, "ii")) return wrongTypes(call, "ii");
    // With no handler set, an empty reply goes out at once, so the caller is not left waiting.
    // Otherwise nullopt hands that duty to the handler, which must reply to the call itself.
    const Click& click = activate ? handlers_.activate : handlers_.contextMenu;
    if (!click) return call.createReply();
    click(call, args[0].toInt(), args[1].toInt());
    return std::nullopt;
  }
  // A middle click and the wheel mean nothing to the item.
  if (member == QLatin1String("SecondaryActivate") || member == QLatin1String("Scroll")) {
    // Scroll takes a delta and an orientation, hence "is". The types are checked even though the
    // values go unused.
    const char* shape = member == QLatin1String("Scroll") ? "is" : "ii";
    if (!shaped(call, shape)) return wrongTypes(call, shape);
    return call.createReply();
  }
  if (member == QLatin1String("ProvideXdgActivationToken")) {
    if (!shaped(call, "s")) return wrongTypes(call, "s");
    // The token is handed over before the reply is made, so a host that waits for the reply before
    // it sends Activate finds the token already delivered.
    if (handlers_.activationToken) handlers_.activationToken(args[0].toString());
    return call.createReply();
  }
  return call.createErrorReply(dbus::kUnknownMethodError,
                               QStringLiteral("No method %1").arg(member));
}

// Written by hand, and nothing checks it against the code: a property added to all() or a method
// added to answer() needs its entry here. It is a bare interface element, so answer() puts the
// node element around it.
QString StatusNotifier::introspection() {
  return QStringLiteral(
      "<interface name=\"org.kde.StatusNotifierItem\">"
      "<property name=\"Category\" type=\"s\" access=\"read\"/>"
      "<property name=\"Id\" type=\"s\" access=\"read\"/>"
      "<property name=\"Title\" type=\"s\" access=\"read\"/>"
      "<property name=\"Status\" type=\"s\" access=\"read\"/>"
      "<property name=\"WindowId\" type=\"i\" access=\"read\"/>"
      "<property name=\"IconThemePath\" type=\"s\" access=\"read\"/>"
      "<property name=\"Menu\" type=\"o\" access=\"read\"/>"
      "<property name=\"ItemIsMenu\" type=\"b\" access=\"read\"/>"
      "<property name=\"IconName\" type=\"s\" access=\"read\"/>"
      "<property name=\"IconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
      "<property name=\"OverlayIconName\" type=\"s\" access=\"read\"/>"
      "<property name=\"OverlayIconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
      "<property name=\"AttentionIconName\" type=\"s\" access=\"read\"/>"
      "<property name=\"AttentionIconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
      "<property name=\"AttentionMovieName\" type=\"s\" access=\"read\"/>"
      "<property name=\"ToolTip\" type=\"(sa(iiay)ss)\" access=\"read\"/>"
      "<method name=\"ContextMenu\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
      "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
      "<method name=\"Activate\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
      "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
      "<method name=\"SecondaryActivate\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
      "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
      "<method name=\"Scroll\"><arg name=\"delta\" type=\"i\" direction=\"in\"/>"
      "<arg name=\"orientation\" type=\"s\" direction=\"in\"/></method>"
      "<method name=\"ProvideXdgActivationToken\">"
      "<arg name=\"token\" type=\"s\" direction=\"in\"/></method>"
      "<signal name=\"NewTitle\"/>"
      "<signal name=\"NewIcon\"/>"
      "<signal name=\"NewAttentionIcon\"/>"
      "<signal name=\"NewOverlayIcon\"/>"
      "<signal name=\"NewToolTip\"/>"
      "<signal name=\"NewStatus\"><arg name=\"status\" type=\"s\"/></signal>"
      "</interface>");
}

StatusNotifierObject::StatusNotifierObject(QString id, QString menuPath,
                                           StatusNotifier::Handlers handlers)
    : item_(std::move(id), std::move(menuPath), std::move(handlers),
            [this](const QDBusMessage& signal) {
              // Until registerOn() succeeds there is no connection and the signal is dropped.
              // Nothing is lost, since the item keeps the value and a host reads it later.
              if (connection_) connection_->send(signal);
            }) {}

// The connection is kept only after the path was registered, so a first attempt that fails leaves
// the item silent.
bool StatusNotifierObject::registerOn(QDBusConnection connection) {
  if (!connection.registerVirtualObject(dbus::kItemPath, this)) return false;
  connection_ = connection;
  return true;
}

// Returns true even when nothing was sent, because the click handler still owes the reply. With
// false, Qt would go on to handle the call itself.
bool StatusNotifierObject::handleMessage(const QDBusMessage& message,
                                         const QDBusConnection& connection) {
  if (auto reply = item_.answer(message)) QDBusConnection(connection).send(*reply);
  return true;
}

QString StatusNotifierObject::introspect(const QString&) const {
  return StatusNotifier::introspection();
}

}  // namespace vostrel::platform::qt
