// KWin's scripting as one of the registry's mechanisms (KDE, on Wayland and on X11):
// KWin runs a small script that reports its windows with their processes, or activates
// the windows of one process. The script reaches KWin as a sealed memfd that KWin
// opens through /proc/PID/fd/N, so nothing is ever written to a file; it answers with
// a D-Bus call back to this process. The script holds nothing from outside but
// numbers and this connection's own bus name. Every call to KWin goes out without
// waiting, and every answer, the script's too, comes back as an event of the main loop.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVirtualObject>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <utility>

#include "platform/qt/dbus_names_p.h"
#include "platform/windows/window_backend_p.h"

namespace vostrel::platform::qt {

namespace {

using dbus::kKWinReportInterface;
using dbus::kKWinReportPath;
using dbus::kKWinService;
using dbus::kScriptingInterface;
using dbus::kScriptingPath;
using dbus::kScriptInterface;
// The script's answer comes back to kKWinReportPath, on this process's own connection.
const QString kReportMethod = QStringLiteral("report");

// KWin answers in milliseconds; one that answers later counts as absent.
constexpr std::chrono::milliseconds kCallTimeout{2000};
// A script that has not reported this long after KWin ran it is lost (KWin 5.27 loses
// one now and then) and is tried again, as a script of its own.
constexpr std::chrono::milliseconds kReportTimeout{2000};
constexpr int kAttempts = 3;
// How long a script waits for KWin to add Vostrel's own window.
constexpr std::chrono::milliseconds kWindowWait{10000};
// A report of every window takes about a hundred characters each; a longer one is
// refused unread.
constexpr qsizetype kMaxReport = 1 << 20;
// What a waiting script reports first, to say that it runs.
const QString kWaiting = QStringLiteral("waiting");

// KWin 6 names the list windowList() and the focus activeWindow; KWin 5 clientList()
// and activeClient. KWin 5.27 gives resourceClass as bytes (an ArrayBuffer).
constexpr char kPrelude[] = R"JS(
var vostrelWindows = function () {
  return workspace.windowList ? workspace.windowList() : workspace.clientList();
};
var vostrelText = function (value) {
  if (value === undefined || value === null) return "";
  if (typeof value === "object" && typeof value.byteLength === "number") {
    var bytes = new Uint8Array(value), text = "";
    for (var i = 0; i < bytes.length; ++i) text += String.fromCharCode(bytes[i]);
    return text;
  }
  return String(value);
};
var vostrelOrdinary = function (window) {
  return window && (window.normalWindow || window.dialog);
};
)JS";

constexpr char kListBody[] = R"JS(
(function () {
  var found = [], all = vostrelWindows();
  for (var i = 0; i < all.length; ++i) {
    var window = all[i];
    if (!vostrelOrdinary(window)) continue;
    found.push({pid: window.pid, instance: vostrelText(window.resourceName),
                klass: vostrelText(window.resourceClass)});
  }
  vostrelReport(JSON.stringify(found));
})();
)JS";

// Bottom to top where KWin tells its stacking order, so the frontmost ends in front. Where
// the process has no window yet and the script is to wait, it says so and reports again
// once KWin adds one (windowAdded in KWin 6, clientAdded in KWin 5).
constexpr char kFocusBody[] = R"JS(
(function () {
  var mine = function (window) {
    return vostrelOrdinary(window) && window.pid === vostrelPid;
  };
  var raise = function (windows) {
    for (var j = 0; j < windows.length; ++j) {
      if (windows[j].minimized) windows[j].minimized = false;
      if (vostrelKeepAbove) windows[j].keepAbove = true;
      if (workspace.windowList) workspace.activeWindow = windows[j];
      else workspace.activeClient = windows[j];
    }
    return windows.length;
  };
  var list = workspace.stackingOrder;
  if (!list || !list.length) list = vostrelWindows();
  var found = [];
  for (var i = 0; i < list.length; ++i)
    if (mine(list[i])) found.push(list[i]);
  if (!vostrelAllWindows && found.length) found = [found[found.length - 1]];
  var added = workspace.windowAdded || workspace.clientAdded;
  if (found.length || !vostrelWaitForWindow || !added) {
    vostrelReport(String(raise(found)));
    return;
  }
  var done = false;
  added.connect(function (window) {
    if (done || !mine(window)) return;
    done = true;
    vostrelReport(String(raise([window])));
  });
  vostrelReport("waiting");
})();
)JS";

