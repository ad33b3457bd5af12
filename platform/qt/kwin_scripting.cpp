// KWin's scripting as one of the registry's mechanisms (KDE, on Wayland and on X11):
// KWin runs a small script that reports its windows with their processes, or activates
// the windows of one process. The script reaches KWin as a sealed memfd that KWin
// opens through /proc/PID/fd/N, so nothing is ever written to a file; it answers with
// a D-Bus call back to this process. The script holds nothing from outside but
// numbers and this connection's own bus name.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <optional>

#include "platform/qt/dbus_names_p.h"
#include "platform/qt/terminal_windows_p.h"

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

// KWin answers in milliseconds; a stuck one must not hold the main thread for long.
constexpr int kCallTimeoutMs = 2000;
constexpr int kReportTimeoutMs = 2000;
constexpr int kAttempts = 3;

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

// Bottom to top where KWin tells its stacking order, so the frontmost ends in front.
constexpr char kFocusBody[] = R"JS(
(function () {
  var list = workspace.stackingOrder;
  if (!list || !list.length) list = vostrelWindows();
  var mine = [];
  for (var i = 0; i < list.length; ++i)
    if (vostrelOrdinary(list[i]) && list[i].pid === vostrelPid) mine.push(list[i]);
  if (!vostrelAllWindows && mine.length) mine = [mine[mine.length - 1]];
  for (var j = 0; j < mine.length; ++j) {
    if (mine[j].minimized) mine[j].minimized = false;
    if (vostrelKeepAbove) mine[j].keepAbove = true;
    if (workspace.windowList) workspace.activeWindow = mine[j];
    else workspace.activeClient = mine[j];
  }
  vostrelReport(String(mine.length));
})();
)JS";

// Takes the script's one answer, from KWin only.
class ReportReceiver : public QDBusVirtualObject {
 public:
  ReportReceiver(QString kwin, QString token) : kwin_(std::move(kwin)), token_(std::move(token)) {}

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.type() != QDBusMessage::MethodCallMessage ||
        message.interface() != kKWinReportInterface || message.member() != kReportMethod)
      return false;
    const QVariantList arguments = message.arguments();
    if (message.service() == kwin_ && arguments.size() == 2 && arguments[0].toString() == token_ &&
        !answer)
      answer = arguments[1].toString();
    connection.send(message.createReply());
    return true;
  }

  std::optional<QString> answer;

 private:
  QString kwin_;
  QString token_;
};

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

std::optional<QDBusMessage> call(QDBusConnection& bus, const QString& destination,
                                 const QString& path, const QString& interface,
                                 const QString& method, const QVariantList& arguments = {}) {
  QDBusMessage message = QDBusMessage::createMethodCall(destination, path, interface, method);
  message.setArguments(arguments);
  QDBusMessage reply = bus.call(message, QDBus::Block, kCallTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage) return std::nullopt;
  return reply;
}

class KWinBackend : public WindowBackend {
 public:
  explicit KWinBackend(const QString& connectionName)
      : bus_(connectionName.isEmpty() ? QDBusConnection::sessionBus()
                                      : QDBusConnection(connectionName)) {}

