#include "platform/status_item.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QtEndian>
#include <algorithm>
#include <optional>

#include "platform/application.h"
#include "platform/image.h"
#include "platform/qt/alert_p.h"
#include "platform/qt/application_p.h"
#include "platform/qt/dbus_menu_p.h"
#include "platform/qt/dbus_names_p.h"
#include "platform/qt/menu_placement_p.h"
#include "platform/qt/render_p.h"
#include "platform/qt/status_item_p.h"
#include "platform/qt/status_notifier_p.h"
#include "platform/qt/testing_p.h"
#include "platform/windows/x11/x11_p.h"

namespace vostrel::platform {

namespace {

using qt::dbus::kWatcherPath;
using qt::dbus::kWatcherService;

// RequestName: fail rather than wait in a queue for a name someone else owns.
constexpr uint kDoNotQueue = 4;

// Items made in this process, for the number in the item's bus name.
int itemsMade = 0;

QDBusMessage busCall(const QString& method, const QVariantList& arguments) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      qt::dbus::kBusService, qt::dbus::kBusPath, qt::dbus::kBusInterface, method);
  call.setArguments(arguments);
  return call;
}

// Sends call and gives its reply (or the error that stands for it) to done, on the main
// thread, while context lives. Nothing waits for it: a peer that never answers holds up
// nothing.
void callAsync(QDBusConnection bus, const QDBusMessage& call, QObject* context,
               std::function<void(const QDBusMessage& reply)> done) {
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), context);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                   [watcher, done = std::move(done)] {
                     watcher->deleteLater();
                     done(watcher->reply());
                   });
}

QString firstString(const QDBusMessage& reply) {
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  return reply.arguments().front().toString();
}

// Whether the desktop's panel draws a named symbolic icon in its own colours (Plasma's,
// Xfce's) or takes icons by name only (Unity's). Other hosts given a name draw the
// icon's one fallback grey, which a coloured panel swallows (waybar's blue tray), where
// the drawn pixmap, with its outline, reads on any panel. (GNOME's host is known by the
// watcher's owner instead: see watcherInShell.)
bool desktopTakesIconByName() {
  const QStringList desktops =
      qEnvironmentVariable("XDG_CURRENT_DESKTOP").toUpper().split(QLatin1Char(':'));
  for (const char* naming : {"KDE", "XFCE", "UNITY"})
    if (desktops.contains(QLatin1String(naming))) return true;
  return false;
}

qt::ItemPixmap itemPixmap(const QImage& image) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  QByteArray bytes(qsizetype(argb.width()) * argb.height() * 4, Qt::Uninitialized);
  auto* out = reinterpret_cast<uchar*>(bytes.data());
  for (int y = 0; y < argb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    for (int x = 0; x < argb.width(); ++x, out += 4) qToBigEndian<quint32>(line[x], out);
  }
  return {argb.width(), argb.height(), bytes};
}

}  // namespace

// Signals of the StatusNotifier watcher about its hosts, from whoever sends them: the item
// keeps only those of the watcher's owner. (A connection to a signal of a well-known name
// would have QtDBus ask the bus for its owner and wait for the answer.)
class HostSignals : public QObject {
  Q_OBJECT
 public:
  std::function<void(const QDBusMessage&)> arrived;
 public Q_SLOTS:
  void signal(const QDBusMessage& message) {
    if (arrived) arrived(message);
  }
};

// ---------------------------------------------------------------------------------------
// Entries and menus

