#pragma once

#include <QAction>
#include <QMenu>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/status_item.h"

// The Qt objects behind menus and entries, so the Qt tests can see what Qt (and, over
// com.canonical.dbusmenu, the panel) is given and trigger real actions.
namespace vostrel::platform {

struct MenuEntry::Impl {
  explicit Impl(std::string title, bool separator);

  static Impl& of(const MenuEntry& entry) { return *entry.impl_; }

  // The one gate for choose() and a real QAction::triggered.
  void choose();
  // Re-sets the action's text for where the menu is now shown.
  void updateText();

  // What the status item's menu holds, over D-Bus or drawn by Qt.
  QAction action;
  // Its twin in the menu Vostrel pops up itself on a click, always drawn by Qt.
  QAction popupAction;
  std::string title;
  std::function<void()> callback;
  bool separator;
  // Kept apart from the actions': Qt reports a hidden action as disabled too.
  bool enabled = true;
  bool hidden = false;
};

struct Menu::Impl {
  static Impl& of(const Menu& menu) { return *menu.impl_; }

  // Replaces the QMenu by a new one with the same actions: a QMenu keeps the platform
  // menu its first tray icon gave it, which a tray icon made later must not share.
  void renew();

  std::unique_ptr<QMenu> menu = std::make_unique<QMenu>();
  QMenu popup;
  std::vector<std::shared_ptr<MenuEntry>> entries;
};

namespace qt {

// The text to give a QAction so that title shows verbatim: in a menu Qt draws itself
// ('&' marks a mnemonic there, so it is doubled), or in one that Qt exports over
// com.canonical.dbusmenu, where Qt turns the first '&' into '_' and the panel reads '_'
// as a mnemonic mark and "__" as a plain underscore. A tab, which would open the
// shortcut column, shows as a space in both.
QString menuText(const std::string& title, bool exportedOverDBusMenu);

// Whether Qt's status item exports its menu over D-Bus (a StatusNotifierItem) rather
// than drawing it itself (XEmbed, or no panel at all).
bool menusExportedOverDBus();

}  // namespace qt

}  // namespace vostrel::platform
