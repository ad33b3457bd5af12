#pragma once

#include <QAction>
#include <QMenu>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/qt/dbus_menu_p.h"
#include "platform/status_item.h"

// What is behind menus and entries, so the Qt tests can see what the panel (over
// com.canonical.dbusmenu) and Vostrel's own menu are given, and click for real.
namespace vostrel::platform {

struct MenuEntry::Impl {
  Impl(std::string title, bool separator);

  static Impl& of(const MenuEntry& entry) { return *entry.impl_; }

  // The one gate for choose() and every click in a menu.
  void choose();
  // A click in a menu, Vostrel's own or the panel's: brings a running alert forward, or
  // chooses the entry from the event loop, once the menu is done.
  void clicked();

  // In the menu Vostrel opens itself, drawn by Qt.
  QAction action;
  std::string title;
  std::function<void()> callback;
  bool separator;
  // Kept apart from the action's: Qt reports a hidden action as disabled too.
  bool enabled = true;
  bool hidden = false;
  // The menu that shows the entry, told of each change.
  Menu::Impl* menu = nullptr;
};

struct Menu::Impl : public qt::DBusMenuSource {
  ~Impl() override;
  static Impl& of(const Menu& menu) { return *menu.impl_; }

  int count() const override { return int(entries.size()); }
  qt::ExportedEntry entry(int index) const override;
  void clicked(int index) override;

  enum class Change { layout, enabled };
  void changed(const MenuEntry::Impl& entry, Change change);

  // Vostrel's own menu.
  QMenu popup;
  std::vector<std::shared_ptr<MenuEntry>> entries;
  // The status item that exports the menu: each change, with the entry's index.
  std::function<void(int index, Change change)> listener;
};

namespace qt {

// The text to give a QAction so that title shows verbatim in a menu Qt draws: '&' marks
// a mnemonic there, so it is doubled; a tab, which would open the shortcut column,
// shows as a space.
QString menuText(const std::string& title);


}  // namespace qt

}  // namespace vostrel::platform
