// Waiting for a panel: a StatusNotifier watcher without a host, as while a panel is still
// starting, gets the item and is asked once whether it has a host, never again; an XEmbed
// tray that comes later is heard of from the X server, without a new X connection; once
// the watcher says a host has come, the item shows there alone.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>
#include <atomic>
#include <sstream>

#include "tests/session/desktop_test.h"
#include "tests/session/tray_names.h"

namespace desktop {
namespace {

// A StatusNotifier watcher with no host behind it until told one came: it counts how often
// it is asked whether a host is there, and the items registered with it.
class WatcherWithoutHost : public QDBusVirtualObject {
 public:
  explicit WatcherWithoutHost(const std::string& busAddress)
      : bus_(QDBusConnection::connectToBus(QString::fromStdString(busAddress),
                                           QStringLiteral("watcher-without-host"))) {
    // Registered first, then moved: Qt delivers calls to the thread it lives in then.
    ok_ = bus_.isConnected() && bus_.registerVirtualObject(tray::kWatcherPath, this) &&
          bus_.registerService(tray::kWatcherService);
    moveToThread(&thread_);
    thread_.start();
  }
  ~WatcherWithoutHost() override {
    bus_.unregisterService(tray::kWatcherService);
    bus_.unregisterObject(tray::kWatcherPath);
    thread_.quit();
    thread_.wait();
    QDBusConnection::disconnectFromBus(QStringLiteral("watcher-without-host"));
  }

  bool ok() const { return ok_; }
  int asked() const { return asked_; }
  int registered() const { return registered_; }
  // A host registers, and the watcher says so.
  void hostComes() {
    host_ = true;
    bus_.send(QDBusMessage::createSignal(tray::kWatcherPath, tray::kWatcherService,
                                         QStringLiteral("StatusNotifierHostRegistered")));
  }

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() == QLatin1String("Get") &&
        message.arguments().value(1).toString() ==
            QLatin1String("IsStatusNotifierHostRegistered")) {
      ++asked_;
      connection.send(message.createReply(QVariant::fromValue(QDBusVariant(bool(host_)))));
      return true;
    }
    if (message.member() == QLatin1String("RegisterStatusNotifierItem")) {
      ++registered_;
      connection.send(message.createReply());
      return true;
    }
    return false;
  }

 private:
  QDBusConnection bus_;
  QThread thread_;
  bool ok_ = false;
  std::atomic<int> asked_{0};
  std::atomic<int> registered_{0};
  std::atomic<bool> host_{false};
};

class PanelWait : public DesktopTest {
 protected:
  SessionOptions sessionOptions() const override { return {.panel = false}; }

  // The X server's record (it runs with -audit 2) of the connections process pid made.
  int xConnectionsOf(pid_t pid) {
    const std::string log = readFile(session().dir() / "xvfb.log");
    const std::string mark = " pid=" + std::to_string(pid) + " )";
    int count = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
      if (line.find("connected from local host (") != std::string::npos &&
          line.find(mark) != std::string::npos)
        ++count;
    return count;
  }
};

TEST_F(PanelWait, AsksTheWatcherOnceDocksInATrayThatComesLaterAndLeavesItForAHost) {
  if (access("/usr/bin/trayer", X_OK) != 0) GTEST_SKIP() << "trayer is not installed";
  WatcherWithoutHost watcher(session().busAddress());
  ASSERT_TRUE(watcher.ok());
  StandIn parent(baseEnvironment());
  ASSERT_TRUE(parent.ready());
  Vostrel vostrel(session(), parent.pid());

  // The item is the watcher's at once; whether a host is there is asked once.
  ASSERT_TRUE(eventually([&] { return watcher.registered() >= 1 && watcher.asked() >= 1; }));
  ASSERT_GE(xConnectionsOf(vostrel.pid()), 1) << "the X server records no connections";
  const int before = xConnectionsOf(vostrel.pid());
  // At start: a trial connection before Qt's own, which stays.
  EXPECT_LE(before, 2);

  // A tray that comes only now: vostrel hears of it and docks.
  XEmbedTray tray(session());
  auto docked = [&] { return tray.dockedOf(vostrel.pid()) != 0; };
  EXPECT_TRUE(eventually(docked)) << "vostrel's icon never docked in the tray that came later";
  EXPECT_EQ(xConnectionsOf(vostrel.pid()), before);
  EXPECT_EQ(watcher.asked(), 1) << "vostrel asked the watcher again and again";
  EXPECT_EQ(watcher.registered(), 1);

  // A host comes: the item shows there, and the tray's icon goes.
  watcher.hostComes();
  EXPECT_TRUE(eventually([&] { return !docked(); })) << "the icon stayed in the tray";
  EXPECT_EQ(watcher.asked(), 1);
  EXPECT_EQ(watcher.registered(), 1);
  EXPECT_FALSE(vostrel.process().poll()) << "vostrel ended";
  EXPECT_SILENT(vostrel);
}

}  // namespace
}  // namespace desktop
