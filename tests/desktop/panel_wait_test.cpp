// Waiting for a panel: while none is there to show the item, vostrel looks again every
// second for a StatusNotifier host, and learns of an XEmbed tray from the X server,
// without a new X connection for each look.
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

// A StatusNotifier watcher with no host behind it, as while a panel is still starting:
// it counts how often it is asked whether a host is there, which vostrel does once
// each time it looks for a panel.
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

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() == QLatin1String("Get") &&
        message.arguments().value(1).toString() ==
            QLatin1String("IsStatusNotifierHostRegistered")) {
      ++asked_;
      connection.send(message.createReply(QVariant::fromValue(QDBusVariant(false))));
      return true;
    }
    return false;
  }

 private:
  QDBusConnection bus_;
  QThread thread_;
  bool ok_ = false;
  std::atomic<int> asked_{0};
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

TEST_F(PanelWait, LooksForAPanelWithoutNewXConnectionsAndDocksInATrayThatComesLater) {
  if (access("/usr/bin/trayer", X_OK) != 0) GTEST_SKIP() << "trayer is not installed";
  WatcherWithoutHost watcher(session().busAddress());
  ASSERT_TRUE(watcher.ok());
  StandIn parent(baseEnvironment());
  ASSERT_TRUE(parent.ready());
  Vostrel vostrel(session(), parent.pid());

  // Each look asks the watcher once; the first ones may come before Qt connects.
  ASSERT_TRUE(eventually([&] { return watcher.asked() >= 2; }));
  ASSERT_GE(xConnectionsOf(vostrel.pid()), 1) << "the X server records no connections";
  const int before = xConnectionsOf(vostrel.pid());
  const int askedBefore = watcher.asked();
  ASSERT_TRUE(eventually([&] { return watcher.asked() >= askedBefore + 3; }));
  EXPECT_EQ(xConnectionsOf(vostrel.pid()), before)
      << "looking for a panel " << watcher.asked() - askedBefore
      << " times opened new X connections";
  // At start: a trial connection before Qt's own, which stays.
  EXPECT_LE(before, 2);

  // A tray that comes only now: vostrel hears of it and docks.
  XEmbedTray tray(session());
  auto docked = [&] { return tray.dockedOf(vostrel.pid()) != 0; };
  EXPECT_TRUE(eventually(docked)) << "vostrel's icon never docked in the tray that came later";
  EXPECT_EQ(xConnectionsOf(vostrel.pid()), before);
  EXPECT_FALSE(vostrel.process().poll()) << "vostrel ended";
  EXPECT_SILENT(vostrel);
}

}  // namespace
}  // namespace desktop
