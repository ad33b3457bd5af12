// The item and its menu as a StatusNotifier host reads and clicks them over D-Bus: the
// item's properties and name, the menu's layout and its change signals through a check
// and an install, clicks through Event and EventGroup and everything else a host might
// send, what each kind of click on the item answers, and the item moving between an
// XEmbed tray and the StatusNotifier watcher as they come and go.
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QRect>
#include <algorithm>
#include <map>
#include <sstream>

#include "tests/session/desktop_test.h"
#include "tests/session/tray_names.h"

namespace desktop {

// An event as a host sends it in EventGroup: (isvu).
struct HostEvent {
  int id = 0;
  QString name;
  QDBusVariant data;
  uint timestamp = 0;
};

QDBusArgument& operator<<(QDBusArgument& out, const HostEvent& event) {
  out.beginStructure();
  out << event.id << event.name << event.data << event.timestamp;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, HostEvent& event) {
  in.beginStructure();
  in >> event.id >> event.name >> event.data >> event.timestamp;
  in.endStructure();
  return in;
}

}  // namespace desktop

Q_DECLARE_METATYPE(desktop::HostEvent)

namespace desktop {
namespace {

const QString kOffer = installTitle(QStringLiteral("2.3.0"));
const QVariant kNoData = QVariant::fromValue(QDBusVariant(QVariant(0)));

bool answered(const QDBusMessage& reply) { return reply.type() == QDBusMessage::ReplyMessage; }

std::string describeReply(const QDBusMessage& reply) {
  if (answered(reply)) return "a reply";
  return "the error " + reply.errorName().toStdString() + " (" + reply.errorMessage().toStdString() + ")";
}

// Events for EventGroup, each with the data hosts send (none: a 0).
QVariant events(std::initializer_list<HostEvent> list) {
  qDBusRegisterMetaType<HostEvent>();
  qDBusRegisterMetaType<QList<HostEvent>>();
  QList<HostEvent> sent(list);
  for (HostEvent& event : sent)
    if (!event.data.variant().isValid()) event.data = QDBusVariant(QVariant(0));
  return QVariant::fromValue(sent);
}

// The icon folder vostrel tells hosts of: the one of the tree it runs from, when that
// holds its icons.
QString iconFolderOf(const std::string& binary) {
  const QString folder = QDir(QFileInfo(QString::fromStdString(binary)).absolutePath() +
                              QStringLiteral("/../share/icons"))
                             .canonicalPath();
  return QFileInfo::exists(folder + QStringLiteral("/hicolor/scalable/status/vostrel-symbolic.svg"))
             ? folder
             : QString();
}

// Where an X window is on the screen.
std::optional<QRect> geometryOf(const X11Session& session, unsigned long window) {
  const auto out = session.x({"xdotool", "getwindowgeometry", "--shell", std::to_string(window)});
  if (!out) return std::nullopt;
  std::map<std::string, int> values;
  std::istringstream lines(*out);
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = std::atoi(line.c_str() + equals + 1);
  }
  return QRect(values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]);
}

// The one window vostrel shows (its menu), once it shows exactly one; nullopt if not.
std::optional<QRect> onlyWindow(const X11Session& session, pid_t pid) {
  std::vector<unsigned long> windows;
  if (!eventually([&] {
        windows = session.windowsOf(pid);
        return windows.size() == 1;
      }))
    return std::nullopt;
  return geometryOf(session, windows.front());
}

class PanelView : public DesktopTest {
 protected:
  SessionOptions sessionOptions() const override { return {.windowManager = true}; }

  // Waits for the alert, presses key in it, and waits for it to go.
  void answer(Vostrel& vostrel, const std::string& key) {
    const auto alert = vostrel.alert();
    ASSERT_TRUE(alert) << "no alert came";
    ASSERT_TRUE(vostrel.answerAlert(*alert, key)) << "the alert did not go on " << key;
  }
};

