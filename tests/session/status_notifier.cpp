/*
 * Plays the panel's side of the tray protocol over D-Bus. Registrations reach WatcherAdaptor on
 * the watcher's own thread, which passes them to Watcher; its item list is guarded by a mutex
 * because tests read it from other threads. ItemView goes the other way: it asks a located item
 * for properties and menu layouts with blocking calls and unpacks the replies into plain structs.
 * MenuSignals collects the menu's change signals on the watcher's thread, so it has to be
 * destroyed while that Watcher still exists.
 */
#include "tests/session/status_notifier.h"

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QMutexLocker>
#include <QVariantMap>
#include <chrono>

#include "tests/session/tray_names.h"

namespace desktop {
namespace {

using tray::kItemDefaultPath;
using tray::kItemInterface;
using tray::kMenuInterface;
using tray::kWatcherPath;
using tray::kWatcherService;
// Bounds each blocking call below: an item that does not answer yields an error reply after 20
// seconds.
constexpr int kCallTimeoutMs = 20000;

}  // namespace

// Qt's tray only talks to a watcher whose introspection declares
// IsStatusNotifierHostRegistered, so the interface is spelled out in full.
// QtDBus hands the calling message of an adaptor's call to the adaptor's parent, and
// finds its QDBusContext through the meta-object.
class ExportedWatcher : public QObject, public QDBusContext {
  Q_OBJECT
 public:
  // The message exists only while a D-Bus call is being delivered, so this has to be asked inside
  // the slot; at other times it is empty.
  QString caller() const { return calledFromDBus() ? message().service() : QString(); }
};

class WatcherAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_CLASSINFO("D-Bus Introspection",
              "  <interface name=\"org.kde.StatusNotifierWatcher\">\n"
              "    <method name=\"RegisterStatusNotifierItem\">\n"
              "      <arg name=\"service\" type=\"s\" direction=\"in\"/>\n"
              "    </method>\n"
              "    <method name=\"RegisterStatusNotifierHost\">\n"
              "      <arg name=\"service\" type=\"s\" direction=\"in\"/>\n"
              "    </method>\n"
              "    <property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>\n"
              "    <property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>\n"
              "    <property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>\n"
              "    <signal name=\"StatusNotifierItemRegistered\">\n"
              "      <arg type=\"s\" direction=\"out\"/>\n"
              "    </signal>\n"
              "    <signal name=\"StatusNotifierItemUnregistered\">\n"
              "      <arg type=\"s\" direction=\"out\"/>\n"
              "    </signal>\n"
              "    <signal name=\"StatusNotifierHostRegistered\"/>\n"
              "  </interface>\n")
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)

 public:
  WatcherAdaptor(ExportedWatcher* parent, Watcher* watcher, QDBusConnection connection)
      : QDBusAbstractAdaptor(parent), exported_(parent), watcher_(watcher), owners_(this) {
    // owners_ is a child of the adaptor, and the adaptor a child of the exported object, so all
    // three move to the watcher's thread together and the lambda below runs there.
    owners_.setConnection(connection);
    owners_.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(&owners_, &QDBusServiceWatcher::serviceUnregistered, this,
            [this](const QString& service) {
              // Copied before the removal, because the signals need the paths of the items that
              // removeOwner erases. One service may hold several items, and each gets its own
              // signal.
              const auto before = watcher_->items();
              watcher_->removeOwner(service);
              for (const auto& item : before) {
                if (item.service == service)
                  emit StatusNotifierItemUnregistered(item.service + item.path);
              }
              owners_.removeWatchedService(service);
            });
  }

  QStringList registeredItems() const {
    QStringList names;
    // Joined without a separator, as the path brings its own slash: ":1.5" and "/Tray" give
    // ":1.5/Tray". The signals use the same form.
    for (const auto& item : watcher_->items()) names << item.service + item.path;
    return names;
  }
  // An item that asks is told a host is there even when nothing has called
  // RegisterStatusNotifierHost.
  bool hostRegistered() const { return true; }
  int protocolVersion() const { return 0; }

 public Q_SLOTS:
  void RegisterStatusNotifierItem(const QString& serviceOrPath) {
    // Taken before anything else, so the time does not include the question to the bus that
    // addItem makes.
    const std::int64_t at = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
    const QString sender = exported_->caller();
    // An item names either its bus name (object at the usual path) or just its path.
    QString service = serviceOrPath, path = kItemDefaultPath;
    // "/Tray" sent by ":1.7" becomes service ":1.7" with path "/Tray"; "org.example.App" stays the
    // service and gets the default path.
    if (serviceOrPath.startsWith(QLatin1Char('/'))) {
      service = sender;
      path = serviceOrPath;
    }
    // Watched before it is listed, so that a service leaving after this point is noticed and its
    // items are removed.
    owners_.addWatchedService(service);
    watcher_->addItem(service, path, sender, at);
    emit StatusNotifierItemRegistered(service + path);
  }
  void RegisterStatusNotifierHost(const QString&) { emit StatusNotifierHostRegistered(); }

 Q_SIGNALS:
  void StatusNotifierItemRegistered(const QString& item);
  void StatusNotifierItemUnregistered(const QString& item);
  void StatusNotifierHostRegistered();

 private:
  ExportedWatcher* exported_;
  Watcher* watcher_;
  QDBusServiceWatcher owners_;
};