// A sealed, anonymous file holding text, and the path another process opens it by.
class MemoryFile {
 public:
  explicit MemoryFile(const QByteArray& text) {
    fd_ = memfd_create("vostrel-kwin-script", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd_ < 0) return;
    qsizetype written = 0;
    while (written < text.size()) {
      const ssize_t n = write(fd_, text.constData() + written, std::size_t(text.size() - written));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(fd_);
        fd_ = -1;
        return;
      }
      written += n;
    }
    fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  }
  ~MemoryFile() {
    if (fd_ >= 0) close(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  bool valid() const { return fd_ >= 0; }
  QString path() const {
    return QStringLiteral("/proc/%1/fd/%2").arg(QCoreApplication::applicationPid()).arg(fd_);
  }

 private:
  int fd_ = -1;
};

class Script;

// Takes the scripts' answers on one connection: one object at kKWinReportPath, there
// while a script waits, which hands each answer to the script whose token it carries.
class ReportDesk : public QDBusVirtualObject {
 public:
  // One per connection, never destroyed: the bus may still name it as the process ends.
  static ReportDesk& on(const QString& connectionName) {
    static auto& desks = *new std::map<QString, ReportDesk*>;
    ReportDesk*& desk = desks[connectionName];
    if (!desk) desk = new ReportDesk(connectionName);
    return *desk;
  }

  bool add(const QString& token, Script* script);
  void remove(const QString& token);

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

 private:
  explicit ReportDesk(QString connectionName) : connectionName_(std::move(connectionName)) {}
  QDBusConnection bus() const {
    return connectionName_.isEmpty() ? QDBusConnection::sessionBus()
                                     : QDBusConnection(connectionName_);
  }

  QString connectionName_;
  std::map<QString, QPointer<QObject>> waiting_;
  bool registered_ = false;
};

// One script in KWin, from loading it to its answer, tried again while KWin loses it.
// done gets the answer (nullopt where KWin gave none) once, from the event loop; never
// after the script is dropped, which unloads it.
class Script : public QObject {
 public:
  struct Outcome {
    bool kwinThere = false;
    std::optional<QString> answer;
  };

  Script(QString connectionName, QByteArray body, QByteArray parameters, bool waitsForWindow,
         std::function<void(Outcome)> done)
      : connectionName_(std::move(connectionName)),
        bus_(connectionName_.isEmpty() ? QDBusConnection::sessionBus()
                                       : QDBusConnection(connectionName_)),
        body_(std::move(body)),
        parameters_(std::move(parameters)),
        waitsForWindow_(waitsForWindow),
        done_(std::move(done)) {
    lost_.setSingleShot(true);
    connect(&lost_, &QTimer::timeout, this, [this] { noReport(); });
    QTimer::singleShot(0, this, [this] { attempt(); });
  }
  ~Script() override { endAttempt(); }

  // A call to the report object with this script's token.
  void reported(const QDBusMessage& message, const QString& text) {
    if (message.service() != kwin_) return;
    if (text.size() > kMaxReport) {
      finish(std::nullopt);
      return;
    }
    if (!ran_) {
      // KWin 5.27 runs the script before it answers "run".
      early_ = text;
      return;
    }
    take(text);
  }

 private:
  void attempt() {
    if (!bus_.isConnected()) {
      finish(std::nullopt);
      return;
    }
    QDBusMessage owner = QDBusMessage::createMethodCall(
        dbus::kBusService, dbus::kBusPath, dbus::kBusInterface, QStringLiteral("GetNameOwner"));
    owner << kKWinService;
    send(owner, [this](const QDBusMessage& reply) {
      if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        finish(std::nullopt);
        return;
      }
      kwinThere_ = true;
      kwin_ = reply.arguments().front().toString();
      load();
    });
  }

  void load() {
    // The one text the script gets that is not a number: checked to be a unique name.
    const QString self = bus_.baseService();
    static const QRegularExpression uniqueName(QStringLiteral("^:[0-9]+\\.[0-9]+$"));
    if (!uniqueName.match(self).hasMatch()) {
      finish(std::nullopt);
      return;
    }
    static quint32 counter = 0;
    token_ = QString::number(QRandomGenerator::system()->generate64() >> 12) +
             QString::number(++counter);
    plugin_ = QStringLiteral("vostrel-%1-%2").arg(QCoreApplication::applicationPid()).arg(token_);

    QByteArray script = kPrelude;
    script += parameters_;
    script += "var vostrelReport = function (text) {\n  callDBus(\"" + self.toLatin1() + "\", \"" +
              kKWinReportPath.toLatin1() + "\", \"" + kKWinReportInterface.toLatin1() + "\", \"" +
              kReportMethod.toLatin1() + "\", \"" + token_.toLatin1() + "\", text);\n};\n";
    script += body_;
    file_ = std::make_unique<MemoryFile>(script);
    if (!file_->valid() || !ReportDesk::on(connectionName_).add(token_, this)) {
      finish(std::nullopt);
      return;
    }
    loaded_ = true;
    send(scripting(QStringLiteral("loadScript"), {file_->path(), plugin_}),
         [this](const QDBusMessage& reply) {
           const int id = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                              ? reply.arguments().front().toInt()
                              : -1;
           if (id < 0) {
             finish(std::nullopt);
             return;
           }
           // KWin 6 puts the script's object at /Scripting/ScriptN, KWin 5 at /N.
           run({QStringLiteral("/Scripting/Script%1").arg(id), QStringLiteral("/%1").arg(id)});
         });
  }

  void run(QStringList paths) {
    const QString path = paths.takeFirst();
    send(QDBusMessage::createMethodCall(kwin_, path, kScriptInterface, QStringLiteral("run")),
         [this, paths](const QDBusMessage& reply) {
           if (reply.type() == QDBusMessage::ReplyMessage) {
             ran();
             return;
           }
           // A KWin that answers nothing would not answer the other path either.
           const bool noAnswer =
               reply.errorName() == QDBusError::errorString(QDBusError::NoReply) ||
               reply.errorName() == QDBusError::errorString(QDBusError::Timeout);
           if (noAnswer) {
             finish(std::nullopt);
             return;
           }
           // KWin numbers its scripts by their place in its list, and the object of one
           // unloaded a moment before (by anyone) may still hold the path a new one is
           // given: then the new script has no object to run, and is loaded again.
           if (paths.isEmpty()) {
             tryAgain();
             return;
           }
           run(paths);
         });
  }

  // KWin answers "run" once the script has run (5.27), or before it reads the file (older
  // ones): the script's own call back says it runs either way.
  void ran() {
    ran_ = true;
    lost_.start(patience(kReportTimeout));
    if (early_) take(*std::exchange(early_, std::nullopt));
  }

  void take(const QString& text) {
    if (waitsForWindow_ && text == kWaiting && !waiting_) {
      waiting_ = true;
      lost_.start(patience(kWindowWait));
      return;
    }
    finish(text);
  }

  // Lost on the way (tried again), or waited for a window that never came.
  void noReport() {
    if (waiting_)
      finish(std::nullopt);
    else
      tryAgain();
  }

  // The script is gone from KWin without a word: as a script of its own, while attempts
  // are left.
  void tryAgain() {
    endAttempt();
    if (++attempts_ < kAttempts)
      attempt();
    else
      finish(std::nullopt);
  }

  void finish(std::optional<QString> answer) {
    endAttempt();
    if (!done_) return;
    auto done = std::move(done_);
    done_ = nullptr;
    // done may drop this script: nothing is touched after it.
    done(Outcome{kwinThere_, std::move(answer)});
  }

  // Unloads the script (KWin takes the calls in order, so after any load still on its way)
  // and forgets its answers.
  void endAttempt() {
    lost_.stop();
    for (QDBusPendingCallWatcher* call : calls_) delete call;
    calls_.clear();
    if (!token_.isEmpty()) ReportDesk::on(connectionName_).remove(std::exchange(token_, {}));
    if (loaded_ && bus_.isConnected())
      bus_.send(scripting(QStringLiteral("unloadScript"), {plugin_}));
    loaded_ = ran_ = waiting_ = false;
    early_.reset();
    file_.reset();
  }

  QDBusMessage scripting(const QString& method, const QVariantList& arguments) const {
    QDBusMessage message =
        QDBusMessage::createMethodCall(kwin_, kScriptingPath, kScriptingInterface, method);
    message.setArguments(arguments);
    return message;
  }

  void send(const QDBusMessage& message, std::function<void(const QDBusMessage&)> answered) {
    auto* call =
        new QDBusPendingCallWatcher(bus_.asyncCall(message, int(patience(kCallTimeout).count())));
    calls_.push_back(call);
    connect(call, &QDBusPendingCallWatcher::finished, this,
            [this, call, answered = std::move(answered)] {
              calls_.erase(std::remove(calls_.begin(), calls_.end(), call), calls_.end());
              const QDBusMessage reply = call->reply();
              call->deleteLater();
              answered(reply);
            });
  }

  QString connectionName_;
  QDBusConnection bus_;
  QByteArray body_;
  QByteArray parameters_;
  bool waitsForWindow_;
  std::function<void(Outcome)> done_;

  int attempts_ = 0;
  bool kwinThere_ = false;
  QString kwin_;
  QString token_;
  QString plugin_;
  std::unique_ptr<MemoryFile> file_;
  bool loaded_ = false;
  bool ran_ = false;
  bool waiting_ = false;
  std::optional<QString> early_;
  QTimer lost_;
  std::vector<QDBusPendingCallWatcher*> calls_;
};

