#pragma once

// What the tests of the registry's mechanisms share: their answers, which come as events
// of the main loop, waited for there; and a witness that the main loop went on serving
// while a peer held a request.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/running_apps_p.h"
#include "platform/windows/window_backend_p.h"
#include "platform/running_apps.h"
#include "platform/testing.h"

namespace peertest {

using vostrel::platform::RunningApplication;
using vostrel::platform::qt::WindowBackend;

constexpr std::chrono::seconds kAnswerWait{30};

// The registry's answer, waited for on the event loop; nullopt if none came.
inline std::optional<std::vector<RunningApplication>> ask(const std::string& bundleId, pid_t near) {
  std::optional<std::vector<RunningApplication>> answer;
  vostrel::platform::runningApplicationsWithBundleIdentifier(
      bundleId, near,
      [&answer](std::vector<RunningApplication> apps) { answer = std::move(apps); });
  vostrel::platform::testing::runUntil([&] { return answer.has_value(); }, kAnswerWait);
  return answer;
}

// Whether the activation was done, as its answer says; nullopt if none came.
inline std::optional<bool> activate(const RunningApplication& app, bool allWindows) {
  std::optional<bool> done;
  app.activate(allWindows, [&done](bool focused) { done = focused; });
  vostrel::platform::testing::runUntil([&] { return done.has_value(); }, kAnswerWait);
  return done;
}

// A backend's answers, waited for the same way; the outer nullopt if none came.
inline std::optional<WindowBackend::Windows> windows(WindowBackend& backend) {
  std::optional<WindowBackend::Windows> answer;
  backend.windows([&answer](WindowBackend::Windows seen) { answer = std::move(seen); });
  vostrel::platform::testing::runUntil([&] { return answer.has_value(); }, kAnswerWait);
  return answer;
}

inline std::optional<bool> focus(WindowBackend& backend, pid_t pid,
                                 const std::vector<std::uint64_t>& handles, bool allWindows) {
  std::optional<bool> done;
  backend.focus(pid, handles, allWindows, [&done](bool focused) { done = focused; });
  vostrel::platform::testing::runUntil([&] { return done.has_value(); }, kAnswerWait);
  return done;
}

// The process whose windows an entry raises, as the registry chose it.
inline pid_t pidOf(const RunningApplication& app) {
  return RunningApplication::Impl::of(app).choice.pid;
}

inline std::vector<pid_t> pids(const std::vector<RunningApplication>& apps) {
  std::vector<pid_t> out;
  for (const auto& app : apps) out.push_back(pidOf(app));
  return out;
}

inline const std::vector<std::uint64_t>& windowsOf(const RunningApplication& app) {
  return RunningApplication::Impl::of(app).choice.windows;
}

// Sees the main loop serve while a request waits for a peer: a call posted before the
// request was made, the ticks of a short timer, and a D-Bus call that another thread
// makes on a connection of its own to an object this (the main) thread serves, as a panel
// calls the menu. Made before the request; served() says whether all three happened, and
// answered() whether the D-Bus call has come back.
class LoopWitness {
 public:
  explicit LoopWitness(const QString& busAddress) : busAddress_(busAddress) {
    vostrel::platform::postToMain([this] { posted_ = true; });
    QObject::connect(&timer_, &QTimer::timeout, [this] { ++ticks_; });
    timer_.start(std::chrono::milliseconds(5));
    if (busAddress_.isEmpty()) return;
    server_ = QDBusConnection::connectToBus(busAddress_, QStringLiteral("witness-server"));
    served_ =
        server_.isConnected() && server_.registerVirtualObject(QStringLiteral("/Ping"), &ping_);
    caller_ = QThread::create([this] {
      QDBusConnection caller =
          QDBusConnection::connectToBus(busAddress_, QStringLiteral("witness-caller"));
      QDBusMessage call =
          QDBusMessage::createMethodCall(server_.baseService(), QStringLiteral("/Ping"),
                                         QStringLiteral("local.Witness"), QStringLiteral("Ping"));
      const QDBusMessage reply = caller.call(call, QDBus::Block, 60000);
      answered_ = reply.type() == QDBusMessage::ReplyMessage;
      QDBusConnection::disconnectFromBus(QStringLiteral("witness-caller"));
    });
    caller_->start();
  }
  ~LoopWitness() {
    if (caller_) {
      // The call must come back before the object that answers it goes.
      vostrel::platform::testing::runUntil([this] { return caller_->isFinished(); },
                                           std::chrono::seconds(60));
      caller_->wait();
      delete caller_;
    }
    if (served_) server_.unregisterObject(QStringLiteral("/Ping"));
    QDBusConnection::disconnectFromBus(QStringLiteral("witness-server"));
  }
  LoopWitness(const LoopWitness&) = delete;
  LoopWitness& operator=(const LoopWitness&) = delete;

  // Waits until all three were served; false at the deadline.
  bool served() {
    return vostrel::platform::testing::runUntil(
        [this] { return posted_ && ticks_ >= 3 && (!served_ || answered_); }, kAnswerWait);
  }
  bool postedCallRan() const { return posted_; }
  bool dbusAnswered() const { return answered_; }

 private:
  class Ping : public QDBusVirtualObject {
   public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
      connection.send(message.createReply());
      return true;
    }
  };

  QString busAddress_;
  bool posted_ = false;
  int ticks_ = 0;
  QTimer timer_;
  QDBusConnection server_{QString()};
  bool served_ = false;
  Ping ping_;
  QThread* caller_ = nullptr;
  std::atomic<bool> answered_{false};
};

}  // namespace peertest
