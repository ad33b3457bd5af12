// The item's D-Bus side driven without a bus: the menu's exporter (com.canonical.dbusmenu)
// and the StatusNotifierItem object take method calls and give replies and signals, as
// they do on the bus; and where Vostrel's own menu opens for a click a host places.
#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include "platform/qt/dbus_menu_p.h"
#include "platform/qt/status_item_p.h"
#include "platform/qt/status_notifier_p.h"
#include "support.h"

namespace {

using vostrel::platform::Menu;
using vostrel::platform::MenuEntry;
using vostrel::platform::qt::DBusMenu;
using vostrel::platform::qt::DBusMenuEvent;
using vostrel::platform::qt::DBusMenuItemProperties;
using vostrel::platform::qt::DBusMenuLayout;

// Event carries its data as a variant within the message, so the number is wrapped in
// QDBusVariant; the same 0 passed bare is one of the calls the exporter must refuse.
const QVariant kNoData = QVariant::fromValue(QDBusVariant(QVariant(0)));

// Builds a method call that is never sent: the tests hand it straight to answer() and look at the
// message that comes back, so no bus is needed. The interface can be replaced to reach
// org.freedesktop.DBus.Properties or to try one the menu does not have.
QDBusMessage call(const QString& method, const QVariantList& arguments,
                  const QString& interface = QStringLiteral("com.canonical.dbusmenu")) {
  QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral(":1.7"),
                                                        QStringLiteral("/MenuBar"), interface, method);
  // The arguments keep the types they were given, so 4, 4u and "4" stay three different arguments;
  // the cases about wrong types depend on that.
  message.setArguments(arguments);
  return message;
}

// The menu of the controller, with a counter on each entry's action, exported.
struct Exported {
  // The order of these members matters: the exporter is built from the menu and its callback
  // appends to signals_, so both are declared before it and are destroyed after it.
  std::shared_ptr<Menu> menu = Menu::make();
  std::vector<std::shared_ptr<MenuEntry>> entries;
  std::vector<int> chosen;
  std::vector<QDBusMessage> signals_;
  // Signals are collected here in the order they are emitted instead of going out on a bus.
  DBusMenu exporter{Menu::Impl::of(*menu), QStringLiteral("/MenuBar"),
                    [this](const QDBusMessage& signal) { signals_.push_back(signal); }};

  // Fills the menu after the exporter was built on it, so the layouts read later must include
  // entries added since. The root has id 0 and the entry at index i has id i + 1: "Check for
  // Updates…" is entries[3] and id 4.
  Exported() {
    // A null title stands for a separator. The first title holds an underscore and a tab on
    // purpose: dbusmenu reads a single underscore as an access key mark, so the label must come
    // out with it doubled, and with the tab as a space.
    const char* titles[] = {"python_3.12\tvenv", "Open Tarnwick", nullptr, "Check for Updates\u2026",
                            "Install and Relaunch\u2026", nullptr, "Quit Tarnwick"};
    for (const char* title : titles) {
      auto entry = title ? MenuEntry::make(title) : MenuEntry::separator();
      // Taken before the push, so it is this entry's own position. The action keeps the index and
      // not a reference to the counter, since chosen may reallocate as it grows. It also keeps
      // this, so an Exported must stay where it was built.
      const std::size_t index = entries.size();
      // Separators get a counter too, though no action, so that chosen and entries share their
      // indexes.
      chosen.push_back(0);
      if (title) entry->setAction([this, index] { ++chosen[index]; });
      entries.push_back(entry);
      menu->addEntry(entry);
    }
    // Id 1 is disabled and id 5 hidden from here on; the layout and click cases below count on
    // both.
    entries[0]->setEnabled(false);
    entries[4]->setHidden(true);
  }

