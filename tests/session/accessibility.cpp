/*
 * Announces an accessibility bus on a D-Bus bus given by address, and reads a program's widgets
 * through the AT-SPI interfaces. AccessibilityBus gives out the address it is itself connected to,
 * so the bus that carries the announcement also serves as the accessibility bus. readAlert and
 * accessibleFrame pick out one process's connections on the connection they are given, start at
 * the accessible root and walk down with blocking calls, one to gather a dialog's texts and
 * buttons, the other to find a widget's rectangle. Both return nullopt when nothing fits.
 */
#include "tests/session/accessibility.h"

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace desktop {

// The accessibility bus is announced at this name and path.
class A11yBusAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.a11y.Bus")
 public:
  A11yBusAdaptor(QObject* parent, QString address)
      : QDBusAbstractAdaptor(parent), address_(std::move(address)) {}
 public Q_SLOTS:
  QString GetAddress() { return address_; }

 private:
  QString address_;
};

class A11yStatusAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.a11y.Status")
  Q_PROPERTY(bool IsEnabled READ enabled)
  Q_PROPERTY(bool ScreenReaderEnabled READ screenReader)
 public:
  A11yStatusAdaptor(QObject* parent, bool screenReader)
      : QDBusAbstractAdaptor(parent), screenReader_(screenReader) {}
  bool enabled() const { return true; }
  bool screenReader() const { return screenReader_; }

 private:
  bool screenReader_;
};

namespace {

// Qt keeps connections by name for the whole process, so two AccessibilityBus objects must not
// live at once: the second would get the first one's connection, whatever address it asked for.
const QString kConnectionName = QStringLiteral("desktop-test-a11y");
const QString kBusService = QStringLiteral("org.a11y.Bus");
const QString kBusPath = QStringLiteral("/org/a11y/bus");
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
constexpr int kCallTimeoutMs = 10000;
// Counted from 0 at the starting node, and checked after the node itself has been read: nodes at
// depth 8 still count, their children do not. It also ends the walk should a tree loop back on
// itself.
constexpr int kMaxDepth = 8;

struct Node {
  QString service;
  QString path;
};

QDBusMessage call(const QDBusConnection& connection, const Node& node, const QString& interface,
                  const QString& method, const QVariantList& args = {}) {
  auto message = QDBusMessage::createMethodCall(node.service, node.path, interface, method);
  message.setArguments(args);
  return connection.call(message, QDBus::Block, kCallTimeoutMs);
}

// Nullopt means that the call failed, an empty list that the node has no children; readAlert
// relies on the difference to pass over connections without a widget tree.
std::optional<std::vector<Node>> children(const QDBusConnection& connection, const Node& node) {
  auto reply = call(connection, node, kAccessible, QStringLiteral("GetChildren"));
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    return std::nullopt;
  }
  std::vector<Node> nodes;
  const auto arg = reply.arguments().at(0).value<QDBusArgument>();
  arg.beginArray();
  while (!arg.atEnd()) {
    Node child;
    QDBusObjectPath path;
    arg.beginStructure();
    arg >> child.service >> path;
    arg.endStructure();
    child.path = path.path();
    nodes.push_back(child);
  }
  arg.endArray();
  return nodes;
}

QString roleName(const QDBusConnection& connection, const Node& node) {
  auto reply = call(connection, node, kAccessible, QStringLiteral("GetRoleName"));
  return reply.arguments().isEmpty() ? QString() : reply.arguments().at(0).toString();
}

QString name(const QDBusConnection& connection, const Node& node) {
  auto reply = call(connection, node, QStringLiteral("org.freedesktop.DBus.Properties"),
                    QStringLiteral("Get"), {kAccessible, QStringLiteral("Name")});
  if (reply.arguments().isEmpty()) return {};
  // Properties.Get wraps the value in a D-Bus variant, so it has to be unwrapped before it can
  // become a string.
  return reply.arguments().at(0).value<QDBusVariant>().variant().toString();
}

void collect(const QDBusConnection& connection, const Node& node, int depth, AlertText& alert) {
  const QString role = roleName(connection, node);
  // A button ends its branch, so a label inside it cannot turn up among the alert's texts.
  if (role == QLatin1String("push button")) {
    alert.buttons << name(connection, node);
    return;
  }
  if (role == QLatin1String("label")) {
    const QString text = name(connection, node);
    if (!text.isEmpty()) alert.texts << text;
  }
  // A read-only text view (a long text that scrolls) has its text, not a name.
  if (role == QLatin1String("text")) {
    auto reply = call(connection, node, QStringLiteral("org.a11y.atspi.Text"),
                      QStringLiteral("GetText"), {0, -1});
    const QString text =
        reply.arguments().isEmpty() ? QString() : reply.arguments().at(0).toString();
    if (!text.isEmpty()) alert.texts << text;
    return;
  }
  if (depth >= kMaxDepth) return;
  for (const auto& child : children(connection, node).value_or(std::vector<Node>{})) {
    collect(connection, child, depth + 1, alert);
  }
}

}  // namespace