  std::optional<std::vector<TerminalWindow>> windows() override {
    const auto answer = runScript(kListBody, {});
    if (!answer) return std::nullopt;
    const QJsonDocument list = QJsonDocument::fromJson(answer->toUtf8());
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

  // KWin names windows by nothing this process could pass on safely: the script picks
  // them again by their process, a number.
  bool focus(pid_t pid, const std::vector<std::uint64_t>& windows, bool allWindows) override {
    if (windows.empty()) return false;
    return focusWindowsOf(pid, allWindows, /*keepAbove=*/false);
  }

  bool focusWindowsOf(pid_t pid, bool allWindows, bool keepAbove) {
    if (pid <= 0) return false;
    auto flag = [](bool value) { return value ? QByteArray("true") : QByteArray("false"); };
    const QByteArray parameters = "var vostrelPid = " + QByteArray::number(pid) +
                                  ";\nvar vostrelAllWindows = " + flag(allWindows) +
                                  ";\nvar vostrelKeepAbove = " + flag(keepAbove) + ";\n";
    const auto answer = runScript(kFocusBody, parameters);
    return answer && answer->toInt() > 0;
  }

 private:
  // KWin 5.27 now and then loses a script it has loaded and been told to run: it never
  // reports (about one focus script in ten on its virtual output, measured with the
  // Wayland tests). Each attempt is a script of its own; one that runs late answers a
  // receiver that has gone.
  std::optional<QString> runScript(const char* body, const QByteArray& parameters) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      if (auto answer = runScriptOnce(body, parameters)) return answer;
      if (!bus_.isConnected()) break;
    }
    return std::nullopt;
  }

  std::optional<QString> runScriptOnce(const char* body, const QByteArray& parameters) {
    if (!bus_.isConnected()) return std::nullopt;
    const auto owner = call(bus_, dbus::kBusService, dbus::kBusPath, dbus::kBusInterface,
                            QStringLiteral("GetNameOwner"), {kKWinService});
    if (!owner || owner->arguments().isEmpty()) return std::nullopt;
    const QString kwin = owner->arguments().front().toString();
    // The one text the script gets that is not a number: checked to be a unique name.
    const QString self = bus_.baseService();
    static const QRegularExpression uniqueName(QStringLiteral("^:[0-9]+\\.[0-9]+$"));
    if (!uniqueName.match(self).hasMatch()) return std::nullopt;

    static std::atomic<quint32> counter{0};
    const QString token = QString::number(QRandomGenerator::system()->generate64() >> 12) +
                          QString::number(++counter);
    const QString plugin =
        QStringLiteral("vostrel-%1-%2").arg(QCoreApplication::applicationPid()).arg(token);

    QByteArray script = kPrelude;
    script += parameters;
    script += "var vostrelReport = function (text) {\n  callDBus(\"" + self.toLatin1() + "\", \"" +
              kKWinReportPath.toLatin1() + "\", \"" + kKWinReportInterface.toLatin1() + "\", \"" +
              kReportMethod.toLatin1() + "\", \"" + token.toLatin1() + "\", text);\n};\n";
    script += body;
    MemoryFile file(script);
    if (!file.valid()) return std::nullopt;

    ReportReceiver receiver(kwin, token);
    if (!bus_.registerVirtualObject(kKWinReportPath, &receiver)) return std::nullopt;

    std::optional<QString> answer;
    const auto loaded = call(bus_, kwin, kScriptingPath, kScriptingInterface,
                             QStringLiteral("loadScript"), {file.path(), plugin});
    const int id =
        loaded && !loaded->arguments().isEmpty() ? loaded->arguments().front().toInt() : -1;
    if (loaded && id >= 0) {
      // KWin 6 puts the script's object at /Scripting/ScriptN, KWin 5 at /N.
      bool ran = call(bus_, kwin, QStringLiteral("/Scripting/Script%1").arg(id), kScriptInterface,
                      QStringLiteral("run"))
                     .has_value();
      if (!ran)
        ran =
            call(bus_, kwin, QStringLiteral("/%1").arg(id), kScriptInterface, QStringLiteral("run"))
                .has_value();
      if (ran) {
        // KWin answers "run" once the script has run (5.27), or before it reads the file
        // (older ones): the script's own call back says it is done either way. It comes
        // as an event posted to the receiver, delivered here rather than by the event
        // loop, so nothing else runs meanwhile.
        const QDeadlineTimer deadline(kReportTimeoutMs);
        for (;;) {
          QCoreApplication::sendPostedEvents(&receiver, 0);
          if (receiver.answer || deadline.hasExpired()) break;
          QThread::msleep(2);
        }
        answer = receiver.answer;
      }
    }
    if (id >= 0)
      call(bus_, kwin, kScriptingPath, kScriptingInterface, QStringLiteral("unloadScript"),
           {plugin});
    bus_.unregisterObject(kKWinReportPath);
    // Calls posted to the receiver and not yet delivered must not outlive it.
    QCoreApplication::removePostedEvents(&receiver);
    return answer;
  }

  QDBusConnection bus_;
};

}  // namespace

std::unique_ptr<WindowBackend> makeKWinBackend(const QString& connectionName) {
  return std::make_unique<KWinBackend>(connectionName);
}

bool kwinFocusKeptAbove(pid_t pid, const QString& connectionName) {
  return KWinBackend(connectionName).focusWindowsOf(pid, /*allWindows=*/false, /*keepAbove=*/true);
}

}  // namespace vostrel::platform::qt
