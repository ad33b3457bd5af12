// KWin's scripting mechanism against a fake KWin on a private session bus: it takes the
// script as KWin does (loadScript with a path, run, unloadScript), reads the file the
// path names, runs the script in a JavaScript engine with a workspace of KWin 5's or
// KWin 6's names, and makes the script's D-Bus calls for it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QJSEngine>
#include <QMutex>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/qt/terminal_windows_p.h"
#include "tests/support/bus.h"
#include "tests/support/child.h"
#include "tests/support/files.h"

namespace {

using vostrel::platform::qt::Mechanism;

// A session bus of the test's own.
class PrivateBus {
 public:
  PrivateBus() : dir_("kwin-bus"), bus_(dir_.path()) {}
  QString address() const { return QString::fromStdString(bus_.address()); }

 private:
  // Declared before bus_, which is built from its path, and so destroyed after the bus that uses
  // it.
  support::TempDir dir_;
  support::SessionBus bus_;
};

// text as a JavaScript string literal.
QByteArray jsString(const QString& text) {
  // Quotes and backslashes get a backslash in front, so a"b becomes "a\"b". Nothing else is
  // escaped, so the text must hold no line break, which a quoted literal cannot carry.
  QByteArray quoted = "\"";
  for (const QChar c : text) {
    if (c == QLatin1Char('"') || c == QLatin1Char('\\')) quoted += '\\';
    quoted += QString(c).toUtf8();
  }
  return quoted + "\"";
}

// The order of a list of these matters: it is the order in which the script's window list gives
// them, and the first is the topmost in the stack.
struct FakeWindow {
  int pid;
  QString caption;
  QString resourceClass;
  bool normal = true;
};

// Decides four things: the name of the workspace's window list, the name of its active window
// property, the type of resourceClass and resourceName, and the path at which a loaded script
// takes run.
enum class Generation { kwin5, kwin6 };
// Whether run is answered once the script has finished or before its file has even been opened.
// The second means that a backend may not take the answer as leave to close the file.
enum class RunReply { afterTheScript, beforeReadingIt };
struct Variant {
  Generation generation;
  RunReply runReply;
};
// GoogleTest finds this by argument type and uses it to print the parameter; without it a failure
// would show raw bytes.
void PrintTo(const Variant& v, std::ostream* out) {
  *out << (v.generation == Generation::kwin5 ? "KWin 5" : "KWin 6") << ", run answered "
       << (v.runReply == RunReply::afterTheScript ? "after the script" : "before reading it");
}

// What the fake's workspace looks like to a script of each generation. KWin 5.27 gives
// resourceClass and resourceName as bytes, which a script sees as an ArrayBuffer.
QString workspaceScript(Generation generation, const std::vector<FakeWindow>& windows) {
  QString list;
  for (const FakeWindow& w : windows) {
    // A pattern for the class text, filled in below: for KWin 5 the literal "XTerm" becomes
    // bytes("XTerm"), for KWin 6 it stays a plain string.
    const QString text =
        generation == Generation::kwin5 ? QStringLiteral("bytes(%1)") : QStringLiteral("%1");
    list += QStringLiteral(
                "{pid: %1, caption: %2, resourceClass: %3, resourceName: %3, "
                "normalWindow: %4, dialog: false, minimized: true},\n")
                .arg(w.pid)
                .arg(QString::fromUtf8(jsString(w.caption)))
                .arg(text.arg(QString::fromUtf8(jsString(w.resourceClass))))
                .arg(w.normal ? "true" : "false");
  }
  const bool six = generation == Generation::kwin6;
  // callDBus only stores its arguments, for runScript to send later. Setting the active window
  // notes the caption and the state at that moment: each window starts minimised, so one activated
  // without being restored first would read "konsole lower (minimized)". All three texts go into a
  // single arg call, which does not look for place markers in what it has just inserted.
  return QStringLiteral(R"JS(
var calls = [], activated = [];
var bytes = function (text) {
  var buffer = new ArrayBuffer(text.length), view = new Uint8Array(buffer);
  for (var i = 0; i < text.length; ++i) view[i] = text.charCodeAt(i);
  return buffer;
};
var callDBus = function () { calls.push(Array.prototype.slice.call(arguments)); };
var windows = [%1];
var workspace = {stackingOrder: windows.slice().reverse()};
workspace.%2 = function () { return windows; };
Object.defineProperty(workspace, "%3", {
  set: function (w) {
    activated.push(w.caption + (w.minimized ? " (minimized)" : "") + (w.keepAbove ? " (above)" : ""));
  },
  get: function () { return null; }
});
)JS")
      .arg(list, six ? "windowList" : "clientList", six ? "activeWindow" : "activeClient");
}

// Plays KWin on its own thread and connection, so it answers while the main thread
// waits in the backend's calls.
class FakeKWin : public QDBusVirtualObject {
 public:
  FakeKWin(const QString& address, Generation generation, RunReply runReply,
           std::vector<FakeWindow> windows)
      : generation_(generation), runReply_(runReply), windows_(std::move(windows)) {
    // Held by pointer so that the destructor can drop this reference before it closes the named
    // connection.
    bus_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(address, QStringLiteral("fake-kwin")));
    // KWin 5 puts a script's object at /N, KWin 6 at /Scripting/ScriptN.
    ok_ = bus_->isConnected() && bus_->registerService(QStringLiteral("org.kde.KWin")) &&
          bus_->registerVirtualObject(QStringLiteral("/Scripting"), this, QDBusConnection::SubPath);
    // Registered for both generations; handleMessage decides by its path pattern whether a call
    // there counts.
    for (const QString& path : kwin5Paths()) ok_ = ok_ && bus_->registerVirtualObject(path, this);
    // Registered first: the calls go to the thread the object lives in when they come.
    moveToThread(&thread_);
    thread_.start();
  }
  // The order matters. Unregistering stops new calls, waiting for the thread lets a running one
  // finish, and only then may the connection go, since runScript uses it.
  ~FakeKWin() override {
    bus_->unregisterObject(QStringLiteral("/Scripting"));
    for (const QString& path : kwin5Paths()) bus_->unregisterObject(path);
    thread_.quit();
    thread_.wait();
    bus_.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-kwin"));
  }

