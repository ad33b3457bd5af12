// Menus and entries over QMenu and QAction: state read back, titles shown verbatim
// wherever the menu is drawn, and the one gate every choice goes through.
#include <gtest/gtest.h>

#include <QKeySequence>
#include <QStyleOptionMenuItem>

#include "platform/alert.h"
#include "platform/qt/status_item_p.h"
#include "support.h"

namespace {

using vostrel::platform::Menu;
using vostrel::platform::MenuEntry;

// What Qt draws for a QAction's text in a QMenu: "&&" is a plain '&', a lone '&' marks
// the next character as mnemonic and is not drawn.
QString drawnByQt(const QString& text) {
  QString shown;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'&' && i + 1 < text.size()) ++i;
    shown += text[i];
  }
  return shown;
}

// What a dbusmenu panel shows for a label: "__" is '_', another '_' marks a mnemonic
// and is not shown.
QString shownByPanel(const QString& label) {
  QString shown;
  for (qsizetype i = 0; i < label.size(); ++i) {
    if (label[i] == u'_') {
      if (i + 1 < label.size() && label[i + 1] == u'_') {
        shown += u'_';
        ++i;
      }
      continue;
    }
    shown += label[i];
  }
  return shown;
}

TEST(MenuText, EveryTitleShowsVerbatimInQtsMenuAndOverDBusMenu) {
  const std::string titles[] = {
      "Open Tarnwick",
      "Check for Updates\u2026",
      "Install 1.4.0-beta.2 and Relaunch\u2026",
      "Tom & Jerry",
      "R&D & QA && more",
      "&leading",
      "trailing&",
      "&",
      "python_3.12",
      "__dunder__ & _x",
      "",
  };
  for (const std::string& title : titles) {
    SCOPED_TRACE(title);
    const QString expected = QString::fromStdString(title);
    EXPECT_EQ(drawnByQt(vostrel::platform::qt::menuText(title)), expected);
    EXPECT_EQ(shownByPanel(vostrel::platform::qt::dbusMenuLabel(expected)), expected);
  }
}

// The text a style draws for an action of a QMenu: what follows its first tab goes
// into the shortcut column, apart from the title.
class StyledMenu : public QMenu {
 public:
  QString styledText(QAction* action) {
    QStyleOptionMenuItem option;
    initStyleOption(&option, action);
    return option.text;
  }
};

