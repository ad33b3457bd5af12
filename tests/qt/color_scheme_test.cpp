// Following the desktop's light or dark choice over a private session bus, against the
// portal stand-in: whose signal counts, a portal that restarts, a portal that floods.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/qt/color_scheme_p.h"
#include "tests/qt/support.h"
#include "tests/support/bus.h"
#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"

namespace {

using vostrel::platform::qt::ColorScheme;
using vostrel::platform::testing::runUntil;

constexpr ColorScheme kDark = ColorScheme::PreferDark;
constexpr ColorScheme kLight = ColorScheme::PreferLight;

// "3 taken: 2 1 2", the first few of many.
std::string describe(const std::vector<ColorScheme>& taken) {
  std::string text = std::to_string(taken.size()) + " taken:";
  for (std::size_t i = 0; i < taken.size() && i < 24; ++i)
    text += " " + std::to_string(int(taken[i]));
  return text + (taken.size() > 24 ? " …" : "");
}

// A bus of the test's own with the portal stand-in on it, and the follower under test on
// the same connection the test speaks to the stand-in over: a reply reaches the test
// only after every signal that the bus passed on before it, so once a call returns and
// what was posted has been delivered, the follower has seen all of that.
class Follower : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus_.address().empty()) << "no private bus";
    connection_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
        QString::fromStdString(bus_.address()), QStringLiteral("scheme-follower-test")));
    ASSERT_TRUE(connection_->isConnected());
  }
  void TearDown() override {
    delete follower_;
    connection_.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("scheme-follower-test"));
  }

  // The stand-in, telling the scheme it starts with.
  void startPortal(unsigned scheme) {
    support::SpawnOptions options;
    options.argv = {support::program("desktop-portal-stub"), std::to_string(scheme)};
    options.env = support::baseEnvironment();
    options.env["DBUS_SESSION_BUS_ADDRESS"] = bus_.address();
    options.stdoutPath = dir_.path() / ("calls-" + std::to_string(++portals_));
    portal_ = support::Child(options);
    ASSERT_TRUE(runUntil([&] {
      return connection_->interface()->isServiceRegistered(
          QStringLiteral("org.freedesktop.portal.Desktop"));
    })) << "the portal stand-in did not start";
  }
  std::vector<std::string> portalCalls() const {
    return support::lines(support::readFile(dir_.path() / ("calls-" + std::to_string(portals_))));
  }
  void stopPortal() {
    portal_.stop();
    ASSERT_TRUE(runUntil([&] {
      return !connection_->interface()->isServiceRegistered(
          QStringLiteral("org.freedesktop.portal.Desktop"));
    }));
  }

  void follow(int holdMs) {
    follower_ = vostrel::platform::qt::followColorScheme(
        *connection_,
        [this](ColorScheme scheme) {
          taken_.push_back(scheme);
          lastTake_ = std::chrono::steady_clock::now();
        },
        holdMs, nullptr);
  }

  // A call to the stand-in's control interface, and everything the bus passed on before
  // its reply delivered.
  bool control(const char* method, const QVariantList& arguments) {
    auto call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"),
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.vostrel.test.PortalStub"), QString::fromLatin1(method));
    call.setArguments(arguments);
    const QDBusMessage reply = connection_->call(call, QDBus::Block, 60000);
    if (!qttest::drainPosted()) return false;
    return reply.type() == QDBusMessage::ReplyMessage &&
           (reply.arguments().isEmpty() || reply.arguments().front().toBool());
  }
  bool choose(unsigned scheme) { return control("SetColorScheme", {uint(scheme)}); }

  bool takenOnce(const std::vector<ColorScheme>& expected) {
    return runUntil([&] { return taken_ == expected; });
  }

  support::TempDir dir_{"scheme"};
  support::SessionBus bus_{dir_.path()};
  std::unique_ptr<QDBusConnection> connection_;
  support::Child portal_;
  int portals_ = 0;
  QObject* follower_ = nullptr;
  std::vector<ColorScheme> taken_;
  std::chrono::steady_clock::time_point lastTake_;
};

// Any program on the bus could say that the choice changed, as often as it liked; only
// the portal's owner is heard, and a portal that restarts is read afresh and heard.
TEST_F(Follower, HearsThePortalsOwnerAloneAndEachNewOwnerAfresh) {
  startPortal(/*dark*/ 1);
  follow(/*holdMs=*/0);
  ASSERT_TRUE(takenOnce({kDark})) << describe(taken_);
  EXPECT_EQ(portalCalls(), std::vector<std::string>{"ReadOne"});

  ASSERT_TRUE(control("Forge", {uint(2), uint(100)}));
  EXPECT_EQ(taken_, std::vector<ColorScheme>{kDark}) << "a forged change was taken";
  ASSERT_TRUE(choose(/*light*/ 2));
  EXPECT_TRUE(takenOnce({kDark, kLight})) << describe(taken_);

  // The portal restarts: a new owner, with a choice of its own.
  stopPortal();
  startPortal(/*dark*/ 1);
  EXPECT_TRUE(takenOnce({kDark, kLight, kDark})) << "the new portal was not read";
  EXPECT_EQ(portalCalls(), std::vector<std::string>{"ReadOne"});
  ASSERT_TRUE(control("Forge", {uint(2), uint(100)}));
  EXPECT_EQ(taken_, (std::vector<ColorScheme>{kDark, kLight, kDark}));
  ASSERT_TRUE(choose(/*light*/ 2));
  EXPECT_TRUE(takenOnce({kDark, kLight, kDark, kLight})) << describe(taken_);
}

// A portal that says the choice changed thousands of times a second: the first change is
// taken at once, then at most one a hold, never the same value twice running, and the
// last one said is the one that stays.
TEST_F(Follower, AFloodOfChangesIsTakenAtMostOnceAHoldAndEndsOnTheLastValue) {
  startPortal(/*light*/ 2);
  follow(vostrel::platform::qt::kSchemeHoldMs);
  ASSERT_TRUE(takenOnce({kLight})) << describe(taken_);

  const auto start = std::chrono::steady_clock::now();
  // Dark and light in turn, ending on light; then dark.
  ASSERT_TRUE(control("Flood", {uint(10000)}));
  ASSERT_TRUE(choose(/*dark*/ 1));
  // Every change has reached the follower now: once dark is taken, nothing more is.
  ASSERT_TRUE(runUntil([&] { return taken_.back() == kDark; })) << describe(taken_);

  for (std::size_t i = 1; i < taken_.size(); ++i)
    EXPECT_NE(taken_[i], taken_[i - 1]) << "taken twice running: " << describe(taken_);
  // Slower machines take longer and so may take more: the bound grows with the time.
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(lastTake_ - start);
  const auto bound = 2 + took.count() / (vostrel::platform::qt::kSchemeHoldMs * 9 / 10);
  EXPECT_LE(long(taken_.size()), 1 + bound)
      << describe(taken_) << "in " << took.count() << " ms";
}

}  // namespace