  bool ok() const { return ok_; }
  // Enough for the scripts one test loads.
  static QStringList kwin5Paths() {
    return {QStringLiteral("/0"), QStringLiteral("/1"), QStringLiteral("/2")};
  }

  // A script's place in loads_ is also its id: loadScript returns it and the path of the later run
  // call ends in it.
  struct Load {
    QString path, plugin;
    QByteArray script;  // as read from the path when run
    bool unloaded = false;
  };
  // Returns a copy made under the lock, because the fake's thread may add to the list while the
  // test reads.
  std::vector<Load> loads() const {
    QMutexLocker lock(&mutex_);
    return loads_;
  }
  std::vector<QString> activated() const {
    QMutexLocker lock(&mutex_);
    return activated_;
  }
  std::vector<QString> errors() const {
    QMutexLocker lock(&mutex_);
    return errors_;
  }

  QString introspect(const QString&) const override { return {}; }

  // Runs on the fake's thread. True means that the message has been dealt with and a reply sent or
  // on its way; false leaves it to Qt to answer with an error.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QString member = message.member();
    const QVariantList arguments = message.arguments();
    if (message.path() == QLatin1String("/Scripting") && member == QLatin1String("loadScript")) {
      QMutexLocker lock(&mutex_);
      // The id sent back is the index of this entry, so the first script gets 0 and the second 1.
      loads_.push_back({arguments.value(0).toString(), arguments.value(1).toString(), {}, false});
      connection.send(message.createReply(int(loads_.size() - 1)));
      return true;
    }
    if (message.path() == QLatin1String("/Scripting") && member == QLatin1String("unloadScript")) {
      QMutexLocker lock(&mutex_);
      bool found = false;
      // Goes through the whole list, as one plugin name may have been loaded more than once; the
      // reply is false when no entry has it.
      for (Load& load : loads_)
        if (load.plugin == arguments.value(0).toString()) found = load.unloaded = true;
      connection.send(message.createReply(found));
      return true;
    }
    const std::string path = message.path().toStdString();
    // Anchored, so the whole path has to match: /Scripting/Script1 gives 1 for KWin 6 and /1 gives
    // 1 for KWin 5. A run call at the other generation's path is not taken.
    const QRegularExpression scriptPath(QRegularExpression::anchoredPattern(
        generation_ == Generation::kwin6 ? QStringLiteral("/Scripting/Script([0-9]+)")
                                         : QStringLiteral("/([0-9]+)")));
    const QRegularExpressionMatch id = scriptPath.match(QString::fromStdString(path));
    if (id.hasMatch() && member == QLatin1String("run")) {
      const std::size_t index = id.captured(1).toULong();
      if (runReply_ == RunReply::beforeReadingIt) {
        connection.send(message.createReply());
        // The delay gives the caller time to act on the reply before the file is opened. With this
        // object as context the timer's function runs on the fake's thread, and the index is
        // copied because this call will be over by then.
        QTimer::singleShot(50, this, [this, index] { runScript(index); });
      } else {
        // The script's own D-Bus calls are sent in here, before the reply to run, so the caller
        // must be ready for them while it still waits for that reply.
        runScript(index);
        connection.send(message.createReply());
      }
      return true;
    }
    return false;
  }

 private:
  // Reads the file, runs it against the fake workspace, then collects what it activated and sends
  // the calls it made. The lock is taken in short stretches, so the file is read and the script
  // run without it.
  void runScript(std::size_t index) {
    QString path;
    {
      QMutexLocker lock(&mutex_);
      // An id that was never given out is ignored. The index needs no second check further down,
      // since loads_ only grows.
      if (index >= loads_.size()) return;
      path = loads_[index].path;
    }
    QFile file(path);
    QByteArray script;
    if (file.open(QIODevice::ReadOnly)) script = file.readAll();
    {
      QMutexLocker lock(&mutex_);
      // Stored even when nothing could be read, so that a test can tell an unreadable file from a
      // script that ran.
      loads_[index].script = script;
    }
    if (script.isEmpty()) return;
    // A new engine for each script, so calls and activated start empty and nothing carries over
    // from the script before.
    QJSEngine engine;
    // Must come first: it defines workspace, callDBus and the two lists that the script and the
    // code below rely on.
    engine.evaluate(workspaceScript(generation_, windows_));
    const QJSValue result = engine.evaluate(QString::fromUtf8(script), path);
    QMutexLocker lock(&mutex_);
    if (result.isError()) errors_.push_back(result.toString());
    const QJSValue activated = engine.globalObject().property(QStringLiteral("activated"));
    for (int i = 0; i < activated.property(QStringLiteral("length")).toInt(); ++i)
      activated_.push_back(activated.property(quint32(i)).toString());
    // The script's calls, made as KWin makes them: without waiting for an answer.
    const QJSValue calls = engine.globalObject().property(QStringLiteral("calls"));
    for (int i = 0; i < calls.property(QStringLiteral("length")).toInt(); ++i) {
      // The first four arguments of callDBus are service, path, interface and method; those from
      // index 4 on are the method's own. A call with six arguments therefore sends two.
      const QJSValue call = calls.property(quint32(i));
      QDBusMessage message =
          QDBusMessage::createMethodCall(call.property(0).toString(), call.property(1).toString(),
                                         call.property(2).toString(), call.property(3).toString());
      QVariantList arguments;
      for (int a = 4; a < call.property(QStringLiteral("length")).toInt(); ++a)
        arguments << call.property(quint32(a)).toVariant();
      message.setArguments(arguments);
      bus_->asyncCall(message);
    }
  }

  Generation generation_;
  RunReply runReply_;
  std::vector<FakeWindow> windows_;
  std::unique_ptr<QDBusConnection> bus_;
  QThread thread_;
  bool ok_ = false;
  // Guards loads_, activated_ and errors_, which both threads use. The other members are set
  // before the thread starts. Mutable so that the const getters can lock it.
  mutable QMutex mutex_;
  std::vector<Load> loads_;
  std::vector<QString> activated_;
  std::vector<QString> errors_;
};