TEST_F(PanelView, ItemHasItsNameAndThePropertiesHostsRead) {
  Running run(session());
  ASSERT_EQ(run.failure(), "");
  const struct {
    const char* name;
    QVariant value;
  } cases[] = {
      {"Category", QStringLiteral("ApplicationStatus")},
      {"Id", QStringLiteral("vostrel")},
      {"Title", QStringLiteral("Tarnwick Vostrel")},
      {"Status", QStringLiteral("Active")},
      {"ItemIsMenu", true},
      {"IconThemePath", iconFolderOf(vostrelBinary())},
      {"AttentionIconName", QString()},
      {"OverlayIconName", QString()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto value = run.item->property(c.name);
    ASSERT_TRUE(value) << "not readable";
    EXPECT_EQ(value->metaType(), c.value.metaType()) << value->typeName();
    EXPECT_EQ(*value, c.value) << value->toString().toStdString();
  }
  EXPECT_FALSE(iconFolderOf(vostrelBinary()).isEmpty()) << "the built icons are not beside the binary";
  EXPECT_EQ(run.item->menuPath(), QStringLiteral("/MenuBar"));
  const auto tip = run.item->toolTip();
  ASSERT_TRUE(tip);
  EXPECT_EQ(tip->title, QStringLiteral("Tarnwick Vostrel"));

  // Registered once, by its connection, which owns the item's name of its own too.
  std::vector<Watcher::Item> mine;
  for (const auto& item : session().watcher().items())
    if (item.pid == uint(run.vostrel.pid())) mine.push_back(item);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine.front().service, mine.front().owner);
  EXPECT_EQ(session().watcher().registrations(), 1);
  const QString name = QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(run.vostrel.pid());
  const auto owner = session().bus().interface()->serviceOwner(name);
  ASSERT_TRUE(owner.isValid()) << name.toStdString() << " has no owner";
  EXPECT_EQ(owner.value(), mine.front().owner);
  EXPECT_SILENT(run.vostrel);
}

TEST_F(PanelView, LayoutAndItsChangeSignalsFollowACheckAndAnInstall) {
  Running run(session(), {.version = "2.3.0", .gate = true});
  ASSERT_EQ(run.failure(), "");
  const auto item = session().watcher().itemOfProcess(uint(run.vostrel.pid()));
  ASSERT_TRUE(item);
  MenuSignals heard(session().watcher(), *item, QStringLiteral("/MenuBar"));

  // The start-up check waits at the gate, its entry disabled.
  ASSERT_TRUE(eventually([&] { return run.vostrel.launcherCalls().size() == 1; }));
  auto before = run.item->layout();
  ASSERT_TRUE(before);
  EXPECT_EQ(before->rootProperties.value(QStringLiteral("children-display")), QStringLiteral("submenu"));
  std::vector<int> ids;
  for (const auto& entry : before->entries) ids.push_back(entry.id);
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  for (int separator : {2, 5})
    EXPECT_EQ(before->entries[std::size_t(separator)].properties.value(QStringLiteral("type")),
              QStringLiteral("separator"));
  EXPECT_FALSE(before->entries[3].enabled) << describe(before->entries);

  // Its answer: the check entry enabled again, the offer shown under the same ids.
  const auto enabledUpdates = [&](bool enabled) {
    int count = 0;
    for (const auto& update : heard.updates())
      if (update.id == 4 && update.properties.value(QStringLiteral("enabled")) == enabled) ++count;
    return count;
  };
  ASSERT_TRUE(run.vostrel.release());
  ASSERT_TRUE(eventually([&] { return enabledUpdates(true) == 1; })) << "no ItemsPropertiesUpdated";
  ASSERT_TRUE(eventually([&] {
    const auto revisions = heard.revisions();
    return !revisions.empty() && revisions.back() > before->revision;
  })) << "no LayoutUpdated with a newer revision";
  auto offered = run.item->layout();
  ASSERT_TRUE(offered);
  EXPECT_EQ(offered->revision, heard.revisions().back());
  expectSevenEntries(offered->entries, QStringLiteral("bundled runtime 1.2"), QStringLiteral("2.3.0"));
  for (std::size_t i = 0; i < offered->entries.size(); ++i) EXPECT_EQ(offered->entries[i].id, ids[i]);

  // A check from the menu: disabled while it runs, enabled once it is answered.
  ASSERT_TRUE(run.item->click(kCheck, /*waitForReply=*/true));
  ASSERT_TRUE(eventually([&] { return enabledUpdates(false) == 1; }));
  ASSERT_TRUE(run.vostrel.release());
  answer(run.vostrel, "Return");
  ASSERT_TRUE(eventually([&] { return enabledUpdates(true) == 2; }));

  // The install: the offer goes, in a newer revision still.
  const uint offeredRevision = heard.revisions().back();
  ASSERT_TRUE(run.item->click(kOffer));
  answer(run.vostrel, "Return");
  ASSERT_TRUE(run.vostrel.release());
  ASSERT_TRUE(eventually([&] {
    const auto revisions = heard.revisions();
    return revisions.back() > offeredRevision;
  })) << "no LayoutUpdated after the install";
  auto installed = run.item->layout();
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->revision, heard.revisions().back());
  expectSevenEntries(installed->entries, QStringLiteral("bundled runtime 1.2"));
  const auto revisions = heard.revisions();
  EXPECT_TRUE(std::is_sorted(revisions.begin(), revisions.end()) &&
              std::adjacent_find(revisions.begin(), revisions.end()) == revisions.end())
      << "revisions that do not grow";
  EXPECT_EQ(run.parent.logOnce(2), (std::vector<std::string>{"ready", "USR1"}));
  EXPECT_SILENT(run.vostrel);
}