bool ReportDesk::add(const QString& token, Script* script) {
  // Looked up, not remembered alone: the named connection may have been made anew.
  if (!registered_ || bus().objectRegisteredAt(kKWinReportPath) != this) {
    registered_ = bus().registerVirtualObject(kKWinReportPath, this);
    if (!registered_) return false;
  }
  waiting_[token] = script;
  return true;
}

void ReportDesk::remove(const QString& token) {
  waiting_.erase(token);
  // Unregistered while no script waits: nothing answers at the path then.
  if (waiting_.empty() && registered_) {
    bus().unregisterObject(kKWinReportPath);
    registered_ = false;
  }
}

bool ReportDesk::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  if (message.type() != QDBusMessage::MethodCallMessage ||
      message.interface() != kKWinReportInterface || message.member() != kReportMethod)
    return false;
  connection.send(message.createReply());
  const QVariantList arguments = message.arguments();
  if (arguments.size() != 2) return true;
  const auto found = waiting_.find(arguments[0].toString());
  if (found == waiting_.end() || !found->second) return true;
  // The script may be dropped in there; the message's text is released with it.
  static_cast<Script*>(found->second.data())->reported(message, arguments[1].toString());
  return true;
}

QByteArray focusParameters(pid_t pid, bool allWindows, bool keepAbove, bool waitForWindow) {
  auto flag = [](bool value) { return value ? QByteArray("true") : QByteArray("false"); };
  return "var vostrelPid = " + QByteArray::number(pid) +
         ";\nvar vostrelAllWindows = " + flag(allWindows) +
         ";\nvar vostrelKeepAbove = " + flag(keepAbove) +
         ";\nvar vostrelWaitForWindow = " + flag(waitForWindow) + ";\n";
}