// Without a connection this stops early: registered() stays false, there is no adaptor and the
// thread is never started.
Watcher::Watcher(const QString& busAddress)
    : connection_(QDBusConnection::connectToBus(busAddress, QStringLiteral("desktop-test-host"))) {
  if (!connection_.isConnected()) return;
  // Made without a parent, since Qt does not move an object that has one to another thread. The
  // adaptor is attached before the move so that it goes along.
  auto* exported = new ExportedWatcher;
  adaptor_ = new WatcherAdaptor(exported, this, connection_);
  exported->moveToThread(&thread_);
  // The thread deletes the object as it finishes, and the adaptor goes with its parent.
  connect(&thread_, &QThread::finished, exported, &QObject::deleteLater);
  thread_.start();
  // The object comes before the name: a program that sees the name appear can call the object at
  // once. If the object cannot be registered, the name is not requested.
  registered_ = connection_.registerObject(kWatcherPath, exported) &&
                connection_.registerService(kWatcherService);
}

// The name goes first, so programs see the panel leave. The thread must have ended before the
// members go, because the adaptor calls back into this Watcher. Both thread calls do nothing when
// the constructor stopped early.
Watcher::~Watcher() {
  if (connection_.isConnected()) {
    connection_.unregisterService(kWatcherService);
    connection_.unregisterObject(kWatcherPath);
  }
  thread_.quit();
  thread_.wait();
  QDBusConnection::disconnectFromBus(QStringLiteral("desktop-test-host"));
}

std::vector<Watcher::Item> Watcher::items() const {
  QMutexLocker lock(&mutex_);
  return items_;
}

std::optional<Watcher::Item> Watcher::itemOfProcess(uint pid) const {
  // Works on a copy, so the lock is not held during the search; going backwards finds the newest
  // item first.
  const auto all = items();
  for (auto item = all.rbegin(); item != all.rend(); ++item) {
    if (item->pid == pid) return *item;
  }
  return std::nullopt;
}

int Watcher::registrations() const {
  QMutexLocker lock(&mutex_);
  return registrations_;
}

void Watcher::addItem(const QString& service, const QString& path, const QString& sender,
                      std::int64_t atNs) {
  // Asks the bus for the process and waits for the answer, so it is done before the lock is taken
  // and does not hold up readers. The sender is asked about, not the service, as that is the
  // connection that made the call.
  const uint pid = connection_.interface()->servicePid(sender).value();
  const Item added{service, path, pid, atNs, sender};
  Registered registered;
  {
    QMutexLocker lock(&mutex_);
    ++registrations_;
    // Copied under the lock and called without it, so the callback may itself call items() or
    // registrations(), which take the same mutex.
    registered = onRegistered_;
    bool known = false;
    // A repeated service and path is counted but not listed again: two equal registrations give
    // registrations() 2 and one item, which keeps its first time and owner.
    for (auto& item : items_) known = known || (item.service == service && item.path == path);
    if (!known) items_.push_back(added);
  }
  // After the registration's reply has gone out.
  if (registered) {
    // The adaptor lives on the watcher's thread, so the event loop there runs this after the
    // current slot has returned. Both values are captured by copy, as the locals are gone by then.
    QMetaObject::invokeMethod(
        adaptor_, [registered, added] { registered(added); }, Qt::QueuedConnection);
  }
}

// Applies to registrations from now on; items already listed are not reported. An empty function
// turns the reports off.
void Watcher::onRegistered(Registered registered) {
  QMutexLocker lock(&mutex_);
  onRegistered_ = std::move(registered);
}

void Watcher::removeOwner(const QString& service) {
  QMutexLocker lock(&mutex_);
  // Compares the name the item was registered under, which may be a well-known one, and not the
  // unique name in owner.
  std::erase_if(items_, [&](const Item& item) { return item.service == service; });
}

// ---- the host's view of an item ----