TEST_F(PanelView, ClicksRunTheirEntryOnceAndEverythingElseAHostMightSendChangesNothing) {
  Running run(session());
  ASSERT_EQ(run.failure(), "");
  menuWhen(*run.item, [](const auto& m) { return enabledIn(m, kCheck); }, "show the check done");

  // Aimed at Quit (7), which would end the parent, or at entries that must not act: the
  // runtime label (1, disabled), a separator (3), the hidden install entry (5), the root.
  const struct {
    const char* what;
    const char* method;
    QVariantList arguments;
    bool error;
  } ignored[] = {
      {"an unknown id", "Event", {99, "clicked", kNoData, 0u}, true},
      {"a negative id", "Event", {-7, "clicked", kNoData, 0u}, true},
      {"the root", "Event", {0, "clicked", kNoData, 0u}, false},
      {"the disabled entry", "Event", {1, "clicked", kNoData, 0u}, false},
      {"a separator", "Event", {3, "clicked", kNoData, 0u}, false},
      {"the hidden entry", "Event", {5, "clicked", kNoData, 0u}, false},
      {"hovered", "Event", {7, "hovered", kNoData, 0u}, false},
      {"opened", "Event", {7, "opened", kNoData, 0u}, false},
      {"the name in capitals", "Event", {7, "CLICKED", kNoData, 0u}, false},
      {"an empty name", "Event", {7, "", kNoData, 0u}, false},
      {"the name and more", "Event", {7, "clicked\u00A0", kNoData, 0u}, false},
      {"the id as text", "Event", {"7", "clicked", kNoData, 0u}, true},
      {"the id unsigned", "Event", {7u, "clicked", kNoData, 0u}, true},
      {"the name as a number", "Event", {7, 1, kNoData, 0u}, true},
      {"the data bare", "Event", {7, "clicked", 0, 0u}, true},
      {"the timestamp signed", "Event", {7, "clicked", kNoData, 0}, true},
      {"no timestamp", "Event", {7, "clicked", kNoData}, true},
      {"more than it takes", "Event", {7, "clicked", kNoData, 0u, 0u}, true},
      {"nothing", "Event", {}, true},
      {"a group of unknown ids", "EventGroup", {events({{98, "clicked", {}, 0}, {99, "clicked", {}, 0}})}, true},
      {"a group aimed at what must not act", "EventGroup",
       {events({{1, "clicked", {}, 0}, {5, "clicked", {}, 0}, {7, "hovered", {}, 0}})}, false},
      {"a group of ids alone", "EventGroup", {QVariant::fromValue(QList<int>{7})}, true},
      {"an empty group", "EventGroup", {events({})}, false},
      {"a group and more", "EventGroup", {events({{7, "clicked", {}, 0}}), 0}, true},
      {"a layout of the wrong types", "GetLayout", {0u, -1, QStringList()}, true},
      {"a layout of an unknown id", "GetLayout", {99, -1, QStringList()}, true},
      {"the properties of ids as text", "GetGroupProperties", {QStringList{"7"}, QStringList()}, true},
      {"a property of an unknown id", "GetProperty", {99, "label"}, true},
      {"about to show an unknown id", "AboutToShow", {99}, true},
      {"a method that is none", "Click", {7}, true},
  };
  for (const auto& c : ignored) {
    SCOPED_TRACE(c.what);
    const QDBusMessage reply = run.item->callMenu(QString::fromLatin1(c.method), c.arguments);
    EXPECT_EQ(!answered(reply), c.error) << describeReply(reply);
    if (!answered(reply)) {
      EXPECT_NE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.NoReply"));
    }
  }
  // The menu still answers, and nothing ran: no launcher call, no signal, no alert.
  expectSevenEntries(run.item->menu(), QStringLiteral("bundled runtime 1.2"));
  EXPECT_EQ(run.vostrel.launcherCalls().size(), 1u);
  EXPECT_EQ(run.parent.received(), std::vector<std::string>{});
  EXPECT_FALSE(run.vostrel.showsWindows());

  // A click by Event, then one in a group beside an unknown id, each runs the check once.
  QDBusMessage reply = run.item->callMenu(QStringLiteral("Event"), {4, "clicked", kNoData, 0u});
  EXPECT_TRUE(answered(reply)) << describeReply(reply);
  answer(run.vostrel, "Return");
  EXPECT_EQ(run.vostrel.launcherCalls().size(), 2u);
  menuWhen(*run.item, [](const auto& m) { return enabledIn(m, kCheck); }, "show the check done");
  reply = run.item->callMenu(QStringLiteral("EventGroup"),
                             {events({{4, "clicked", {}, 0}, {99, "clicked", {}, 0}})});
  ASSERT_TRUE(answered(reply)) << describeReply(reply);
  EXPECT_EQ(qdbus_cast<QList<int>>(reply.arguments().value(0)), QList<int>{99});
  answer(run.vostrel, "Return");
  EXPECT_EQ(run.vostrel.launcherCalls().size(), 3u);

  // And Quit, by the same way, ends the parent and then vostrel.
  reply = run.item->callMenu(QStringLiteral("Event"), {7, "clicked", kNoData, 0u});
  EXPECT_TRUE(answered(reply)) << describeReply(reply);
  EXPECT_EQ(run.parent.logOnce(2), (std::vector<std::string>{"ready", "TERM"}));
  ASSERT_TRUE(run.parent.process().waitExit());
  const auto status = run.vostrel.process().waitExit();
  ASSERT_TRUE(status) << "vostrel outlived its parent";
  EXPECT_EQ(describeStatus(*status), "exit 0");
  EXPECT_SILENT(run.vostrel);
}