std::optional<std::vector<TerminalWindow>> windowsOfReport(const QString& report) {
  const QJsonDocument list = QJsonDocument::fromJson(report.toUtf8());
  if (!list.isArray()) return std::nullopt;
  std::vector<TerminalWindow> found;
  for (const QJsonValue entry : list.array()) {
    const QJsonObject object = entry.toObject();
    TerminalWindow window;
    window.mechanism = Mechanism::kwinScripting;
    window.handle = found.size();
    const qint64 pid = object.value(QLatin1String("pid")).toInteger(0);
    window.pid = pid > 0 && pid <= INT32_MAX ? pid_t(pid) : 0;
    window.instance = object.value(QLatin1String("instance")).toString().toStdString();
    window.klass = object.value(QLatin1String("klass")).toString().toStdString();
    found.push_back(std::move(window));
  }
  return found;
}

class KWinBackend : public WindowBackend {
 public:
  explicit KWinBackend(QString connectionName) : connectionName_(std::move(connectionName)) {}

  void windows(std::function<void(Windows)> done) override {
    listing_.reset();
    listing_ = std::make_unique<Script>(
        connectionName_, kListBody, QByteArray(), /*waitsForWindow=*/false,
        [done = std::move(done)](Script::Outcome outcome) {
          done(outcome.answer ? windowsOfReport(*outcome.answer) : std::nullopt);
        });
  }

  // KWin names windows by nothing this process could pass on safely: the script picks
  // them again by their process, a number.
  void focus(pid_t pid, const std::vector<std::uint64_t>& windows, bool allWindows,
             std::function<void(bool)> done) override {
    focusing_.reset();
    if (windows.empty() || pid <= 0) {
      if (done) QTimer::singleShot(0, qApp, [done = std::move(done)] { done(false); });
      return;
    }
    focusing_ = std::make_unique<Script>(
        connectionName_, kFocusBody,
        focusParameters(pid, allWindows, /*keepAbove=*/false, /*waitForWindow=*/false),
        /*waitsForWindow=*/false, [done = std::move(done)](Script::Outcome outcome) {
          if (done) done(outcome.answer && outcome.answer->toInt() > 0);
        });
  }

 private:
  QString connectionName_;
  std::unique_ptr<Script> listing_;
  std::unique_ptr<Script> focusing_;
};

class ScriptCall : public PeerCall {
 public:
  explicit ScriptCall(std::unique_ptr<Script> script) : script_(std::move(script)) {}

 private:
  std::unique_ptr<Script> script_;
};

}  // namespace

std::unique_ptr<WindowBackend> makeKWinBackend(const QString& connectionName) {
  return std::make_unique<KWinBackend>(connectionName);
}

std::unique_ptr<PeerCall> focusOwnWindowThroughKWin(pid_t self,
                                                    std::function<void(OwnWindowFocus)> done,
                                                    const QString& connectionName) {
  return std::make_unique<ScriptCall>(std::make_unique<Script>(
      connectionName, kFocusBody,
      focusParameters(self, /*allWindows=*/false, /*keepAbove=*/true, /*waitForWindow=*/true),
      /*waitsForWindow=*/true, [done = std::move(done)](Script::Outcome outcome) {
        if (!outcome.kwinThere) return done(OwnWindowFocus::absent);
        done(outcome.answer && outcome.answer->toInt() > 0 ? OwnWindowFocus::focused
                                                           : OwnWindowFocus::notFocused);
      }));
}

}  // namespace vostrel::platform::qt