// The file a script was handed by is gone: the path opens nothing, or something else.
bool gone(const QString& path) {
  // readlink writes no terminating zero; the zeroed buffer and the byte held back from its size
  // supply one.
  char target[256] = {};
  const ssize_t n = readlink(path.toLocal8Bit().constData(), target, sizeof target - 1);
  // A closed descriptor's number can soon be taken by another file, so a link that still resolves
  // is fine as long as its target is not the script's file.
  return n < 0 || std::string(target).find("vostrel-kwin") == std::string::npos;
}

// Each test gets a bus of its own, a named client connection that the backend looks up by that
// name, and an idle child process.
class KWinScripting : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    // An empty address means that no bus could be started; the tests are then skipped, not failed.
    if (bus_.address().isEmpty()) GTEST_SKIP() << "no dbus-daemon for a private bus";
    client_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(bus_.address(), QStringLiteral("kwin-test-client")));
    ASSERT_TRUE(client_->isConnected());
    // Started by this process, so the child's line of ancestors leads to getpid(), the process
    // that owns the fake terminal's windows.
    tarnwick_ = support::idleChild();
    ASSERT_GT(tarnwick_.pid(), 0);
  }
  void TearDown() override {
    // The reference goes before the named connection is closed. This also runs after a skipped
    // SetUp, when client_ is still null.
    client_.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("kwin-test-client"));
    tarnwick_.kill();
  }

  PrivateBus bus_;
  std::unique_ptr<QDBusConnection> client_;
  support::Child tarnwick_;
};