namespace qt {

QString menuText(const std::string& title) {
  QString text = QString::fromStdString(title);
  // Qt draws what follows a tab in a menu's shortcut column.
  text.replace(QLatin1Char('\t'), QLatin1Char(' '));
  return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

}  // namespace qt

MenuEntry::Impl::Impl(std::string titleText, bool isSeparator)
    : title(std::move(titleText)), separator(isSeparator) {
  action.setSeparator(separator);
  action.setMenuRole(QAction::NoRole);
  action.setIconVisibleInMenu(false);
  if (!separator) action.setText(qt::menuText(title));
  QObject::connect(&action, &QAction::triggered, &action, [this] { clicked(); });
}

void MenuEntry::Impl::choose() {
  if (separator || !enabled || hidden || modalAlertRunning()) return;
  if (auto call = callback) call();
}

void MenuEntry::Impl::clicked() {
  // Dropped while an alert runs (a StatusNotifier host delivers clicks then too), which
  // comes forward so the user sees why.
  if (qt::bringRunningAlertForward()) return;
  QMetaObject::invokeMethod(
      &action, [this] { choose(); }, Qt::QueuedConnection);
}

MenuEntry::MenuEntry(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MenuEntry::~MenuEntry() = default;

std::shared_ptr<MenuEntry> MenuEntry::make(const std::string& title) {
  return std::shared_ptr<MenuEntry>(new MenuEntry(std::make_unique<Impl>(title, false)));
}

std::shared_ptr<MenuEntry> MenuEntry::separator() {
  return std::shared_ptr<MenuEntry>(new MenuEntry(std::make_unique<Impl>(std::string(), true)));
}

void MenuEntry::setAction(std::function<void()> action) { impl_->callback = std::move(action); }
bool MenuEntry::hasAction() const { return bool(impl_->callback); }

void MenuEntry::setTitle(const std::string& title) {
  if (impl_->separator || title == impl_->title) return;
  impl_->title = title;
  impl_->action.setText(qt::menuText(title));
  if (impl_->menu) impl_->menu->changed(*impl_, Menu::Impl::Change::layout);
}
std::string MenuEntry::title() const { return impl_->title; }

void MenuEntry::setEnabled(bool enabled) {
  if (enabled == impl_->enabled) return;
  impl_->enabled = enabled;
  impl_->action.setEnabled(enabled);
  if (impl_->menu) impl_->menu->changed(*impl_, Menu::Impl::Change::enabled);
}
bool MenuEntry::enabled() const { return impl_->enabled; }

void MenuEntry::setHidden(bool hidden) {
  if (hidden == impl_->hidden) return;
  impl_->hidden = hidden;
  impl_->action.setVisible(!hidden);
  if (impl_->menu) impl_->menu->changed(*impl_, Menu::Impl::Change::layout);
}
bool MenuEntry::hidden() const { return impl_->hidden; }

bool MenuEntry::isSeparator() const { return impl_->separator; }

void MenuEntry::choose() { impl_->choose(); }

Menu::Impl::~Impl() {
  for (const auto& entry : entries) MenuEntry::Impl::of(*entry).menu = nullptr;
}

qt::ExportedEntry Menu::Impl::entry(int index) const {
  const MenuEntry::Impl& shown = MenuEntry::Impl::of(*entries.at(std::size_t(index)));
  return {QString::fromStdString(shown.title), shown.enabled, !shown.hidden, shown.separator};
}

void Menu::Impl::clicked(int index) { MenuEntry::Impl::of(*entries.at(std::size_t(index))).clicked(); }

void Menu::Impl::changed(const MenuEntry::Impl& entry, Change change) {
  if (!listener) return;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (&MenuEntry::Impl::of(*entries[i]) == &entry) listener(int(i), change);
}

Menu::Menu(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Menu::~Menu() = default;

std::shared_ptr<Menu> Menu::make() {
  return std::shared_ptr<Menu>(new Menu(std::make_unique<Impl>()));
}

void Menu::addEntry(std::shared_ptr<MenuEntry> entry) {
  if (!entry) return;
  MenuEntry::Impl& added = MenuEntry::Impl::of(*entry);
  added.menu = impl_.get();
  impl_->popup.addAction(&added.action);
  impl_->entries.push_back(std::move(entry));
  if (impl_->listener) impl_->listener(int(impl_->entries.size()) - 1, Impl::Change::layout);
}

const std::vector<std::shared_ptr<MenuEntry>>& Menu::entries() const { return impl_->entries; }

// ---------------------------------------------------------------------------------------
// The status item

// What the button shows; each change goes to the item.
struct StatusButton::Impl {
  static std::unique_ptr<StatusButton> make(StatusItem::Impl& item) {
    return std::unique_ptr<StatusButton>(new StatusButton(std::make_unique<Impl>(item)));
  }
  explicit Impl(StatusItem::Impl& owner) : item(owner) {}

  StatusItem::Impl& item;
  std::shared_ptr<Image> image;
  // What image draws, to tell a new image that looks the same from a change.
  std::optional<Image::Recording> look;
  std::string toolTip;
  std::string label;
};

// The item in the panel. Wherever a StatusNotifier watcher is on the session bus, it is
// Vostrel's own StatusNotifierItem, registered with each watcher that comes, its menu
// exported over dbusmenu; where none is (or the one there has no host that shows items)
// and an XEmbed tray is, on X11, an icon docked in the tray. Exactly one of them shows.
struct StatusItem::Impl : public QObject {
 public:
  Impl() : serviceName_(qt::dbus::kItemInterface + QStringLiteral("-%1-%2")
                                                        .arg(QCoreApplication::applicationPid())
                                                        .arg(++itemsMade)) {
    if (qt::testSettings().statusItemsHaveButton) button_ = StatusButton::Impl::make(*this);
    qApp->installEventFilter(this);
    if (qt::onX11()) {
      // An XEmbed tray says when it comes; Qt's own X connection hears it.
      trayAnnouncements_ = qt::watchXEmbedTray([this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
              trayAnnounced_ = true;
              update();
            },
            Qt::QueuedConnection);
      });
    }
    if (bus_.isConnected()) startOnBus();
  }

  ~Impl() override {
    qApp->removeEventFilter(this);
    xembed_.reset();
    if (!bus_.isConnected()) return;
    if (itemObject_) bus_.unregisterObject(qt::dbus::kItemPath);
    if (menuObject_) bus_.unregisterObject(qt::dbus::kMenuPath);
    bus_.send(busCall(QStringLiteral("ReleaseName"), {serviceName_}));
  }

  StatusButton* button() { return button_.get(); }
  Menu* menu() const { return menu_.get(); }

  void setMenu(std::shared_ptr<Menu> menu) {
    if (menu_) Menu::Impl::of(*menu_).listener = nullptr;
    menu_ = std::move(menu);
    if (menu_) {
      Menu::Impl& shown = Menu::Impl::of(*menu_);
      shown.listener = [this](int index, Menu::Impl::Change change) {
        if (!menuObject_) return;
        if (change == Menu::Impl::Change::enabled)
          menuObject_->enabledChanged(index);
        else
          menuObject_->layoutChanged();
      };
      if (bus_.isConnected() && !menuObject_) {
        menuObject_ = std::make_unique<qt::DBusMenuObject>(shown, qt::dbus::kMenuPath);
        menuObject_->menu().setTextDirection(QGuiApplication::isRightToLeft() ? QStringLiteral("rtl")
                                                                              : QStringLiteral("ltr"));
        if (!menuObject_->registerOn(bus_)) menuObject_.reset();
      }
    }
    if (menuObject_) menuObject_->layoutChanged();
    registerWithWatcher();
    update();
  }

  void imageChanged() {
    drawIcon();
    if (xembed_) xembed_->setIcon(trayIcon());
    update();
  }

  void toolTipChanged() {
    const QString tip = QString::fromStdString(button_->toolTip());
    if (itemObject_) itemObject_->item().setToolTip(tip);
    if (xembed_) xembed_->setToolTip(tip);
  }

  void labelChanged() {
    if (itemObject_) itemObject_->item().setTitle(QString::fromStdString(button_->accessibilityLabel()));
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A new desktop palette (light or dark scheme): template images take its colours.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) imageChanged();
    return false;
  }