  // Asks for a layout as a host would and unpacks the reply's two arguments, the revision and the
  // tree. On any other number of arguments it returns an empty layout and leaves revision
  // untouched; the failure is recorded with EXPECT because ASSERT cannot be used in a function
  // that returns a value.
  DBusMenuLayout layout(int parent, int depth, const QStringList& names, uint* revision = nullptr) {
    const QDBusMessage reply = exporter.answer(call(QStringLiteral("GetLayout"), {parent, depth, names}));
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    if (reply.arguments().size() != 2) return {};
    if (revision) *revision = reply.arguments()[0].toUInt();
    return reply.arguments()[1].value<DBusMenuLayout>();
  }
  // The sum over all entries lets a test show that nothing ran, or that nothing ran besides the
  // entry it expected.
  int totalChosen() const {
    int total = 0;
    for (int count : chosen) total += count;
    return total;
  }
};

TEST(DBusMenu, LayoutHonoursParentDepthAndPropertyNames) {
  Exported exported;
  uint revision = 0;
  const DBusMenuLayout all = exported.layout(0, -1, {}, &revision);
  EXPECT_EQ(all.id, 0);
  EXPECT_EQ(all.properties, (QVariantMap{{"children-display", "submenu"}}));
  ASSERT_EQ(all.children.size(), 7u);
  // The hidden entry stays in the layout with visible false, so the ids after it do not shift.
  // Separators carry a type and no label or enabled.
  const QVariantMap expected[] = {
      {{"label", "python__3.12 venv"}, {"enabled", false}, {"visible", true}},
      {{"label", "Open Tarnwick"}, {"enabled", true}, {"visible", true}},
      {{"type", "separator"}, {"visible", true}},
      {{"label", "Check for Updates\u2026"}, {"enabled", true}, {"visible", true}},
      {{"label", "Install and Relaunch\u2026"}, {"enabled", true}, {"visible", false}},
      {{"type", "separator"}, {"visible", true}},
      {{"label", "Quit Tarnwick"}, {"enabled", true}, {"visible", true}},
  };
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(all.children[std::size_t(i)].id, i + 1);
    EXPECT_EQ(all.children[std::size_t(i)].properties, expected[i]);
    EXPECT_TRUE(all.children[std::size_t(i)].children.empty());
  }

  EXPECT_TRUE(exported.layout(0, 0, {}).children.empty()) << "depth 0 is the node alone";
  EXPECT_EQ(exported.layout(0, 1, {}).children.size(), 7u);
  EXPECT_EQ(exported.layout(0, -5, {}).children.size(), 7u) << "any depth below zero is all";
  // A name nobody has is ignored without an error, and a node with none of the properties asked
  // for is still listed, with an empty map.
  const DBusMenuLayout labels = exported.layout(0, -1, {"label", "no-such"});
  EXPECT_EQ(labels.properties, QVariantMap());
  EXPECT_EQ(labels.children[3].properties, (QVariantMap{{"label", "Check for Updates\u2026"}}));
  EXPECT_EQ(labels.children[2].properties, QVariantMap()) << "a separator has no label";
  // The parent asked for becomes the top of the returned tree, here an entry without children.
  const DBusMenuLayout one = exported.layout(7, -1, {});
  EXPECT_EQ(one.id, 7);
  EXPECT_EQ(one.properties.value("label"), "Quit Tarnwick");
  EXPECT_TRUE(one.children.empty());

  // The valid ids are 0 to 7, so 8 is the first one past the end.
  for (int unknown : {8, -1, 1000}) {
    const QDBusMessage reply = exported.exporter.answer(call("GetLayout", {unknown, -1, QStringList()}));
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage) << unknown;
  }
  EXPECT_EQ(revision, exported.exporter.revision());
}