TEST_P(KWinScripting, ListsWindowsAndActivatesTheHostsThroughScriptsThatLeaveNoFile) {
  const auto [generation, runReply] = GetParam();
  // This process plays Konsole, the terminal Tarnwick runs in; its windows' classes are
  // outside text that must never reach a script.
  const QString hostile = QStringLiteral("konsole\"); workspace.evil(); (\"");
  // Four windows: one of a foreign process, two of this one, and a panel marked as not normal,
  // which has to drop out and leave three.
  FakeKWin kwin(bus_.address(), generation, runReply,
                {{999990, QStringLiteral("xterm"), QStringLiteral("XTerm")},
                 {int(getpid()), QStringLiteral("konsole upper"), hostile},
                 {999991, QStringLiteral("panel"), QStringLiteral("plasmashell"), false},
                 {int(getpid()), QStringLiteral("konsole lower"), hostile}});
  ASSERT_TRUE(kwin.ok());

  const auto backend = vostrel::platform::qt::makeKWinBackend(QStringLiteral("kwin-test-client"));
  const auto windows = backend->windows();
  ASSERT_TRUE(windows.has_value()) << "no answer from the fake KWin";
  ASSERT_EQ(windows->size(), 3u) << "the panel is no ordinary window";
  EXPECT_EQ((*windows)[0].pid, 999990);
  EXPECT_EQ((*windows)[0].klass, "XTerm");
  // The class comes back unchanged, quotes and all, in both generations, although KWin 5 hands it
  // to the script as bytes.
  EXPECT_EQ((*windows)[1].klass, hostile.toStdString());
  EXPECT_EQ((*windows)[1].mechanism, Mechanism::kwinScripting);

  // Both konsole windows belong to one process, so they make a single choice that carries the two
  // of them.
  const auto chosen = vostrel::platform::qt::chooseTerminals(
      *windows, vostrel::platform::qt::ancestryOf(tarnwick_.pid()),
      vostrel::platform::qt::Wanted::anyTerminal);
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].pid, getpid());
  EXPECT_EQ(chosen[0].mechanism, Mechanism::kwinScripting);
  EXPECT_TRUE(backend->focus(chosen[0].pid, chosen[0].windows, true));
  // Bottom to top as stacked (the fake stacks its list in reverse), so the upper one
  // ends in front; each unminimised first.
  EXPECT_EQ(kwin.activated(), (std::vector<QString>{QStringLiteral("konsole lower"),
                                                    QStringLiteral("konsole upper")}));

  const auto loads = kwin.loads();
  // One script for windows() and one for focus(), in that order.
  ASSERT_EQ(loads.size(), 2u);
  for (const auto& load : loads) {
    SCOPED_TRACE(load.plugin.toStdString());
    // The path names an open descriptor of this process, not a file in a directory that would have
    // to be deleted afterwards.
    EXPECT_TRUE(load.path.startsWith(QStringLiteral("/proc/%1/fd/").arg(getpid())))
        << load.path.toStdString();
    EXPECT_FALSE(load.script.isEmpty()) << "the fake could not read the script";
    EXPECT_TRUE(load.unloaded);
    EXPECT_TRUE(gone(load.path));
    // Window classes travel only from the script to the backend. The focus script is told which
    // windows to take by the process id checked below, never by text from a window.
    EXPECT_FALSE(load.script.contains("evil")) << load.script.toStdString();
    EXPECT_FALSE(load.script.contains("XTerm"));
  }
  EXPECT_TRUE(loads[1].script.contains("var vostrelPid = " + QByteArray::number(getpid()) + ";"));
  // The message after << is evaluated only if the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(kwin.errors().empty()) << kwin.errors().front().toStdString();
}