// What each kind of click on the item answers, on X11: Vostrel's own menu where a host
// shows none, beside the place it gives, never over a panel; Plasma's tray, which opens
// its own menu when Activate fails, gets that failure and no menu of Vostrel's.
TEST_F(PanelView, ClicksOnTheItemOpenVostrelsMenuBesideThePlaceOnlyWhereTheHostShowsNone) {
  if (!XEmbedTray::available()) GTEST_SKIP() << "trayer is not installed (the panel here)";
  // A panel along the top that keeps its 24 rows from windows, as panels do; vostrel's
  // item is in the test's watcher, not in this tray.
  XEmbedTray panel(session(), /*reservesRows=*/true);
  ASSERT_NE(panel.panel(), "");
  QDBusConnection host = session().bus();
  const struct {
    const char* what;
    const char* method;
    QVariantList arguments;
    bool asPlasma;
    bool answered;
    std::optional<QPoint> menuAt;  // nullopt: no menu
  } cases[] = {
      {"a left click in the free area", "Activate", {300, 200}, false, true, QPoint(300, 201)},
      {"a left click on the panel", "Activate", {500, 10}, false, true, QPoint(500, 24)},
      {"a host's request for the menu", "ContextMenu", {400, 300}, false, true, QPoint(400, 301)},
      {"a left click from Plasma's tray", "Activate", {500, 10}, true, false, std::nullopt},
      {"a middle click", "SecondaryActivate", {500, 10}, false, true, std::nullopt},
      {"a scroll", "Scroll", {1, "vertical"}, false, true, std::nullopt},
      {"a left click of the wrong types", "Activate", {"500", "10"}, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.asPlasma) {
      ASSERT_TRUE(host.registerService(QStringLiteral("org.kde.plasmashell")));
    }
    Running run(session());
    ASSERT_EQ(run.failure(), "");
    menuWhen(*run.item, [](const auto& m) { return enabledIn(m, kCheck); }, "show the check done");
    const QDBusMessage reply = run.item->callItem(QString::fromLatin1(c.method), c.arguments);
    EXPECT_EQ(answered(reply), c.answered) << describeReply(reply);
    if (c.menuAt) {
      const auto menu = onlyWindow(session(), run.vostrel.pid());
      ASSERT_TRUE(menu) << "no menu opened";
      EXPECT_LE((menu->topLeft() - *c.menuAt).manhattanLength(), 2)
          << "the menu opened at " << menu->x() << "," << menu->y();
    } else {
      // A choice from the panel's menu shows its alert, and with it any window the click
      // might have opened.
      ASSERT_TRUE(run.item->click(kCheck));
      const auto alert = run.vostrel.alert();
      ASSERT_TRUE(alert) << "no alert came";
      EXPECT_EQ(session().windowsOfProcess(run.vostrel.pid()), std::vector<Window>{*alert});
    }
    if (c.asPlasma) host.unregisterService(QStringLiteral("org.kde.plasmashell"));
    EXPECT_SILENT(run.vostrel);
  }
}