AccessibilityBus::AccessibilityBus(const QString& busAddress, bool screenReader)
    : connection_(QDBusConnection::connectToBus(busAddress, kConnectionName)) {
  if (!connection_.isConnected()) return;
  // It has no parent because Qt refuses to move an object that has one to another thread. The
  // adaptors are its children and move with it.
  auto* exported = new QObject;
  new A11yBusAdaptor(exported, busAddress);
  new A11yStatusAdaptor(exported, screenReader);
  // Calls to the exported object are handled in the thread it lives in. On a thread of its own it
  // can answer applications even while the test's thread is blocked in call().
  exported->moveToThread(&thread_);
  QObject::connect(&thread_, &QThread::finished, exported, &QObject::deleteLater);
  thread_.start();
  // The object goes up before the service name, so whoever sees the name finds the object there.
  // If the object cannot be registered, the name is not claimed.
  registered_ = connection_.registerObject(kBusPath, exported, QDBusConnection::ExportAdaptors) &&
                connection_.registerService(kBusService);
}

AccessibilityBus::~AccessibilityBus() {
  if (connection_.isConnected()) {
    connection_.unregisterService(kBusService);
    connection_.unregisterObject(kBusPath);
  }
  thread_.quit();
  thread_.wait();
  QDBusConnection::disconnectFromBus(kConnectionName);
}

std::optional<AlertText> readAlert(const QDBusConnection& connection, uint pid) {
  auto* bus = connection.interface();
  if (!bus) return std::nullopt;
  // Of the process's connections, the one that carries its widget tree.
  for (const QString& service : bus->registeredServiceNames().value()) {
    // Names that start with a colon are the unique ones, one per connection. Well-known names are
    // passed over, as they would only lead to the same connections again.
    if (!service.startsWith(QLatin1Char(':')) || bus->servicePid(service).value() != pid) continue;
    auto windows = children(connection, {service, kRootPath});
    if (!windows) continue;
    for (const auto& window : *windows) {
      const QString role = roleName(connection, window);
      // Qt names the message box's role "alert message".
      if (!role.contains(QLatin1String("alert")) && !role.contains(QLatin1String("dialog")))
        continue;
      AlertText alert;
      collect(connection, window, 0, alert);
      if (!alert.buttons.isEmpty()) return alert;
    }
  }
  return std::nullopt;
}

namespace {

std::optional<QRect> extents(const QDBusConnection& connection, const Node& node) {
  // In screen coordinates.
  auto reply = call(connection, node, QStringLiteral("org.a11y.atspi.Component"),
                    QStringLiteral("GetExtents"), {0u});
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    return std::nullopt;
  }
  int x = 0, y = 0, width = 0, height = 0;
  const auto arg = reply.arguments().at(0).value<QDBusArgument>();
  arg.beginStructure();
  arg >> x >> y >> width >> height;
  arg.endStructure();
  return QRect(x, y, width, height);
}

std::optional<QRect> findFrame(const QDBusConnection& connection, const Node& node, int depth,
                               const QString& role, const QString& wanted) {
  if (roleName(connection, node) == role && name(connection, node) == wanted) {
    // A match without a usable rectangle, such as one of zero width, does not end the search: it
    // goes on below this node and then among its siblings.
    auto frame = extents(connection, node);
    if (frame && !frame->isEmpty()) return frame;
  }
  if (depth >= kMaxDepth) return std::nullopt;
  for (const auto& child : children(connection, node).value_or(std::vector<Node>{})) {
    if (auto found = findFrame(connection, child, depth + 1, role, wanted)) return found;
  }
  return std::nullopt;
}

}  // namespace

std::optional<QRect> accessibleFrame(const QDBusConnection& connection, uint pid,
                                     const QString& role, const QString& name) {
  auto* bus = connection.interface();
  if (!bus) return std::nullopt;
  for (const QString& service : bus->registeredServiceNames().value()) {
    if (!service.startsWith(QLatin1Char(':')) || bus->servicePid(service).value() != pid) continue;
    if (auto found = findFrame(connection, {service, kRootPath}, 0, role, name)) return found;
  }
  return std::nullopt;
}

// Two texts A and B with one button OK give "texts [A] [B], buttons [OK]"; an empty list shows as
// [].
std::string describe(const AlertText& alert) {
  return "texts [" + alert.texts.join(QStringLiteral("] [")).toStdString() + "], buttons [" +
         alert.buttons.join(QStringLiteral("] [")).toStdString() + "]";
}

}  // namespace desktop

#include "accessibility.moc"