 private:
  enum class Host { unknown, present, absent };

  std::shared_ptr<Image> image() const { return button_ ? button_->image() : nullptr; }

  // ---- on the session bus

  void startOnBus() {
    // The item's Id, the desktop entry's name: the same for every run, as hosts remember
    // items by it.
    itemObject_ = std::make_unique<qt::StatusNotifierObject>(
        QString::fromLatin1(qt::kDesktopFileName), qt::dbus::kMenuPath,
        qt::StatusNotifier::Handlers{
            [this](const QDBusMessage& call, int x, int y) { activated(call, x, y); },
            [this](const QDBusMessage& call, int x, int y) { contextMenu(call, x, y); },
            [](const QString& token) { qt::keepActivationToken(token); }});
    if (!itemObject_->registerOn(bus_)) itemObject_.reset();

    // A name of its own, as items have, asked for first: whoever looks for it once the
    // item is registered finds it. (Another process of the same number, in another pid
    // namespace, may have it: the item is then known by its connection alone.)
    bus_.send(busCall(QStringLiteral("RequestName"), {serviceName_, kDoNotQueue}));

    // Each watcher that takes the name hears of the item; first the one there now.
    watcherWatch_ = new QDBusServiceWatcher(kWatcherService, bus_,
                                            QDBusServiceWatcher::WatchForOwnerChange, this);
    QObject::connect(watcherWatch_, &QDBusServiceWatcher::serviceOwnerChanged, this,
                     [this](const QString&, const QString&, const QString& owner) {
                       watcherChanged(owner);
                     });
    callAsync(bus_, busCall(QStringLiteral("GetNameOwner"), {kWatcherService}), this,
              [this](const QDBusMessage& reply) {
                watcherKnown_ = true;
                watcherChanged(firstString(reply));
              });

    hostSignals_.arrived = [this](const QDBusMessage& message) { hostSignal(message); };
    for (const char* name : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
      bus_.connect(QString(), kWatcherPath, kWatcherService, QLatin1String(name), &hostSignals_,
                   SLOT(signal(QDBusMessage)));

    // GNOME Shell's AppIndicator extension, which draws symbolic icons in the top bar's
    // own colour, is the watcher inside the shell's process: the watcher's owner is then
    // the owner of the shell's name. Followed as either changes hands.
    auto* shellWatch = new QDBusServiceWatcher(qt::dbus::kGnomeShellService, bus_,
                                               QDBusServiceWatcher::WatchForOwnerChange, this);
    QObject::connect(
        shellWatch, &QDBusServiceWatcher::serviceOwnerChanged, this,
        [this](const QString&, const QString&, const QString& owner) { shellChanged(owner); });
    callAsync(bus_, busCall(QStringLiteral("GetNameOwner"), {qt::dbus::kGnomeShellService}), this,
              [this](const QDBusMessage& reply) { shellChanged(firstString(reply)); });

    // Hosts of the indicator-application family take icons by name only.
    for (const QString& indicator : qt::dbus::kIndicatorServices)
      callAsync(bus_, busCall(QStringLiteral("NameHasOwner"), {indicator}), this,
                [this](const QDBusMessage& reply) {
                  if (reply.type() == QDBusMessage::ReplyMessage &&
                      reply.arguments().value(0).toBool() && !indicatorHost_) {
                    indicatorHost_ = true;
                    drawIcon();
                  }
                });
  }

  // Told in the order the bus says it: the owner's changes, and the answer to the first
  // question, which is as new as the changes before it.
  void watcherChanged(const QString& owner) {
    if (owner == watcherOwner_) {
      update();
      return;
    }
    const bool wasShell = watcherInShell();
    watcherOwner_ = owner;
    host_ = owner.isEmpty() ? Host::absent : Host::unknown;
    if (!owner.isEmpty()) {
      registerWithWatcher();
      askForHost();
    }
    if (watcherInShell() != wasShell) drawIcon();
    update();
  }

  // The shell's name changing hands: heard with the watcher's in the bus's order, so
  // the two owners compared are as new as each other.
  void shellChanged(const QString& owner) {
    if (owner == shellOwner_) return;
    const bool wasShell = watcherInShell();
    shellOwner_ = owner;
    if (watcherInShell() != wasShell) drawIcon();
  }

  bool watcherInShell() const { return !watcherOwner_.isEmpty() && watcherOwner_ == shellOwner_; }

  // The watcher is told the connection's own name: GNOME's AppIndicator extension (46)
  // drops an item registered by a well-known name (its watch on the name clears the Id
  // and Menu it then compares). Hosts reach the item by either name.
  void registerWithWatcher() {
    if (watcherOwner_.isEmpty() || !menu_ || !itemObject_) return;
    QDBusMessage call = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kWatcherService,
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    call.setArguments({bus_.baseService()});
    // The answer changes nothing: the watcher shows the item to its hosts, or not.
    bus_.send(call);
  }

  void askForHost() {
    QDBusMessage get = QDBusMessage::createMethodCall(
        kWatcherService, kWatcherPath, qt::dbus::kPropertiesInterface, QStringLiteral("Get"));
    get.setArguments({kWatcherService, QStringLiteral("IsStatusNotifierHostRegistered")});
    const QString asked = watcherOwner_;
    callAsync(bus_, get, this, [this, asked](const QDBusMessage& reply) {
      if (asked != watcherOwner_ || reply.type() != QDBusMessage::ReplyMessage) return;
      const QVariant value = reply.arguments().value(0).value<QDBusVariant>().variant();
      host_ = value.toBool() ? Host::present : Host::absent;
      update();
    });
  }

  void hostSignal(const QDBusMessage& message) {
    if (message.service() != watcherOwner_ || watcherOwner_.isEmpty()) return;
    if (message.member() == QLatin1String("StatusNotifierHostRegistered")) {
      host_ = Host::present;
      update();
    } else {
      askForHost();
    }
  }

  // ---- clicks on the item

  // Whether a click on the item is answered already: while an alert runs it brings the
  // alert forward; under a Wayland compositor Vostrel cannot open a menu of its own (a
  // popup needs a click on one of its own surfaces), and leaves it to the host.
  bool answeredWithoutOwnMenu(const QDBusMessage& call) {
    if (qt::bringRunningAlertForward()) {
      bus_.send(call.createReply());
      return true;
    }
    if (!qt::onX11() || qt::inWaylandSession()) {
      bus_.send(hostsMenu(call));
      return true;
    }
    return false;
  }

  // A left click, from a host that opens no menu of its own for an item that is a menu.
  // Plasma 5's tray opens its own when Activate fails, the way it serves items that have
  // only a menu; for every other host Vostrel opens its own menu where the host says.
  void activated(const QDBusMessage& call, int x, int y) {
    if (answeredWithoutOwnMenu(call)) return;
    callAsync(bus_, busCall(QStringLiteral("GetNameOwner"), {qt::dbus::kPlasmaShellService}), this,
              [this, call, x, y](const QDBusMessage& reply) {
                if (!call.service().isEmpty() && firstString(reply) == call.service()) {
                  bus_.send(hostsMenu(call));
                  return;
                }
                bus_.send(call.createReply());
                popUpNear(QPoint(x, y));
              });
  }

  // A host that asks for the item's menu itself: Vostrel's own, where it says.
  void contextMenu(const QDBusMessage& call, int x, int y) {
    if (answeredWithoutOwnMenu(call)) return;
    bus_.send(call.createReply());
    popUpNear(QPoint(x, y));
  }

  static QDBusMessage hostsMenu(const QDBusMessage& call) {
    return call.createErrorReply(qt::dbus::kNotSupportedError,
                                 QStringLiteral("The item is a menu: the host's own shows it"));
  }

  void popUpNear(QPoint point) {
    if (!menu_) return;
    // Hosts that know no place say (0, 0); the pointer is where the click was.
    if (point.isNull()) point = QCursor::pos();
    QScreen* screen = QGuiApplication::screenAt(point);
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    QMenu& popup = Menu::Impl::of(*menu_).popup;
    popup.popup(qt::menuNear(point, popup.sizeHint(), screen->geometry(), screen->availableGeometry()));
  }

  // On an XEmbed tray both clicks open the menu beside the icon, away from the panel's
  // edge, rather than over it at the pointer.
  void trayClicked(QSystemTrayIcon::ActivationReason reason) {
    if (qt::bringRunningAlertForward()) return;
    if (!menu_ || !xembed_ ||
        (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context))
      return;
    QMenu& popup = Menu::Impl::of(*menu_).popup;
    const QRect icon = xembed_->geometry();
    QScreen* screen = icon.isEmpty() ? nullptr : QGuiApplication::screenAt(icon.center());
    popup.popup(screen ? qt::menuOrigin(icon, popup.sizeHint(), screen->geometry()) : QCursor::pos());
  }

  // ---- what shows

  void drawIcon() {
    const auto shown = image();
    if (!shown || !itemObject_) return;
    const qt::TemplateColors colors = qt::templateColors(QGuiApplication::palette());
    const qreal ratio = std::max<qreal>(1.0, qGuiApp->devicePixelRatio());
    qt::ItemIcon icon;
    for (int side : qt::kPanelSizes) {
      const int pixels = int(std::lround(side * ratio));
      icon.pixmaps.push_back(itemPixmap(qt::renderForPanel(*shown, QSize(pixels, pixels), colors)));
    }
    const QString name = QString::fromStdString(shown->name());
    const bool byName = indicatorHost_ || watcherInShell() || desktopTakesIconByName();
    if (byName && !qt::themedIconFile(name).isEmpty()) icon.name = name;
    // Set before the first icon goes out, and kept: hosts read it with the icon.
    if (!themePathSet_) {
      itemObject_->item().setIconThemePath(qt::installedIconFolder(name));
      themePathSet_ = true;
    }
    itemObject_->item().setIcon(icon);
  }

  QIcon trayIcon() const { return image() ? qt::makeIcon(image(), false) : QIcon(); }

  // The XEmbed icon, made and removed as the panels come and go. Qt 6.4's QSystemTrayIcon
  // on xcb is itself a StatusNotifierItem when a watcher with a host is there at the
  // process's first tray icon, and stays that kind for the process (the platform theme
  // asks the watcher once and keeps the answer). The icon is made only while no watcher
  // with a host is there, so Qt's one answer is XEmbed, and every icon after is XEmbed.
  void update() {
    const bool itemShows = !watcherOwner_.isEmpty() && host_ != Host::absent;
    // Not before the bus has said whether a watcher is there.
    bool wanted = qt::onX11() && menu_ && image() && !itemShows && watcherKnown_;
    if (wanted && !xembed_) {
      // A watcher's arrival the bus has already sent is heard before Qt asks.
      if (watcherWatch_) QCoreApplication::sendPostedEvents(watcherWatch_, QEvent::MetaCall);
      wanted = watcherOwner_.isEmpty() || host_ == Host::absent;
      wanted = wanted && (trayAnnounced_ || qt::xembedTrayPresent());
    }
    if (!wanted) {
      xembed_.reset();
      trayAnnounced_ = false;
      return;
    }
    if (xembed_) return;
    auto tray = std::make_unique<QSystemTrayIcon>();
    tray->setIcon(trayIcon());
    if (button_) tray->setToolTip(QString::fromStdString(button_->toolTip()));
    QObject::connect(tray.get(), &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason reason) { trayClicked(reason); });
    tray->show();
    xembed_ = std::move(tray);
  }

