#pragma once

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <string>
#include <vector>

#include "tests/session/session.h"
#include "tests/support/programs.h"

namespace desktop {

// The desktop's settings portal, played on the session's bus by desktop-portal-stub.
class Portal {
 public:
  Portal(Session& session, unsigned scheme, const std::string& mode = {})
      : session_(session), log_(dir_ / "calls") {
    SpawnOptions options;
    options.argv = {support::program("desktop-portal-stub"), std::to_string(scheme)};
    if (!mode.empty()) options.argv.push_back(mode);
    options.env = session.environment();
    options.stdoutPath = log_;
    child_ = Child(options);
  }
  bool ready() const {
    return eventually([&] {
      auto* bus = session_.bus().interface();
      return bus && bus->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop"));
    });
  }
  // The desktop changes its choice.
  bool choose(unsigned scheme) const { return control("SetColorScheme", {uint(scheme)}); }
  // The portal says count times that the choice changed, dark and light in turn.
  bool flood(unsigned count) const { return control("Flood", {uint(count)}); }
  // Another program on the bus says count times, as the portal would, that the choice
  // is scheme. Once this returns the bus has passed all of it on.
  bool forge(unsigned scheme, unsigned count) const {
    return control("Forge", {uint(scheme), uint(count)});
  }
  std::vector<std::string> calls() const { return lines(readFile(log_)); }
  Child& process() { return child_; }

 private:
  bool control(const char* method, const QVariantList& arguments) const {
    auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                               QStringLiteral("/org/freedesktop/portal/desktop"),
                                               QStringLiteral("org.vostrel.test.PortalStub"),
                                               QString::fromLatin1(method));
    call.setArguments(arguments);
    const QDBusMessage reply = session_.bus().call(call, QDBus::Block, 60000);
    if (reply.type() != QDBusMessage::ReplyMessage) return false;
    return reply.arguments().isEmpty() || reply.arguments().front().toBool();
  }

  Session& session_;
  TempDir dir_{"portal"};
  std::filesystem::path log_;
  Child child_;
};

}  // namespace desktop