// A tab in a title (a runtime label) must not send the rest of it into the shortcut
// column: in Qt's own menu, nor in a Qt-based panel, which puts the exported label into
// a QMenu of its own just as it comes. It shows as a space.
TEST(MenuText, ATabShowsAsASpaceAndNeverOpensTheShortcutColumn) {
  const struct {
    std::string title, shown;
  } cases[] = {
      {"Python\t3.12", "Python 3.12"},
      {"\tR&D\t\t_venv_", " R&D  _venv_"},
      {"trailing\t", "trailing "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const QString shown = QString::fromStdString(c.shown);
    StyledMenu own;
    QAction* drawn = own.addAction(vostrel::platform::qt::menuText(c.title));
    const QString styled = own.styledText(drawn);
    EXPECT_FALSE(styled.contains(u'\t')) << styled.toStdString();
    EXPECT_EQ(drawnByQt(styled), shown);

    const QString label = vostrel::platform::qt::dbusMenuLabel(QString::fromStdString(c.title));
    EXPECT_FALSE(label.contains(u'\t')) << label.toStdString();
    EXPECT_EQ(shownByPanel(label), shown);
  }
}

TEST(Menu, StateSetIsStateReadBackAndWhatQtHolds) {
  auto menu = Menu::make();
  auto runtime = MenuEntry::make("python 3.12 & co");
  runtime->setEnabled(false);
  auto open = MenuEntry::make("Open Tarnwick");
  open->setAction([] {});
  auto install = MenuEntry::make("Install and Relaunch\u2026");
  install->setAction([] {});
  install->setHidden(true);
  for (const auto& entry : {runtime, open, MenuEntry::separator(), install}) menu->addEntry(entry);

  ASSERT_EQ(menu->entries().size(), 4u);
  EXPECT_EQ(runtime->title(), "python 3.12 & co");
  EXPECT_FALSE(runtime->enabled());
  EXPECT_FALSE(runtime->hasAction());
  EXPECT_TRUE(open->enabled());
  EXPECT_FALSE(open->hidden());
  EXPECT_TRUE(open->hasAction());
  EXPECT_TRUE(install->hidden());
  EXPECT_EQ(install->title(), "Install and Relaunch\u2026");
  EXPECT_TRUE(menu->entries()[2]->isSeparator());
  EXPECT_FALSE(open->isSeparator());

  // Hidden, an entry keeps the enabled state it was given.
  EXPECT_TRUE(install->enabled());
  install->setTitle("Install 2.0 and Relaunch\u2026");
  install->setHidden(false);
  runtime->setEnabled(true);
  EXPECT_EQ(install->title(), "Install 2.0 and Relaunch\u2026");
  EXPECT_FALSE(install->hidden());
  EXPECT_TRUE(runtime->enabled());

  // The menu Vostrel opens itself holds the entries, in order, with the same state, no
  // shortcut, and the title as given.
  for (QMenu* qmenu : {&Menu::Impl::of(*menu).popup}) {
    const QList<QAction*> actions = qmenu->actions();
    ASSERT_EQ(actions.size(), 4);
    for (int i = 0; i < 4; ++i) {
      const auto& entry = menu->entries()[std::size_t(i)];
      SCOPED_TRACE(entry->title());
      EXPECT_EQ(actions[i]->isSeparator(), entry->isSeparator());
      EXPECT_EQ(actions[i]->isEnabled(), entry->enabled() && !entry->hidden());
      EXPECT_EQ(actions[i]->isVisible(), !entry->hidden());
      EXPECT_TRUE(actions[i]->shortcut().isEmpty());
      if (!entry->isSeparator()) {
        EXPECT_EQ(drawnByQt(actions[i]->text()), QString::fromStdString(entry->title()));
      }
    }
  }
  EXPECT_EQ(Menu::Impl::of(*menu).popup.actions()[1], &MenuEntry::Impl::of(*open).action);
}

struct Chosen {
  std::shared_ptr<MenuEntry> entry = MenuEntry::make("Check for Updates\u2026");
  int count = 0;
  Chosen() {
    entry->setAction([this] { ++count; });
  }
};

TEST(Menu, ChooseRunsTheActionOnlyWhileEnabledAndShown) {
  Chosen chosen;
  chosen.entry->choose();
  EXPECT_EQ(chosen.count, 1);

  chosen.entry->setEnabled(false);
  chosen.entry->choose();
  chosen.entry->setEnabled(true);
  chosen.entry->setHidden(true);
  chosen.entry->choose();
  EXPECT_EQ(chosen.count, 1);

  chosen.entry->setHidden(false);
  chosen.entry->choose();
  EXPECT_EQ(chosen.count, 2);

  // Without an action, or a separator: nothing, and no crash.
  MenuEntry::make("no action")->choose();
  MenuEntry::separator()->choose();
}

TEST(Menu, ARealTriggerGoesThroughTheSameGateFromTheEventLoop) {
  Chosen chosen;
  MenuEntry::Impl::of(*chosen.entry).action.trigger();
  EXPECT_EQ(chosen.count, 0) << "runs once the menu is done, not inside the click";
  ASSERT_TRUE(qttest::drainPosted());
  EXPECT_EQ(chosen.count, 1);

  // The same for a click in the panel's menu.
  MenuEntry::Impl::of(*chosen.entry).clicked();
  ASSERT_TRUE(qttest::drainPosted());
  EXPECT_EQ(chosen.count, 2);

  // A panel may deliver a click on an entry it should not show.
  chosen.entry->setHidden(true);
  MenuEntry::Impl::of(*chosen.entry).action.trigger();
  ASSERT_TRUE(qttest::drainPosted());
  EXPECT_EQ(chosen.count, 2);
}

TEST(Menu, ChoicesWhileAnAlertRunsAreDropped) {
  qttest::HookReset reset;
  Chosen chosen;
  bool ranInside = false;
  vostrel::platform::testing::onAlertShown([&](const vostrel::platform::testing::ShownAlert&) {
    ranInside = true;
    chosen.entry->choose();
    // As a StatusNotifier host delivers a click while the alert is up.
    MenuEntry::Impl::of(*chosen.entry).action.trigger();
    MenuEntry::Impl::of(*chosen.entry).clicked();
    ASSERT_TRUE(qttest::drainPosted());
    vostrel::platform::testing::pressAlertButton(0);
  });
  vostrel::platform::Alert alert;
  alert.setMessageText("Tarnwick is up to date.");
  alert.addButton("OK");
  alert.runModal();
  ASSERT_TRUE(ranInside);
  ASSERT_TRUE(qttest::drainPosted());
  EXPECT_EQ(chosen.count, 0);

  chosen.entry->choose();
  EXPECT_EQ(chosen.count, 1) << "the menu works again once the alert is closed";
}

}  // namespace