TEST(DBusMenu, PropertiesOneByOneAndInGroupsAndTheMenusOwn) {
  Exported exported;
  QDBusMessage reply = exported.exporter.answer(call("GetProperty", {4, "label"}));
  ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage);
  EXPECT_EQ(reply.arguments()[0].value<QDBusVariant>().variant(), "Check for Updates\u2026");
  // In turn: a property the entry lacks, an id past the end, a label asked of a separator, and an
  // id sent as text. Each is an error here, whereas GetLayout just leaves out names it does not
  // know.
  for (const QVariantList& bad : {QVariantList{4, "icon-name"}, QVariantList{9, "label"},
                                  QVariantList{3, "label"}, QVariantList{"4", "label"}})
    EXPECT_EQ(exported.exporter.answer(call("GetProperty", bad)).type(), QDBusMessage::ErrorMessage);

  reply = exported.exporter.answer(
      call("GetGroupProperties", {QVariant::fromValue(QList<int>{7, 99, 1}), QStringList{"enabled"}}));
  ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage);
  const auto group = reply.arguments()[0].value<QList<DBusMenuItemProperties>>();
  // The answer follows the order of the request, 7 before 1, and not the order of the menu.
  ASSERT_EQ(group.size(), 2) << "the unknown id is left out";
  EXPECT_EQ(group[0].id, 7);
  EXPECT_EQ(group[0].properties, (QVariantMap{{"enabled", true}}));
  EXPECT_EQ(group[1].id, 1);
  EXPECT_EQ(group[1].properties, (QVariantMap{{"enabled", false}}));
  reply = exported.exporter.answer(
      call("GetGroupProperties", {QVariant::fromValue(QList<int>()), QStringList()}));
  // An empty list of ids asks for everything: the root and the seven entries make 8.
  EXPECT_EQ(reply.arguments()[0].value<QList<DBusMenuItemProperties>>().size(), 8) << "none: all";

  reply = exported.exporter.answer(call("AboutToShow", {0}));
  ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage);
  EXPECT_EQ(reply.arguments()[0], QVariant(false)) << "nothing to fetch again";
  // The reply holds two lists, the ids whose layout must be fetched again and the ids that are
  // unknown. The root is known and unchanged, so it is in neither.
  reply = exported.exporter.answer(call("AboutToShowGroup", {QVariant::fromValue(QList<int>{0, 42})}));
  ASSERT_EQ(reply.arguments().size(), 2);
  EXPECT_EQ(reply.arguments()[0].value<QList<int>>(), QList<int>());
  EXPECT_EQ(reply.arguments()[1].value<QList<int>>(), QList<int>{42});

  const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
  reply = exported.exporter.answer(call("GetAll", {"com.canonical.dbusmenu"}, properties));
  ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage);
  const QVariantMap own = reply.arguments()[0].toMap();
  EXPECT_EQ(own.value("Version"), QVariant(3u));
  EXPECT_EQ(own.value("TextDirection"), "ltr");
  EXPECT_EQ(own.value("Status"), "normal");
  reply = exported.exporter.answer(call("Get", {"com.canonical.dbusmenu", "Version"}, properties));
  EXPECT_EQ(reply.arguments()[0].value<QDBusVariant>().variant(), QVariant(3u));
  EXPECT_EQ(exported.exporter.answer(call("Get", {"com.canonical.dbusmenu", "Nope"}, properties)).type(),
            QDBusMessage::ErrorMessage);
  // Version exists and can be read, as just shown, so what is refused here is the writing.
  EXPECT_EQ(exported.exporter.answer(call("Set", {"com.canonical.dbusmenu", "Version", kNoData}, properties))
                .type(),
            QDBusMessage::ErrorMessage);
}

