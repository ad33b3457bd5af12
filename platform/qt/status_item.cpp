#include "platform/status_item.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTemporaryFile>
#include <QTimer>
#include <set>

#include "platform/application.h"
#include "platform/image.h"
#include "platform/qt/alert_p.h"
#include "platform/qt/application_p.h"
#include "platform/qt/dbus_names_p.h"
#include "platform/qt/render_p.h"
#include "platform/qt/status_item_p.h"
#include "platform/qt/testing_p.h"
#include "platform/qt/x11_p.h"

namespace vostrel::platform {

namespace {

using qt::dbus::kItemInterface;
using qt::dbus::kItemPath;
using qt::dbus::kWatcherPath;
using qt::dbus::kWatcherService;

// How often to look again for a StatusNotifier host while no panel is there to show
// the item (an XEmbed tray also says when it comes).
constexpr int kPanelPollMs = 1000;

bool exportedOverDBus = false;
std::set<MenuEntry::Impl*> liveEntries;

// Qt names the private bus connection of each StatusNotifierItem it registers
// "org.kde.StatusNotifierItem-PID-N". These are ours, looked up inside this process.
std::vector<QDBusConnection> ownItemConnections() {
  std::vector<QDBusConnection> found;
  const QString prefix =
      kItemInterface + QStringLiteral("-%1-").arg(QCoreApplication::applicationPid());
  for (int n = 1; n <= 256; ++n) {
    QDBusConnection connection(prefix + QString::number(n));
    if (connection.isConnected()) found.push_back(connection);
  }
  return found;
}

QDBusConnection sessionBus() { return QDBusConnection::sessionBus(); }

// The test Qt 6.4 makes, once per process, when its first tray icon is created: a
// StatusNotifierItem when a watcher reports a host, XEmbed otherwise.
bool statusNotifierHostAvailable() {
  QDBusConnection bus = sessionBus();
  if (!bus.isConnected() || !bus.interface()) return false;
  if (!bus.interface()->isServiceRegistered(kWatcherService)) return false;
  QDBusMessage get = QDBusMessage::createMethodCall(
      kWatcherService, kWatcherPath, qt::dbus::kPropertiesInterface, QStringLiteral("Get"));
  get.setArguments({kWatcherService, QStringLiteral("IsStatusNotifierHostRegistered")});
  const QDBusMessage reply = bus.call(get, QDBus::Block, 2000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  return reply.arguments().front().value<QDBusVariant>().variant().toBool();
}

// The icon files Qt wrote for an indicator-application host, which takes no pixmaps:
// Qt keeps each as a QTemporaryFile under the item's object on its own bus connection.
void removeIconFiles() {
  for (QDBusConnection& connection : ownItemConnections())
    if (QObject* item = connection.objectRegisteredAt(kItemPath))
      for (QTemporaryFile* file : item->findChildren<QTemporaryFile*>()) file->remove();
}

// Whether the panels take the item's icon by name. Plasma's and Xfce's panels recolour a
// named symbolic icon in their own colours, and the indicator-application family takes
// no pixmaps at all (Qt would write the icon into a file for it). Other hosts given a
// name draw the icon file in its one fallback grey, which a coloured panel swallows
// (waybar's blue tray), where the drawn pixmap, with its outline, reads on any panel.
bool panelsTakeIconByName() {
  const QStringList desktops =
      qEnvironmentVariable("XDG_CURRENT_DESKTOP").toUpper().split(QLatin1Char(':'));
  for (const char* tinting : {"KDE", "XFCE", "UNITY"})
    if (desktops.contains(QLatin1String(tinting))) return true;
  QDBusConnection bus = sessionBus();
  if (!bus.isConnected() || !bus.interface()) return false;
  for (const QString& indicator : qt::dbus::kIndicatorServices)
    if (bus.interface()->isServiceRegistered(indicator)) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Entries and menus

namespace qt {

QString menuText(const std::string& title, bool exportedOverDBusMenu) {
  QString text = QString::fromStdString(title);
  // Qt draws what follows a tab in a menu's shortcut column, and exports the tab as it
  // is, for a Qt-based panel to do the same: a tab shows as a space.
  text.replace(QLatin1Char('\t'), QLatin1Char(' '));
  if (!exportedOverDBusMenu) return text.replace(QLatin1Char('&'), QLatin1String("&&"));
  text.replace(QLatin1Char('_'), QLatin1String("__"));
  // Qt turns the first '&' that does not end the text into '_', which would hide it and
  // mark the next character. A leading '&' takes that turn instead: the panel then
  // shows the title whole, its first character marked as mnemonic.
  const qsizetype first = text.indexOf(QLatin1Char('&'));
  if (first >= 0 && first < text.size() - 1) text.prepend(QLatin1Char('&'));
  return text;
}

bool menusExportedOverDBus() { return exportedOverDBus; }

}  // namespace qt

MenuEntry::Impl::Impl(std::string titleText, bool isSeparator)
    : title(std::move(titleText)), separator(isSeparator) {
  for (QAction* each : {&action, &popupAction}) {
    each->setSeparator(separator);
    each->setMenuRole(QAction::NoRole);
    each->setIconVisibleInMenu(false);
    // A click in a menu: dropped while an alert runs (a StatusNotifier host delivers
    // clicks then too), which comes forward so the user sees why; otherwise run from
    // the event loop once the menu is done, through the same gate as choose().
    QObject::connect(each, &QAction::triggered, &action, [this] {
      if (qt::bringRunningAlertForward()) return;
      QMetaObject::invokeMethod(
          &action, [this] { choose(); }, Qt::QueuedConnection);
    });
  }
  updateText();
  liveEntries.insert(this);
}

void MenuEntry::Impl::choose() {
  if (separator || !enabled || hidden || modalAlertRunning()) return;
  if (auto call = callback) call();
}

void MenuEntry::Impl::updateText() {
  if (separator) return;
  action.setText(qt::menuText(title, exportedOverDBus));
  popupAction.setText(qt::menuText(title, false));
}

MenuEntry::MenuEntry(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MenuEntry::~MenuEntry() { liveEntries.erase(impl_.get()); }

std::shared_ptr<MenuEntry> MenuEntry::make(const std::string& title) {
  return std::shared_ptr<MenuEntry>(new MenuEntry(std::make_unique<Impl>(title, false)));
}

std::shared_ptr<MenuEntry> MenuEntry::separator() {
  return std::shared_ptr<MenuEntry>(new MenuEntry(std::make_unique<Impl>(std::string(), true)));
}

void MenuEntry::setAction(std::function<void()> action) { impl_->callback = std::move(action); }
bool MenuEntry::hasAction() const { return bool(impl_->callback); }

void MenuEntry::setTitle(const std::string& title) {
  impl_->title = title;
  impl_->updateText();
}
std::string MenuEntry::title() const { return impl_->title; }

void MenuEntry::setEnabled(bool enabled) {
  impl_->enabled = enabled;
  impl_->action.setEnabled(enabled);
  impl_->popupAction.setEnabled(enabled);
}
bool MenuEntry::enabled() const { return impl_->enabled; }

void MenuEntry::setHidden(bool hidden) {
  impl_->hidden = hidden;
  impl_->action.setVisible(!hidden);
  impl_->popupAction.setVisible(!hidden);
}
bool MenuEntry::hidden() const { return impl_->hidden; }

bool MenuEntry::isSeparator() const { return impl_->separator; }

void MenuEntry::choose() { impl_->choose(); }

Menu::Menu(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Menu::~Menu() = default;

std::shared_ptr<Menu> Menu::make() {
  return std::shared_ptr<Menu>(new Menu(std::make_unique<Impl>()));
}

void Menu::addEntry(std::shared_ptr<MenuEntry> entry) {
  if (!entry) return;
  impl_->menu->addAction(&MenuEntry::Impl::of(*entry).action);
  impl_->popup.addAction(&MenuEntry::Impl::of(*entry).popupAction);
  impl_->entries.push_back(std::move(entry));
}

const std::vector<std::shared_ptr<MenuEntry>>& Menu::entries() const { return impl_->entries; }

void Menu::Impl::renew() {
  auto fresh = std::make_unique<QMenu>();
  for (const auto& entry : entries) fresh->addAction(&MenuEntry::Impl::of(*entry).action);
  menu = std::move(fresh);
}

// ---------------------------------------------------------------------------------------
// The status item

// What the button shows; each change goes to the item's tray icon.
struct StatusButton::Impl {
  static std::unique_ptr<StatusButton> make(StatusItem::Impl& item) {
    return std::unique_ptr<StatusButton>(new StatusButton(std::make_unique<Impl>(item)));
  }
  explicit Impl(StatusItem::Impl& owner) : item(owner) {}

  StatusItem::Impl& item;
  std::shared_ptr<Image> image;
  std::string toolTip;
  std::string label;
};

// Qt picks StatusNotifierItem or XEmbed once per process, when the first tray icon is
// made, and a StatusNotifierItem registers only with the watcher there is then. So the
// icon is made only once a panel is there to show it, and made anew when the
// StatusNotifier watcher is replaced; each time with the item's current state.
struct StatusItem::Impl : public QObject {
 public:
  Impl() {
    if (qt::testSettings().statusItemsHaveButton) button_ = StatusButton::Impl::make(*this);
    qApp->installEventFilter(this);
    // On X11 Qt chooses between the two kinds of panel, on Wayland it has only the one;
    // either way it decides once whether a StatusNotifier host is there.
    if ((qt::onX11() || qt::onWayland()) && sessionBus().isConnected()) {
      watcher_ = new QDBusServiceWatcher(kWatcherService, sessionBus(),
                                         QDBusServiceWatcher::WatchForOwnerChange, this);
      QObject::connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
                       [this](const QString&, const QString&, const QString& owner) {
                         if (!owner.isEmpty()) watcherAppeared();
                       });
    }
    poll_.setInterval(kPanelPollMs);
    QObject::connect(&poll_, &QTimer::timeout, this, [this] { showIfPanel(); });
    // Vostrel ends without tearing Qt down, which would take the icon file Qt may have
    // written for an indicator-application host with it.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, this, [] { removeIconFiles(); });
    // An XEmbed tray says when it comes; Qt's own X connection hears it.
    trayAnnouncements_ = qt::watchXEmbedTray([this] {
      QMetaObject::invokeMethod(
          this, [this] { showIfPanel(); }, Qt::QueuedConnection);
    });
  }

  ~Impl() override {
    qApp->removeEventFilter(this);
    tray_.reset();
  }

  StatusButton* button() { return button_.get(); }
  Menu* menu() const { return menu_.get(); }

  void setMenu(std::shared_ptr<Menu> menu) {
    menu_ = std::move(menu);
    if (tray_)
      tray_->setContextMenu(menu_ ? Menu::Impl::of(*menu_).menu.get() : nullptr);
    else
      showIfPanel();
  }

  void imageChanged() {
    if (tray_)
      tray_->setIcon(currentIcon());
    else
      showIfPanel();
  }
  void toolTipChanged() {
    if (tray_ && button_) tray_->setToolTip(QString::fromStdString(button_->toolTip()));
  }
  void labelChanged() {
    // A StatusNotifier host shows the application name as the item's Title (and Qt
    // gives it as the Id too); tell hosts that have read it already.
    if (!exportedOverDBus || !tray_) return;
    for (QDBusConnection& connection : ownItemConnections())
      connection.send(
          QDBusMessage::createSignal(kItemPath, kItemInterface, QStringLiteral("NewTitle")));
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A new desktop palette (light or dark scheme): template images take its colours.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) imageChanged();
    return false;
  }

 private:
  QIcon currentIcon() const {
    return button_ && button_->image() ? qt::makeIcon(button_->image(), namedIcon_) : QIcon();
  }

  // On an XEmbed tray Qt knows where the icon is, and the menu opens beside it rather
  // than over it; a StatusNotifier host tells Qt nothing, and the pointer is all there is.
  QPoint menuPoint() {
    const QRect icon = tray_ ? tray_->geometry() : QRect();
    QScreen* screen = icon.isEmpty() ? nullptr : QGuiApplication::screenAt(icon.center());
    if (!screen) return QCursor::pos();
    return qt::menuOrigin(icon, Menu::Impl::of(*menu_).popup.sizeHint(), screen->geometry());
  }

  // Whether a menu of Vostrel's own can open where the click was. Under a Wayland
  // compositor it cannot: a menu there is a popup of one of the program's own surfaces,
  // opened on its own click, and the click was on the panel's; Qt would make the menu a
  // window of its own (sway tiles it over the whole workspace). Through XWayland the X
  // server knows the pointer only while it is over an X window, which the panel is not,
  // so the menu would open wherever the pointer last was, unless an XEmbed tray tells
  // where the icon is. There the left click is left to the panel, whose own menu (on
  // the right click) holds the same entries: Qt 6.4 marks the item as one that acts on
  // Activate (ItemIsMenu false), and passes on none of the place the panel gives.
  bool canOpenOwnMenu() const {
    if (!qt::inWaylandSession()) return true;
    return qt::onX11() && tray_ && !tray_->geometry().isEmpty();
  }

  // Where Qt shows the item: on X11 a StatusNotifier host or an XEmbed tray must be
  // there first (see above), on Wayland a StatusNotifier host (Qt has no other kind
  // there, and with none at its first item it shows nothing for good); elsewhere
  // (offscreen) Qt is left to it. The tray is asked on Qt's own X connection, never on
  // a new one.
  bool panelPresent() const {
    if (qt::onWayland()) return statusNotifierHostAvailable();
    if (!qt::onX11()) return true;
    return statusNotifierHostAvailable() || qt::xembedTrayPresent();
  }

  void showIfPanel() {
    // Shown with its first image: for an indicator-application host Qt would write an
    // icon that has no name into a file.
    if (tray_ || !menu_ || (button_ && !button_->image())) return;
    if (!panelPresent()) {
      if (!poll_.isActive()) poll_.start();
      return;
    }
    poll_.stop();
    createTray();
  }

  void watcherAppeared() {
    if (!menu_) return;
    if (!tray_) {
      showIfPanel();
      return;
    }
    // Only a StatusNotifierItem needs registering with the new watcher.
    if (!exportedOverDBus) return;
    tray_.reset();
    Menu::Impl::of(*menu_).renew();
    createTray();
  }

  void createTray() {
    namedIcon_ = panelsTakeIconByName();
    auto tray = std::make_unique<QSystemTrayIcon>();
    tray->setIcon(currentIcon());
    if (button_) tray->setToolTip(QString::fromStdString(button_->toolTip()));
    tray->setContextMenu(Menu::Impl::of(*menu_).menu.get());
    // A click on the item opens the menu, as on macOS. (A StatusNotifier host opens the
    // exported menu itself on a right click, and asks Vostrel on a left one.) While an
    // alert runs, any click brings the alert forward instead.
    QObject::connect(tray.get(), &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                       if (qt::bringRunningAlertForward()) return;
                       if (reason == QSystemTrayIcon::Trigger && menu_ && canOpenOwnMenu())
                         Menu::Impl::of(*menu_).popup.popup(menuPoint());
                     });
    tray->show();
    tray_ = std::move(tray);

    const bool overDBus = !ownItemConnections().empty();
    if (overDBus != exportedOverDBus) {
      exportedOverDBus = overDBus;
      for (MenuEntry::Impl* entry : liveEntries) entry->updateText();
    }
  }

  std::unique_ptr<StatusButton> button_;
  std::shared_ptr<Menu> menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  QDBusServiceWatcher* watcher_ = nullptr;
  bool namedIcon_ = false;
  QTimer poll_;
  std::unique_ptr<qt::X11Watch> trayAnnouncements_;
};

StatusButton::StatusButton(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StatusButton::~StatusButton() = default;

void StatusButton::setImage(std::shared_ptr<Image> image) {
  impl_->image = std::move(image);
  impl_->item.imageChanged();
}
std::shared_ptr<Image> StatusButton::image() const { return impl_->image; }

void StatusButton::setToolTip(const std::string& text) {
  impl_->toolTip = text;
  impl_->item.toolTipChanged();
}
std::string StatusButton::toolTip() const { return impl_->toolTip; }

void StatusButton::setAccessibilityLabel(const std::string& text) {
  impl_->label = text;
  // Qt 6.4 gives QCoreApplication::applicationName() as the StatusNotifierItem's Title.
  QCoreApplication::setApplicationName(QString::fromStdString(text));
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