QImage IconPixmap::image() const {
  QImage image(width, height, QImage::Format_ARGB32);
  // Too little data gives a null image instead of a read past the end: 22 by 22 pixels need 1936
  // bytes.
  if (data.size() < width * height * 4) return {};
  const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Rows follow each other without padding: at width 22, pixel (3, 1) starts at byte 4 * (22 +
      // 3) = 100.
      const uchar* p = bytes + 4 * (y * width + x);
      // The bytes come as alpha, red, green, blue. Putting them together by value gives the same
      // colour whatever the machine's byte order.
      image.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
    }
  }
  return image;
}

namespace {

// Reads from where arg stands and leaves it just behind the array, so toolTip can go on with the
// fields that follow.
std::vector<IconPixmap> readPixmaps(const QDBusArgument& arg) {
  std::vector<IconPixmap> pixmaps;
  arg.beginArray();
  while (!arg.atEnd()) {
    IconPixmap pixmap;
    arg.beginStructure();
    arg >> pixmap.width >> pixmap.height >> pixmap.data;
    arg.endStructure();
    pixmaps.push_back(pixmap);
  }
  arg.endArray();
  return pixmaps;
}

// dbusmenu labels mark mnemonics with '_' and write a literal one as "__".
QString plainLabel(const QString& label) {
  // "_Open" becomes "Open" and "a__b" becomes "a_b"; a single underscore at the end is dropped.
  QString plain;
  for (qsizetype i = 0; i < label.size(); ++i) {
    if (label[i] == QLatin1Char('_')) {
      if (i + 1 < label.size() && label[i + 1] == QLatin1Char('_')) plain += label[++i];
      continue;
    }
    plain += label[i];
  }
  return plain;
}

// Reads one menu node: id, properties, then child nodes, each wrapped in a variant. The children
// are handed back still packed, for the caller to read with this same function; with a null
// pointer they are read past and dropped.
MenuEntry readEntry(const QDBusArgument& arg, std::vector<QDBusArgument>* children) {
  MenuEntry entry;
  QVariantMap& properties = entry.properties;
  arg.beginStructure();
  arg >> entry.id >> properties;
  arg.beginArray();
  while (!arg.atEnd()) {
    QDBusVariant child;
    arg >> child;
    if (children) children->push_back(child.variant().value<QDBusArgument>());
  }
  arg.endArray();
  arg.endStructure();
  entry.label = plainLabel(properties.value(QStringLiteral("label")).toString());
  // The menu protocol lets a sender leave out properties that have their default value, so a
  // missing "enabled" or "visible" means true.
  entry.enabled = properties.value(QStringLiteral("enabled"), true).toBool();
  entry.visible = properties.value(QStringLiteral("visible"), true).toBool();
  entry.separator =
      properties.value(QStringLiteral("type")).toString() == QLatin1String("separator");
  return entry;
}

}  // namespace

// Bound to one item: the view keeps asking this service and path even if the program registers
// another.
ItemView::ItemView(QDBusConnection connection, Watcher::Item item)
    : connection_(std::move(connection)), locate_([item] { return item; }) {}

ItemView::ItemView(QDBusConnection connection, Locate locate)
    : connection_(std::move(connection)), locate_(std::move(locate)) {}

namespace {

// No item, an error, a timeout and an empty reply all come out as nullopt, so callers cannot tell
// them apart.
std::optional<QVariant> getProperty(const QDBusConnection& connection,
                                    const std::optional<Watcher::Item>& item, const char* name) {
  if (!item) return std::nullopt;
  auto call = QDBusMessage::createMethodCall(item->service, item->path, tray::kPropertiesInterface,
                                             QStringLiteral("Get"));
  call << kItemInterface << QString::fromLatin1(name);
  QDBusMessage reply = connection.call(call, QDBus::Block, kCallTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    return std::nullopt;
  }
  // Get wraps the value in a variant; this takes the wrapping off.
  return reply.arguments().at(0).value<QDBusVariant>().variant();
}

}  // namespace

std::optional<QString> ItemView::stringProperty(const char* name) const {
  auto value = getProperty(connection_, locate_(), name);
  if (!value) return std::nullopt;
  // An object path has a type of its own, so it is unwrapped here rather than left to toString.
  if (value->canConvert<QDBusObjectPath>() && value->userType() == qMetaTypeId<QDBusObjectPath>()) {
    return value->value<QDBusObjectPath>().path();
  }
  return value->toString();
}