// Keeps apart two ways of doing nothing. A well-formed event for a known id gets a normal reply
// even if the entry is disabled, hidden or a separator; an unknown id, a wrong type or a missing
// argument gets an error. A group fails as a whole when none of its ids is known, while one known
// id is enough for a normal reply and its action.
TEST(DBusMenu, OnlyAClickOnAnEnabledVisibleEntryOfTheRightTypesRunsIt) {
  const struct {
    const char* what;
    QString method;
    QVariantList arguments;
    // This is the menu id and not the index, which leaves 0 free to mean none.
    int runs;  // which entry's action runs once (0: none)
    bool error;
  } cases[] = {
      {"a click", "Event", {4, "clicked", kNoData, 0u}, 4, false},
      {"a click with other data", "Event", {7, "clicked", QVariant::fromValue(QDBusVariant("x")), 9u}, 7, false},
      {"the disabled entry", "Event", {1, "clicked", kNoData, 0u}, 0, false},
      {"the hidden entry", "Event", {5, "clicked", kNoData, 0u}, 0, false},
      {"a separator", "Event", {3, "clicked", kNoData, 0u}, 0, false},
      {"the root", "Event", {0, "clicked", kNoData, 0u}, 0, false},
      {"an unknown id", "Event", {8, "clicked", kNoData, 0u}, 0, true},
      {"hovered", "Event", {4, "hovered", kNoData, 0u}, 0, false},
      {"Clicked", "Event", {4, "Clicked", kNoData, 0u}, 0, false},
      {"the id as text", "Event", {"4", "clicked", kNoData, 0u}, 0, true},
      {"the id unsigned", "Event", {4u, "clicked", kNoData, 0u}, 0, true},
      {"the data bare", "Event", {4, "clicked", 0, 0u}, 0, true},
      {"no timestamp", "Event", {4, "clicked", kNoData}, 0, true},
      {"a value D-Bus cannot carry", "Event", {4, "clicked", kNoData, QVariant::fromValue(QObjectList())}, 0, true},
      {"a group", "EventGroup", {QVariant::fromValue(QList<DBusMenuEvent>{{7, "clicked", QDBusVariant(0), 0}})}, 7, false},
      {"a group with an unknown id", "EventGroup",
       {QVariant::fromValue(QList<DBusMenuEvent>{{99, "clicked", QDBusVariant(0), 0}, {4, "clicked", QDBusVariant(0), 0}})},
       4, false},
      {"a group of unknown ids", "EventGroup",
       {QVariant::fromValue(QList<DBusMenuEvent>{{99, "clicked", QDBusVariant(0), 0}})}, 0, true},
      {"a group of ids", "EventGroup", {QVariant::fromValue(QList<int>{4})}, 0, true},
      {"no such method", "Click", {4}, 0, true},
      {"another interface", "Event", {4, "clicked", kNoData, 0u}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh menu for each case, so the counters start at zero and no action queued by one case
    // can be counted in the next.
    Exported exported;
    // The table has no column for the interface, so this one case is recognised by its
    // description; changing that text means changing it here too.
    const QString interface = QString(c.what) == "another interface" ? QStringLiteral("org.example.Menu")
                                                                     : QStringLiteral("com.canonical.dbusmenu");
    const QDBusMessage reply = exported.exporter.answer(call(c.method, c.arguments, interface));
    EXPECT_EQ(reply.type() == QDBusMessage::ErrorMessage, c.error) << reply.errorMessage().toStdString();
    // The action runs from the event loop, once the host has its answer.
    EXPECT_EQ(exported.totalChosen(), 0);
    // Delivers what answer() posted to the event loop; without it the counters would still be
    // zero.
    ASSERT_TRUE(qttest::drainPosted());
    EXPECT_EQ(exported.totalChosen(), c.runs ? 1 : 0);
    if (c.runs) {
      // A total of 1 together with this counter at 1 means that no other entry ran. Id 4, for
      // example, is counted in chosen[3].
      EXPECT_EQ(exported.chosen[std::size_t(c.runs - 1)], 1);
    }
  }
}

TEST(DBusMenu, ChangesAreSignalledOncePerFlushWithAGrowingRevision) {
  Exported exported;
  const uint first = exported.exporter.revision();
  exported.exporter.flush();
  EXPECT_TRUE(exported.signals_.empty()) << "nothing changed";

  // The install entry shown and retitled, as after a found update: one LayoutUpdated.
  Menu::Impl::of(*exported.menu).listener = [&](int index, Menu::Impl::Change change) {
    // The test stands between menu and exporter here and passes each change on: enabled changes go
    // by entry, and the rest count as a change of the layout.
    if (change == Menu::Impl::Change::enabled)
      exported.exporter.enabledChanged(index);
    else
      exported.exporter.layoutChanged();
  };
  exported.entries[4]->setHidden(false);
  exported.entries[4]->setTitle("Install 2.3.0 and Relaunch\u2026");
  // Showing the entry and retitling it are two changes, but both come before this flush, so they
  // make one signal and raise the revision by one.
  exported.exporter.flush();
  ASSERT_EQ(exported.signals_.size(), 1u);
  EXPECT_EQ(exported.signals_[0].member(), "LayoutUpdated");
  EXPECT_EQ(exported.signals_[0].path(), "/MenuBar");
  // The new revision, then the id of the node whose layout changed: 0, the root, so the host reads
  // the whole menu again.
  EXPECT_EQ(exported.signals_[0].arguments(), (QVariantList{first + 1, 0}));
  uint revision = 0;
  // A host that fetches the layout after the signal must find the revision it was told of, along
  // with the new title.
  EXPECT_EQ(exported.layout(0, -1, {}, &revision).children[4].properties.value("label"),
            "Install 2.3.0 and Relaunch\u2026");
  EXPECT_EQ(revision, first + 1);

  // Enabled changes: their own signal, with the new value; the same value again is none.
  exported.signals_.clear();
  exported.entries[3]->setEnabled(false);
  exported.entries[3]->setEnabled(false);
  exported.entries[6]->setEnabled(false);
  // Off and on again before the flush: the entry ends where it began and is still reported, once,
  // with its final value.
  exported.entries[6]->setEnabled(true);
  exported.entries[2]->setEnabled(false);  // a separator: nothing to say
  // The title it already has. Were this taken for a change, a LayoutUpdated would join the one
  // signal expected below.
  exported.entries[4]->setTitle("Install 2.3.0 and Relaunch\u2026");
  exported.exporter.flush();
  ASSERT_EQ(exported.signals_.size(), 1u);
  EXPECT_EQ(exported.signals_[0].member(), "ItemsPropertiesUpdated");
  // The first argument lists the entries with their changed properties. Ids 4 and 7 are there; the
  // separator, id 3, is not.
  const auto updated = exported.signals_[0].arguments()[0].value<QList<DBusMenuItemProperties>>();
  ASSERT_EQ(updated.size(), 2);
  EXPECT_EQ(updated[0].id, 4);
  EXPECT_EQ(updated[0].properties, (QVariantMap{{"enabled", false}}));
  EXPECT_EQ(updated[1].id, 7);
  EXPECT_EQ(updated[1].properties, (QVariantMap{{"enabled", true}}));
  EXPECT_EQ(exported.exporter.revision(), first + 1) << "enabled changes leave the layout's revision";
}

// ---- the StatusNotifierItem

TEST(StatusNotifier, PropertiesMethodsAndSignalsOnlyWhenSomethingChanged) {
  // The handlers and the signal callback below write to these by reference, so they are declared
  // before the item and outlive it.
  std::vector<QString> signalled;
  std::vector<std::pair<int, int>> activated, asked;
  QString token;
  vostrel::platform::qt::StatusNotifier item(
      QStringLiteral("vostrel"), QStringLiteral("/MenuBar"),
      {[&](const QDBusMessage&, int x, int y) { activated.emplace_back(x, y); },
       [&](const QDBusMessage&, int x, int y) { asked.emplace_back(x, y); },
       [&](const QString& given) { token = given; }},
      [&](const QDBusMessage& signal) { signalled.push_back(signal.member()); });
  // Like call() above, but addressed to the item's own path and interface.
  const auto itemCall = [](const QString& method, const QVariantList& arguments,
                           const QString& interface = QStringLiteral("org.kde.StatusNotifierItem")) {
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral(":1.7"), QStringLiteral("/StatusNotifierItem"), interface, method);
    message.setArguments(arguments);
    return message;
  };

  item.setTitle("Tarnwick Vostrel");
  item.setToolTip("Tarnwick Vostrel");
  // An icon is a theme name with pixmaps beside it. This pixmap is one pixel wide and high, and so
  // has four bytes, one for each ARGB channel.
  item.setIcon({QStringLiteral("vostrel-symbolic"), {{1, 1, QByteArray(4, '\xff')}}});
  item.setIconThemePath("/opt/tarnwick/share/icons");
  // Four values were set and three signals came: the icon theme path is stored without one.
  EXPECT_EQ(signalled, (std::vector<QString>{"NewTitle", "NewToolTip", "NewIcon"}));
  item.setTitle("Tarnwick Vostrel");
  item.setToolTip("Tarnwick Vostrel");
  // Built anew from equal bytes, so icons must be compared by content for this to count as no
  // change.
  item.setIcon({QStringLiteral("vostrel-symbolic"), {{1, 1, QByteArray(4, '\xff')}}});
  EXPECT_EQ(signalled.size(), 3u) << "the same values again are no change";
  // The name is the same and only the pixels differ, which must be enough for a signal.
  item.setIcon({QStringLiteral("vostrel-symbolic"), {{1, 1, QByteArray(4, '\x7f')}}});
  EXPECT_EQ(signalled.back(), "NewIcon");

  // answer() may return no message at all, so the reply is tested for being there before its type
  // is read.
  const auto reply = item.answer(itemCall("GetAll", {"org.kde.StatusNotifierItem"},
                                          QStringLiteral("org.freedesktop.DBus.Properties")));
  ASSERT_TRUE(reply && reply->type() == QDBusMessage::ReplyMessage);
  const QVariantMap all = reply->arguments()[0].toMap();
  const struct {
    const char* name;
    QVariant value;
  } cases[] = {
      {"Category", "ApplicationStatus"}, {"Id", "vostrel"},
      {"Title", "Tarnwick Vostrel"},     {"Status", "Active"},
      {"ItemIsMenu", true},              {"IconName", "vostrel-symbolic"},
      {"IconThemePath", "/opt/tarnwick/share/icons"},
      {"AttentionIconName", ""},         {"OverlayIconName", ""},
      {"WindowId", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(all.value(c.name), c.value);
  }
  EXPECT_EQ(all.value("Menu").value<QDBusObjectPath>().path(), "/MenuBar");
  const auto pixmaps = all.value("IconPixmap").value<QList<vostrel::platform::qt::ItemPixmap>>();
  ASSERT_EQ(pixmaps.size(), 1);
  // The bytes of the last setIcon, not those of the first.
  EXPECT_EQ(pixmaps[0].argb, QByteArray(4, '\x7f'));
  EXPECT_EQ(all.value("ToolTip").value<vostrel::platform::qt::ItemToolTip>().title, "Tarnwick Vostrel");

  // Activate and ContextMenu go to their handlers, which answer; the rest is answered here,
  // a middle click and the wheel with nothing done.
  EXPECT_FALSE(item.answer(itemCall("Activate", {3, 4})));
  EXPECT_FALSE(item.answer(itemCall("ContextMenu", {5, 6})));
  EXPECT_EQ(activated, (std::vector<std::pair<int, int>>{{3, 4}}));
  EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{5, 6}}));
  for (const auto& [method, arguments] :
       std::vector<std::pair<QString, QVariantList>>{{"SecondaryActivate", {1, 2}}, {"Scroll", {1, "vertical"}}}) {
    const auto answered = item.answer(itemCall(method, arguments));
    EXPECT_TRUE(answered && answered->type() == QDBusMessage::ReplyMessage) << method.toStdString();
  }
  auto answered = item.answer(itemCall("ProvideXdgActivationToken", {"token-1"}));
  EXPECT_TRUE(answered && answered->type() == QDBusMessage::ReplyMessage);
  EXPECT_EQ(token, "token-1");
  // Coordinates as text, one coordinate short, unsigned coordinates, a scroll direction that is no
  // text, a token that is no text, and a method the item does not have.
  for (const auto& [method, arguments] : std::vector<std::pair<QString, QVariantList>>{
           {"Activate", {"3", "4"}}, {"Activate", {3}}, {"ContextMenu", {3u, 4u}},
           {"Scroll", {1, 2}}, {"ProvideXdgActivationToken", {7}}, {"Blink", {}}}) {
    SCOPED_TRACE(method.toStdString());
    answered = item.answer(itemCall(method, arguments));
    // Unlike a well-formed Activate, a malformed one is answered by the item itself, so there must
    // be a reply to look at.
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->type(), QDBusMessage::ErrorMessage);
  }
  // Still the one call each from before, so none of the malformed calls got as far as a handler.
  EXPECT_EQ(activated.size(), 1u);
  EXPECT_EQ(asked.size(), 1u);
}

}  // namespace
