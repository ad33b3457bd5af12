// A stand-in for KWin's scripting on a private session bus, for the faults a real KWin
// may show:
//
//   desktop-kwin-stub MODE
//
// It owns org.kde.KWin and takes loadScript, run and unloadScript as KWin does. MODE
// "report": each script that is run answers as the script would, with an empty list of
// windows (or no window focused); "huge": with a list of windows of 30 MiB instead;
// "silent": no call is ever answered; "norun": loadScript is answered, run and
// unloadScript never are; "lose": run is answered and the script never answers, as a
// script KWin has lost. It runs none of the script's code: it reads the script only for
// the call back that carries its answer. Each call it takes is logged on standard output,
// one line with the method's name, and "reported" once an answer is sent. Runs until
// killed.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QRegularExpression>
#include <cstdio>
#include <cstring>
#include <map>

namespace {

void log(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

// 30 MiB of a list of windows that would parse.
QString hugeReport() {
  QString report = QStringLiteral("[");
  const QString entry = QStringLiteral(
      R"({"pid":999990,"instance":"xterm","klass":"XTerm-%1-padding-padding-padding-padding"},)");
  for (int i = 0; report.size() < (30 << 20); ++i) report += entry.arg(i);
  report.chop(1);
  return report + QStringLiteral("]");
}

class KWin : public QDBusVirtualObject {
 public:
  explicit KWin(QString mode) : mode_(std::move(mode)) {}

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QString member = message.member();
    log(member.toLatin1().constData());
    if (mode_ == QLatin1String("silent")) return true;
    const bool runs = mode_ != QLatin1String("norun");
    if (member == QLatin1String("loadScript")) {
      scripts_[next_] = message.arguments().value(0).toString();
      connection.send(message.createReply(next_++));
    } else if (member == QLatin1String("unloadScript")) {
      if (runs) connection.send(message.createReply(true));
    } else if (member == QLatin1String("run")) {
      if (!runs) return true;
      connection.send(message.createReply());
      if (mode_ == QLatin1String("lose")) return true;
      static const QRegularExpression id(QStringLiteral("([0-9]+)$"));
      const auto found = scripts_.find(id.match(message.path()).captured(1).toInt());
      if (found != scripts_.end()) report(found->second, connection);
    } else {
      return false;
    }
    return true;
  }

 private:
  void report(const QString& path, const QDBusConnection& connection) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QString script = QString::fromUtf8(file.readAll());
    static const QRegularExpression back(QStringLiteral(
        R"re(callDBus\("([^"]+)", "([^"]+)", "([^"]+)", "([^"]+)", "([^"]+)", text\))re"));
    const QRegularExpressionMatch call = back.match(script);
    if (!call.hasMatch()) return;
    const bool listing = !script.contains(QLatin1String("vostrelPid"));
    QDBusMessage answer = QDBusMessage::createMethodCall(call.captured(1), call.captured(2),
                                                         call.captured(3), call.captured(4));
    answer << call.captured(5)
           << (!listing                         ? QStringLiteral("0")
               : mode_ == QLatin1String("huge") ? hugeReport()
                                                : QStringLiteral("[]"));
    connection.call(answer, QDBus::NoBlock);
    log("reported");
  }

  QString mode_;
  std::map<int, QString> scripts_;
  int next_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) return 2;
  const QString mode = QString::fromLocal8Bit(argv[1]);
  KWin kwin(mode);
  QDBusConnection bus = QDBusConnection::sessionBus();
  // KWin 6 puts a script's object at /Scripting/ScriptN, KWin 5 at /N; this one is KWin 6.
  if (!bus.registerVirtualObject(QStringLiteral("/Scripting"), &kwin, QDBusConnection::SubPath) ||
      !bus.registerService(QStringLiteral("org.kde.KWin")))
    return 1;
  log("ready");
  return app.exec();
}