// Vostrel in an XEmbed tray while no StatusNotifier watcher is there, and its own item
// while one is, never both: moving over as the watcher comes and goes, in either order.
class TrayAndWatcher : public DesktopTest {
 protected:
  SessionOptions sessionOptions() const override { return {.windowManager = true, .panel = false}; }

  enum class Shows { tray, item };
  // Waits until exactly the one shows; says what showed instead.
  std::string showsOnly(XEmbedTray& tray, Vostrel& vostrel, Shows expected) {
    bool docked = false, registered = false;
    const bool held = eventually([&] {
      docked = tray.dockedOf(vostrel.pid()) != 0;
      registered = session().panel() && session().watcher().itemOfProcess(uint(vostrel.pid()));
      return docked == (expected == Shows::tray) && registered == (expected == Shows::item);
    });
    if (held) return {};
    return std::string(docked ? "docked in the tray" : "not docked") + ", " +
           (registered ? "registered with the watcher" : "not registered");
  }
};

TEST_F(TrayAndWatcher, OneOfTheTwoShowsAndItMovesAsTheWatcherComesAndGoes) {
  if (!XEmbedTray::available()) GTEST_SKIP() << "trayer is not installed";
  enum class Step { none, watcherComes, watcherGoes };
  const struct {
    const char* what;
    bool watcherFirst;
    std::vector<std::pair<Step, Shows>> steps;
  } orders[] = {
      {"the tray there first", false,
       {{Step::none, Shows::tray},
        {Step::watcherComes, Shows::item},
        {Step::watcherGoes, Shows::tray},
        {Step::watcherComes, Shows::item},
        {Step::watcherGoes, Shows::tray}}},
      // Vostrel's first tray icon made only once the watcher has gone.
      {"the watcher there first", true,
       {{Step::none, Shows::item},
        {Step::watcherGoes, Shows::tray},
        {Step::watcherComes, Shows::item},
        {Step::watcherGoes, Shows::tray}}},
  };
  for (const auto& order : orders) {
    SCOPED_TRACE(order.what);
    if (order.watcherFirst) {
      ASSERT_TRUE(session().startPanel());
    }
    XEmbedTray tray(session());
    ASSERT_NE(tray.panel(), "");
    StandIn parent(baseEnvironment());
    ASSERT_TRUE(parent.ready());
    Vostrel vostrel(session(), parent.pid());
    for (std::size_t i = 0; i < order.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      const auto [step, shows] = order.steps[i];
      if (step == Step::watcherComes) {
        ASSERT_TRUE(session().startPanel());
      }
      if (step == Step::watcherGoes) session().stopPanel();
      EXPECT_EQ(showsOnly(tray, vostrel, shows), "");
    }
    // Docked, both clicks open the menu under the tray, beside the icon.
    const unsigned long icon = tray.dockedOf(vostrel.pid());
    ASSERT_NE(icon, 0u);
    const auto at = geometryOf(session(), icon);
    ASSERT_TRUE(at);
    for (const char* button : {"1", "3"}) {
      SCOPED_TRACE(std::string("button ") + button);
      ASSERT_TRUE(session().x({"xdotool", "mousemove", std::to_string(at->center().x()),
                               std::to_string(at->center().y()), "click", button}));
      std::vector<unsigned long> menus;
      ASSERT_TRUE(eventually([&] {
        menus.clear();
        for (unsigned long window : session().windowsOf(vostrel.pid()))
          if (window != icon) menus.push_back(window);
        return menus.size() == 1;
      })) << "no menu opened";
      const auto menu = geometryOf(session(), menus.front());
      ASSERT_TRUE(menu);
      EXPECT_GE(menu->top(), at->bottom()) << "the menu covers the tray";
      ASSERT_TRUE(session().pressKeys({"Escape"}));
      ASSERT_TRUE(eventually([&] { return session().windowsOf(vostrel.pid()).size() <= 1; }));
    }
    EXPECT_SILENT(vostrel);
  }
}

}  // namespace
}  // namespace desktop