std::optional<ToolTip> ItemView::toolTip() const {
  auto value = getProperty(connection_, locate_(), "ToolTip");
  // QtDBus delivers a structure it has no registered type for as a QDBusArgument; a plain value
  // here is not a tooltip. The reads below have to follow the order of the fields on the wire.
  if (!value || value->userType() != qMetaTypeId<QDBusArgument>()) return std::nullopt;
  const auto arg = value->value<QDBusArgument>();
  ToolTip tip;
  arg.beginStructure();
  arg >> tip.iconName;
  tip.pixmaps = readPixmaps(arg);
  arg >> tip.title >> tip.text;
  arg.endStructure();
  return tip;
}

std::vector<IconPixmap> ItemView::iconPixmaps() const {
  auto value = getProperty(connection_, locate_(), "IconPixmap");
  if (!value || value->userType() != qMetaTypeId<QDBusArgument>()) return {};
  return readPixmaps(value->value<QDBusArgument>());
}

std::optional<QString> ItemView::menuPath() const { return stringProperty("Menu"); }

std::vector<MenuEntry> ItemView::menu() const {
  auto path = menuPath();
  // An empty path or "/" counts as having no menu, and no call is made to it.
  if (!path || path->isEmpty() || *path == QLatin1String("/")) return {};
  return menuAt(*path).value_or(std::vector<MenuEntry>{});
}

namespace {

std::optional<Layout> readLayout(const QDBusMessage& reply) {
  // The signature is checked before unpacking, so readEntry only meets the shape it expects.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2 ||
      reply.signature() != QLatin1String("u(ia{sv}av)")) {
    return std::nullopt;
  }
  Layout layout;
  layout.revision = reply.arguments().at(0).toUInt();
  std::vector<QDBusArgument> children;
  layout.rootProperties =
      readEntry(reply.arguments().at(1).value<QDBusArgument>(), &children).properties;
  // Only the root's direct children are kept. The null pointer drops what lies below them, so a
  // submenu shows up as its own entry without its contents.
  for (const auto& child : children) layout.entries.push_back(readEntry(child, nullptr));
  return layout;
}

}  // namespace

std::optional<std::vector<MenuEntry>> ItemView::menuAt(const QString& menuPath) const {
  const auto item = locate_();
  if (!item) return std::nullopt;
  auto call = QDBusMessage::createMethodCall(item->service, menuPath, kMenuInterface,
                                             QStringLiteral("GetLayout"));
  // Parent 0 is the root, depth -1 asks for all levels and the empty list for all properties.
  call << 0 << -1 << QStringList();
  auto layout = readLayout(connection_.call(call, QDBus::Block, kCallTimeoutMs));
  if (!layout) return std::nullopt;
  return layout->entries;
}

std::optional<Layout> ItemView::layout() const {
  auto path = menuPath();
  if (!path) return std::nullopt;
  // callMenu reads the menu path again, so this makes three calls in all where menuAt makes one.
  return readLayout(callMenu(QStringLiteral("GetLayout"), {0, -1, QStringList()}));
}

std::optional<QVariant> ItemView::property(const char* name) const {
  return getProperty(connection_, locate_(), name);
}

QDBusMessage ItemView::callMenu(const QString& method, const QVariantList& arguments) const {
  const auto item = locate_();
  const auto path = menuPath();
  // This error is made here and nothing is sent; its name tells a test that the item or its menu
  // path was not to be had.
  if (!item || !path) return QDBusMessage::createError(QStringLiteral("test.NoItem"), {});
  auto call = QDBusMessage::createMethodCall(item->service, *path, kMenuInterface, method);
  call.setArguments(arguments);
  return connection_.call(call, QDBus::Block, kCallTimeoutMs);
}

QDBusMessage ItemView::callItem(const QString& method, const QVariantList& arguments) const {
  const auto item = locate_();
  if (!item) return QDBusMessage::createError(QStringLiteral("test.NoItem"), {});
  auto call = QDBusMessage::createMethodCall(item->service, item->path, kItemInterface, method);
  call.setArguments(arguments);
  return connection_.call(call, QDBus::Block, kCallTimeoutMs);
}

std::optional<MenuEntry> ItemView::entry(const QString& label) const {
  for (const auto& entry : menu()) {
    // The first match wins. Labels have lost their mnemonic marks, so "_Quit" is found as "Quit";
    // disabled and hidden entries are found too.
    if (!entry.separator && entry.label == label) return entry;
  }
  return std::nullopt;
}

bool ItemView::activate(int x, int y) const {
  return callItem(QStringLiteral("Activate"), {x, y}).type() == QDBusMessage::ReplyMessage;
}