  QDBusConnection bus_ = QDBusConnection::sessionBus();
  QString serviceName_;
  std::unique_ptr<qt::StatusNotifierObject> itemObject_;
  std::unique_ptr<qt::DBusMenuObject> menuObject_;
  QDBusServiceWatcher* watcherWatch_ = nullptr;
  // Whether the bus has answered who owns the watcher's name; without a bus, no one.
  bool watcherKnown_ = !bus_.isConnected();
  QString watcherOwner_;
  Host host_ = Host::absent;
  HostSignals hostSignals_;
  bool indicatorHost_ = false;
  QString shellOwner_;
  bool themePathSet_ = false;

  std::unique_ptr<StatusButton> button_;
  std::shared_ptr<Menu> menu_;
  std::unique_ptr<QSystemTrayIcon> xembed_;
  std::unique_ptr<qt::X11Watch> trayAnnouncements_;
  bool trayAnnounced_ = false;
};

StatusButton::StatusButton(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StatusButton::~StatusButton() = default;

void StatusButton::setImage(std::shared_ptr<Image> image) {
  // Every finished check sets the glyph afresh, mostly the one it had: that is drawn once
  // here, to compare, and the panel's pixmaps stay as they are.
  std::optional<Image::Recording> look;
  if (image) look = image->record();
  const bool same = impl_->image && image && look == impl_->look;
  impl_->image = std::move(image);
  impl_->look = std::move(look);
  if (!same) impl_->item.imageChanged();
}
std::shared_ptr<Image> StatusButton::image() const { return impl_->image; }

void StatusButton::setToolTip(const std::string& text) {
  impl_->toolTip = text;
  impl_->item.toolTipChanged();
}
std::string StatusButton::toolTip() const { return impl_->toolTip; }

void StatusButton::setAccessibilityLabel(const std::string& text) {
  impl_->label = text;
  impl_->item.labelChanged();
}
std::string StatusButton::accessibilityLabel() const { return impl_->label; }

StatusItem::StatusItem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StatusItem::~StatusItem() = default;

std::unique_ptr<StatusItem> StatusItem::create() {
  return std::unique_ptr<StatusItem>(new StatusItem(std::make_unique<Impl>()));
}

StatusButton* StatusItem::button() { return impl_->button(); }
void StatusItem::setMenu(std::shared_ptr<Menu> menu) { impl_->setMenu(std::move(menu)); }
Menu* StatusItem::menu() const { return impl_->menu(); }

}  // namespace vostrel::platform

#include "status_item.moc"