// Vostrel's own alert on Wayland: KWin focuses the topmost window of the process alone
// and keeps it above the others, which Qt cannot ask of a Wayland compositor.
TEST_P(KWinScripting, FocusesTheProcesssTopmostWindowAloneAndKeepsItAbove) {
  const auto [generation, runReply] = GetParam();
  // Bottom to top the stack is "alert lower", "alert upper", "other". The topmost window of this
  // process is therefore "alert upper", even though a foreign window lies over it.
  FakeKWin kwin(bus_.address(), generation, runReply,
                {{999990, QStringLiteral("other"), QStringLiteral("XTerm")},
                 {int(getpid()), QStringLiteral("alert upper"), QStringLiteral("vostrel")},
                 {int(getpid()), QStringLiteral("alert lower"), QStringLiteral("vostrel")}});
  ASSERT_TRUE(kwin.ok());
  EXPECT_TRUE(
      vostrel::platform::qt::kwinFocusKeptAbove(getpid(), QStringLiteral("kwin-test-client")));
  // A single entry shows that the lower window was left alone. "(above)" shows that keepAbove was
  // set before the activation, and the lack of "(minimized)" that the window was restored first.
  EXPECT_EQ(kwin.activated(), std::vector<QString>{QStringLiteral("alert upper (above)")});
  // The script runs here too but finds no window with this id, and that has to come back as false.
  EXPECT_FALSE(
      vostrel::platform::qt::kwinFocusKeptAbove(999999, QStringLiteral("kwin-test-client")))
      << "a process without windows";
  EXPECT_TRUE(kwin.errors().empty()) << kwin.errors().front().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Generations, KWinScripting,
                         ::testing::Values(Variant{Generation::kwin5, RunReply::afterTheScript},
                                           Variant{Generation::kwin6, RunReply::afterTheScript},
                                           Variant{Generation::kwin5, RunReply::beforeReadingIt}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores and must
                           // differ, so the text of PrintTo would not do. The first variant
                           // becomes KWin5RepliesAfterRunning.
                           return std::string(info.param.generation == Generation::kwin5
                                                  ? "KWin5"
                                                  : "KWin6") +
                                  (info.param.runReply == RunReply::afterTheScript
                                       ? "RepliesAfterRunning"
                                       : "RepliesBeforeReading");
                         });

TEST(KWinScriptingAbsent, NoKWinOnTheBusIsSilence) {
  PrivateBus bus;
  if (bus.address().isEmpty()) GTEST_SKIP() << "no dbus-daemon for a private bus";
  QDBusConnection client =
      QDBusConnection::connectToBus(bus.address(), QStringLiteral("kwin-absent-client"));
  ASSERT_TRUE(client.isConnected());
  const auto backend = vostrel::platform::qt::makeKWinBackend(QStringLiteral("kwin-absent-client"));
  // No value, as opposed to an empty list, which would say that KWin answered and has no windows.
  EXPECT_FALSE(backend->windows().has_value());
  EXPECT_FALSE(backend->focus(getpid(), {0}, true));
  QDBusConnection::disconnectFromBus(QStringLiteral("kwin-absent-client"));
}

}  // namespace