// Item, path and entry are all looked up before anything is sent, so an unknown label leaves the
// menu unopened. Whether the entry is enabled or visible is not looked at.
bool ItemView::click(const QString& label, bool waitForReply) const {
  const auto item = locate_();
  auto path = menuPath();
  auto target = entry(label);
  if (!item || !path || !target) return false;
  auto send = [&](const QString& method, const QVariantList& args, bool wait) {
    auto call = QDBusMessage::createMethodCall(item->service, *path, kMenuInterface, method);
    call.setArguments(args);
    // Here true means only that the message was handed to the connection, not that the item dealt
    // with it.
    if (!wait) return connection_.send(call);
    return connection_.call(call, QDBus::Block, kCallTimeoutMs).type() ==
           QDBusMessage::ReplyMessage;
  };
  // The Event call has a variant for extra data that must be filled even when there is none to
  // give.
  const QVariant noData = QVariant::fromValue(QDBusVariant(QVariant(0)));
  // The first failure ends the chain, so the click goes out only after the item has answered both
  // opening calls. "closed" is not waited for, as the item may still be busy with the click.
  return send(QStringLiteral("AboutToShow"), {0}, true) &&
         send(QStringLiteral("Event"), {0, QStringLiteral("opened"), noData, 0u}, true) &&
         send(QStringLiteral("Event"), {target->id, QStringLiteral("clicked"), noData, 0u},
              waitForReply) &&
         send(QStringLiteral("Event"), {0, QStringLiteral("closed"), noData, 0u}, false);
}

// ---- the menu's signals, as a host hears them

class MenuSignals::Receiver : public QObject {
  Q_OBJECT
 public:
  // The slots write on the watcher's thread while the test reads through revisions() and updates()
  // on its own.
  mutable QMutex mutex;
  std::vector<uint> revisions;
  std::vector<Update> updates;

 public Q_SLOTS:
  void layoutUpdated(uint revision, int) {
    QMutexLocker lock(&mutex);
    revisions.push_back(revision);
  }
  // Takes the whole message, so the array of structures can be unpacked by hand without
  // registering a type for it. Only the first argument, the changed properties, is read.
  void propertiesUpdated(const QDBusMessage& message) {
    if (message.arguments().isEmpty()) return;
    const auto updated = message.arguments().at(0).value<QDBusArgument>();
    // Unpacked into a local list first: the lock is held only for the append, and a reader sees
    // either all of a signal's entries or none.
    std::vector<Update> read;
    updated.beginArray();
    while (!updated.atEnd()) {
      Update update;
      updated.beginStructure();
      updated >> update.id >> update.properties;
      updated.endStructure();
      read.push_back(update);
    }
    updated.endArray();
    QMutexLocker lock(&mutex);
    updates.insert(updates.end(), read.begin(), read.end());
  }
};

MenuSignals::MenuSignals(Watcher& watcher, const Watcher::Item& item, const QString& menuPath)
    : receiver_(new Receiver) {
  // Moved before the signals are connected, so that even the first one is delivered on the
  // watcher's thread.
  receiver_->moveToThread(&watcher.busThread());
  QDBusConnection bus = watcher.connection();
  // Signals carry the sender's unique name, so owner is matched here rather than service, which
  // may be a well-known name.
  bus.connect(item.owner, menuPath, kMenuInterface, QStringLiteral("LayoutUpdated"), receiver_,
              SLOT(layoutUpdated(uint, int)));
  bus.connect(item.owner, menuPath, kMenuInterface, QStringLiteral("ItemsPropertiesUpdated"),
              receiver_, SLOT(propertiesUpdated(QDBusMessage)));
}

// Waits until the receiver is deleted. The watcher's thread must still be running, and this must
// be called from another thread, or the wait does not end.
MenuSignals::~MenuSignals() {
  // Gone on its own thread, where the bus delivers to it.
  QMetaObject::invokeMethod(
      receiver_, [receiver = receiver_] { delete receiver; }, Qt::BlockingQueuedConnection);
}

std::vector<uint> MenuSignals::revisions() const {
  QMutexLocker lock(&receiver_->mutex);
  return receiver_->revisions;
}

std::vector<MenuSignals::Update> MenuSignals::updates() const {
  QMutexLocker lock(&receiver_->mutex);
  return receiver_->updates;
}

std::string describe(const std::vector<MenuEntry>& entries) {
  std::string text;
  for (const auto& entry : entries) {
    if (entry.separator) {
      text += "  ----\n";
      continue;
    }
    // A disabled entry reads as "Quit" disabled, and a hidden one gets the word hidden after that.
    text += "  \"" + entry.label.toStdString() + "\"" + (entry.enabled ? "" : " disabled") +
            (entry.visible ? "" : " hidden") + "\n";
  }
  return text.empty() ? "  (no menu)\n" : text;
}

}  // namespace desktop

#include "status_notifier.moc"
