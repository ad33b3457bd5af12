// KWin's scripting mechanism against a fake KWin on a private session bus: it takes the
// script as KWin does (loadScript with a path, run, unloadScript), reads the file the
// path names, runs the script in a JavaScript engine with a workspace of KWin 5's or
// KWin 6's names, and makes the script's D-Bus calls for it. A hostile one answers
// nothing, loses its scripts, or reports far more than any KWin would.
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

#include "platform/windows/window_backend_p.h"
#include "tests/qt/peer_support.h"
#include "tests/qt/support.h"
#include "tests/support/bus.h"
#include "tests/support/child.h"
#include "tests/support/files.h"

namespace {

using namespace peertest;
using vostrel::platform::qt::Mechanism;
using vostrel::platform::qt::OwnWindowFocus;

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

// What a KWin does wrong, if anything.
enum class Fault {
  none,
  neverAnswersLoad,  // takes loadScript and never answers it
  neverAnswersRun,   // loads, then never answers run or unloadScript
  losesScripts,      // answers run and never runs the script
  holdsRun,          // answers run only once the test releases it
  hugeReport,        // reports 30 MiB of windows
  firstHasNoObject,  // gives its first script a number whose object is gone (one that was
                     // just unloaded held it), so neither path runs it
};

// A window as a script of that generation sees it. KWin 5.27 gives resourceClass and
// resourceName as bytes, which a script sees as an ArrayBuffer.
QString windowLiteral(Generation generation, const FakeWindow& w) {
  const QString text =
      generation == Generation::kwin5 ? QStringLiteral("bytes(%1)") : QStringLiteral("%1");
  return QStringLiteral(
             "{pid: %1, caption: %2, resourceClass: %3, resourceName: %3, "
             "normalWindow: %4, dialog: false, minimized: true}")
      .arg(w.pid)
      .arg(QString::fromUtf8(jsString(w.caption)))
      .arg(text.arg(QString::fromUtf8(jsString(w.resourceClass))))
      .arg(w.normal ? "true" : "false");
}

// What the fake's workspace looks like to a script of each generation: its list, its
// stacking order, its focus and the signal it sends for a window it adds.
QString workspaceScript(Generation generation, const std::vector<FakeWindow>& windows) {
  QString list;
  for (const FakeWindow& w : windows) list += windowLiteral(generation, w) + QStringLiteral(",\n");
  const bool six = generation == Generation::kwin6;
  return QStringLiteral(R"JS(
var calls = [], activated = [], added = [];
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
workspace.%4 = {connect: function (handler) { added.push(handler); }};
var fakeAdd = function (w) {
  windows.push(w);
  workspace.stackingOrder = windows.slice().reverse();
  for (var i = 0; i < added.length; ++i) added[i](w);
};
)JS")
      .arg(list, six ? "windowList" : "clientList", six ? "activeWindow" : "activeClient",
           six ? "windowAdded" : "clientAdded");
}

// Plays KWin on its own thread and connection, so it answers while the main thread
// waits in the backend's calls.
class FakeKWin : public QDBusVirtualObject {
 public:
  FakeKWin(const QString& address, Generation generation, RunReply runReply,
           std::vector<FakeWindow> windows, Fault fault = Fault::none)
      : generation_(generation), runReply_(runReply), windows_(std::move(windows)), fault_(fault) {
    bus_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(address, QStringLiteral("fake-kwin")));
    // KWin 5 puts a script's object at /N, KWin 6 at /Scripting/ScriptN.
    ok_ = bus_->isConnected() && bus_->registerService(QStringLiteral("org.kde.KWin")) &&
          bus_->registerVirtualObject(QStringLiteral("/Scripting"), this, QDBusConnection::SubPath);
    for (const QString& path : kwin5Paths()) ok_ = ok_ && bus_->registerVirtualObject(path, this);
    // Registered first: the calls go to the thread the object lives in when they come.
    moveToThread(&thread_);
    thread_.start();
  }
  ~FakeKWin() override {
    bus_->unregisterObject(QStringLiteral("/Scripting"));
    for (const QString& path : kwin5Paths()) bus_->unregisterObject(path);
    QMetaObject::invokeMethod(
        this, [this] { engines_.clear(); }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
    bus_.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-kwin"));
  }

  bool ok() const { return ok_; }
  // Enough for the scripts one test loads.
  static QStringList kwin5Paths() {
    QStringList paths;
    for (int i = 0; i < 8; ++i) paths << QStringLiteral("/%1").arg(i);
    return paths;
  }

  struct Load {
    QString path, plugin;
    QByteArray script;  // as read from the path when run
    bool unloaded = false;
  };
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
  int runs() const {
    QMutexLocker lock(&mutex_);
    return runs_;
  }
  // Waits until something holds: the calls come on the fake's thread.
  static bool eventually(const std::function<bool()>& condition) {
    return vostrel::platform::testing::runUntil(condition, kAnswerWait);
  }

  // A window the workspace adds, as KWin adds one that is mapped: every script still
  // running hears of it.
  void add(const FakeWindow& window) {
    QMetaObject::invokeMethod(
        this,
        [this, window] {
          windows_.push_back(window);
          for (auto& [index, engine] : engines_) {
            engine->evaluate(
                QStringLiteral("fakeAdd(%1);").arg(windowLiteral(generation_, window)));
            flush(index, *engine);
          }
        },
        Qt::BlockingQueuedConnection);
  }
  // Held runs are answered and run now, and later ones at once.
  void release() {
    QMetaObject::invokeMethod(
        this,
        [this] {
          fault_ = Fault::none;
          for (auto& [index, message] : held_) {
            bus_->send(message.createReply());
            runScript(index);
          }
          held_.clear();
        },
        Qt::BlockingQueuedConnection);
  }

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QString member = message.member();
    const QVariantList arguments = message.arguments();
    if (message.path() == QLatin1String("/Scripting") && member == QLatin1String("loadScript")) {
      QMutexLocker lock(&mutex_);
      loads_.push_back({arguments.value(0).toString(), arguments.value(1).toString(), {}, false});
      if (fault_ != Fault::neverAnswersLoad)
        connection.send(message.createReply(int(loads_.size() - 1)));
      return true;
    }
    if (message.path() == QLatin1String("/Scripting") && member == QLatin1String("unloadScript")) {
      QMutexLocker lock(&mutex_);
      bool found = false;
      for (Load& load : loads_)
        if (load.plugin == arguments.value(0).toString()) found = load.unloaded = true;
      if (fault_ != Fault::neverAnswersRun) connection.send(message.createReply(found));
      return true;
    }
    const std::string path = message.path().toStdString();
    const QRegularExpression scriptPath(QRegularExpression::anchoredPattern(
        generation_ == Generation::kwin6 ? QStringLiteral("/Scripting/Script([0-9]+)")
                                         : QStringLiteral("/([0-9]+)")));
    const QRegularExpressionMatch id = scriptPath.match(QString::fromStdString(path));
    if (id.hasMatch() && member == QLatin1String("run")) {
      const std::size_t index = id.captured(1).toULong();
      {
        QMutexLocker lock(&mutex_);
        ++runs_;
      }
      if (fault_ == Fault::firstHasNoObject && index == 0) {
        connection.send(
            message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
                                     QStringLiteral("No such object path")));
        return true;
      }
      switch (fault_) {
        case Fault::neverAnswersRun:
          return true;
        case Fault::holdsRun:
          held_.emplace_back(index, message);
          return true;
        case Fault::losesScripts:
          connection.send(message.createReply());
          return true;
        default:
          break;
      }
      if (runReply_ == RunReply::beforeReadingIt) {
        connection.send(message.createReply());
        QTimer::singleShot(50, this, [this, index] { runScript(index); });
      } else {
        runScript(index);
        connection.send(message.createReply());
      }
      return true;
    }
    return false;
  }

 private:
  void runScript(std::size_t index) {
    QString path;
    {
      QMutexLocker lock(&mutex_);
      if (index >= loads_.size()) return;
      path = loads_[index].path;
    }
    QFile file(path);
    QByteArray script;
    if (file.open(QIODevice::ReadOnly)) script = file.readAll();
    {
      QMutexLocker lock(&mutex_);
      loads_[index].script = script;
    }
    if (script.isEmpty()) return;
    auto engine = std::make_unique<QJSEngine>();
    engine->evaluate(workspaceScript(generation_, windows_));
    const QJSValue result = engine->evaluate(QString::fromUtf8(script), path);
    if (result.isError()) {
      QMutexLocker lock(&mutex_);
      errors_.push_back(result.toString());
    }
    flush(index, *engine);
    // Kept while the script may still hear of windows added.
    engines_[index] = std::move(engine);
  }

  // What the script did since last time: the windows it activated, and its calls, made as
  // KWin makes them: without waiting for an answer.
  void flush(std::size_t index, QJSEngine& engine) {
    QMutexLocker lock(&mutex_);
    const QJSValue activated = engine.globalObject().property(QStringLiteral("activated"));
    const int activations = activated.property(QStringLiteral("length")).toInt();
    for (int i = activationsSeen_[index]; i < activations; ++i)
      activated_.push_back(activated.property(quint32(i)).toString());
    activationsSeen_[index] = activations;
    const QJSValue calls = engine.globalObject().property(QStringLiteral("calls"));
    const int count = calls.property(QStringLiteral("length")).toInt();
    for (int i = callsSent_[index]; i < count; ++i) {
      const QJSValue call = calls.property(quint32(i));
      QDBusMessage message =
          QDBusMessage::createMethodCall(call.property(0).toString(), call.property(1).toString(),
                                         call.property(2).toString(), call.property(3).toString());
      QVariantList arguments;
      for (int a = 4; a < call.property(QStringLiteral("length")).toInt(); ++a)
        arguments << call.property(quint32(a)).toVariant();
      if (fault_ == Fault::hugeReport && arguments.size() == 2) arguments[1] = hugeReport();
      message.setArguments(arguments);
      bus_->asyncCall(message);
    }
    callsSent_[index] = count;
  }

  // 30 MiB of a valid list of windows.
  static QString hugeReport() {
    QString report = QStringLiteral("[");
    const QString entry = QStringLiteral(
        R"({"pid":999990,"instance":"xterm","klass":"XTerm-%1-padding-padding-padding-padding"},)");
    for (int i = 0; report.size() < (30 << 20); ++i) report += entry.arg(i);
    report.chop(1);
    return report + QStringLiteral("]");
  }

  Generation generation_;
  RunReply runReply_;
  std::vector<FakeWindow> windows_;
  Fault fault_;
  std::unique_ptr<QDBusConnection> bus_;
  QThread thread_;
  bool ok_ = false;
  std::map<std::size_t, std::unique_ptr<QJSEngine>> engines_;
  std::map<std::size_t, int> callsSent_, activationsSeen_;
  std::vector<std::pair<std::size_t, QDBusMessage>> held_;
  mutable QMutex mutex_;
  std::vector<Load> loads_;
  std::vector<QString> activated_;
  std::vector<QString> errors_;
  int runs_ = 0;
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

class KWinScripting : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    if (bus_.address().isEmpty()) GTEST_SKIP() << "no dbus-daemon for a private bus";
    client_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(bus_.address(), QStringLiteral("kwin-test-client")));
    ASSERT_TRUE(client_->isConnected());
    tarnwick_ = support::idleChild();
    ASSERT_GT(tarnwick_.pid(), 0);
  }
  void TearDown() override {
    client_.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("kwin-test-client"));
    tarnwick_.kill();
  }
  std::unique_ptr<vostrel::platform::qt::WindowBackend> backend() const {
    return vostrel::platform::qt::makeKWinBackend(QStringLiteral("kwin-test-client"));
  }
  std::optional<OwnWindowFocus> focusOwn(pid_t pid) {
    std::optional<OwnWindowFocus> result;
    const auto call = vostrel::platform::qt::focusOwnWindowThroughKWin(
        pid, [&](OwnWindowFocus focused) { result = focused; }, QStringLiteral("kwin-test-client"));
    vostrel::platform::testing::runUntil([&] { return result.has_value(); }, kAnswerWait);
    return result;
  }

  qttest::HookReset reset_;
  PrivateBus bus_;
  std::unique_ptr<QDBusConnection> client_;
  support::Child tarnwick_;
};

TEST_P(KWinScripting, ListsWindowsAndActivatesTheHostsThroughScriptsThatLeaveNoFile) {
  const auto [generation, runReply] = GetParam();
  // This process plays Konsole, the terminal Tarnwick runs in; its windows' classes are
  // outside text that must never reach a script.
  const QString hostile = QStringLiteral("konsole\"); workspace.evil(); (\"");
  FakeKWin kwin(bus_.address(), generation, runReply,
                {{999990, QStringLiteral("xterm"), QStringLiteral("XTerm")},
                 {int(getpid()), QStringLiteral("konsole upper"), hostile},
                 {999991, QStringLiteral("panel"), QStringLiteral("plasmashell"), false},
                 {int(getpid()), QStringLiteral("konsole lower"), hostile}});
  ASSERT_TRUE(kwin.ok());

  const auto kwinBackend = backend();
  const auto answer = windows(*kwinBackend);
  ASSERT_TRUE(answer) << "no answer at all";
  const auto& listed = *answer;
  ASSERT_TRUE(listed.has_value()) << "no answer from the fake KWin";
  ASSERT_EQ(listed->size(), 3u) << "the panel is no ordinary window";
  EXPECT_EQ((*listed)[0].pid, 999990);
  EXPECT_EQ((*listed)[0].klass, "XTerm");
  EXPECT_EQ((*listed)[1].klass, hostile.toStdString());
  EXPECT_EQ((*listed)[1].mechanism, Mechanism::kwinScripting);

  const auto chosen = vostrel::platform::qt::chooseTerminals(
      *listed, vostrel::platform::qt::ancestryOf(tarnwick_.pid()),
      vostrel::platform::qt::Wanted::anyTerminal);
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].pid, getpid());
  EXPECT_EQ(chosen[0].mechanism, Mechanism::kwinScripting);
  EXPECT_EQ(focus(*kwinBackend, chosen[0].pid, chosen[0].windows, true), true);
  // Bottom to top as stacked (the fake stacks its list in reverse), so the upper one
  // ends in front; each unminimised first.
  EXPECT_EQ(kwin.activated(), (std::vector<QString>{QStringLiteral("konsole lower"),
                                                    QStringLiteral("konsole upper")}));

  ASSERT_TRUE(FakeKWin::eventually([&] {
    const auto loads = kwin.loads();
    return loads.size() == 2 && loads[0].unloaded && loads[1].unloaded;
  })) << "each script is unloaded once it has answered";
  const auto loads = kwin.loads();
  for (const auto& load : loads) {
    SCOPED_TRACE(load.plugin.toStdString());
    EXPECT_TRUE(load.path.startsWith(QStringLiteral("/proc/%1/fd/").arg(getpid())))
        << load.path.toStdString();
    EXPECT_FALSE(load.script.isEmpty()) << "the fake could not read the script";
    EXPECT_TRUE(gone(load.path));
    EXPECT_FALSE(load.script.contains("evil")) << load.script.toStdString();
    EXPECT_FALSE(load.script.contains("XTerm"));
  }
  EXPECT_TRUE(loads[1].script.contains("var vostrelPid = " + QByteArray::number(getpid()) + ";"));
  EXPECT_EQ(focus(*kwinBackend, 999999, {0}, true), false) << "a process without windows";
  EXPECT_TRUE(kwin.errors().empty()) << kwin.errors().front().toStdString();
}

// Vostrel's own alert on Wayland: KWin focuses the topmost window of the process alone
// and keeps it above the others, which Qt cannot ask of a Wayland compositor; where KWin
// has not added the window yet, the one script waits for it instead of being sent again.
TEST_P(KWinScripting, FocusesTheProcesssTopmostWindowAloneAndKeepsItAboveOnceKWinHasIt) {
  const auto [generation, runReply] = GetParam();
  FakeKWin kwin(bus_.address(), generation, runReply,
                {{999990, QStringLiteral("other"), QStringLiteral("XTerm")},
                 {int(getpid()), QStringLiteral("alert upper"), QStringLiteral("vostrel")},
                 {int(getpid()), QStringLiteral("alert lower"), QStringLiteral("vostrel")}});
  ASSERT_TRUE(kwin.ok());
  EXPECT_EQ(focusOwn(getpid()), OwnWindowFocus::focused);
  EXPECT_EQ(kwin.activated(), std::vector<QString>{QStringLiteral("alert upper (above)")});

  // A process KWin does not show yet: the script waits, and acts once KWin adds it.
  std::optional<OwnWindowFocus> result;
  const auto call = vostrel::platform::qt::focusOwnWindowThroughKWin(
      tarnwick_.pid(), [&](OwnWindowFocus focused) { result = focused; },
      QStringLiteral("kwin-test-client"));
  ASSERT_TRUE(FakeKWin::eventually([&] { return kwin.loads().size() == 2 && kwin.runs() == 2; }));
  qttest::drainPosted();
  EXPECT_FALSE(result);
  kwin.add({999992, QStringLiteral("another"), QStringLiteral("XTerm")});
  kwin.add({int(tarnwick_.pid()), QStringLiteral("new alert"), QStringLiteral("vostrel")});
  ASSERT_TRUE(FakeKWin::eventually([&] { return result.has_value(); }));
  EXPECT_EQ(result, OwnWindowFocus::focused);
  EXPECT_EQ(kwin.activated(), (std::vector<QString>{QStringLiteral("alert upper (above)"),
                                                    QStringLiteral("new alert (above)")}));
  EXPECT_EQ(kwin.loads().size(), 2u) << "a script sent again";
  EXPECT_TRUE(FakeKWin::eventually([&] { return kwin.loads().back().unloaded; }));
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

class KWinFaults : public KWinScripting {};

// A KWin that never answers, or loses every script, holds nothing of the main loop while
// it is waited for; the question then ends without it, and no script stays loaded.
TEST_F(KWinFaults, AKWinThatNeverAnswersCostsTheMainLoopNothingAndIsGivenUp) {
  const struct Case {
    const char* what;
    Fault fault;
    std::size_t loads;  // once given up: a lost script is tried again, a silent KWin not
  } cases[] = {
      {"never answers loadScript", Fault::neverAnswersLoad, 1},
      {"never answers run or unloadScript", Fault::neverAnswersRun, 1},
      {"never runs the scripts it is told to", Fault::losesScripts, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Held for as long as the test needs: the main loop serves meanwhile.
    {
      vostrel::platform::testing::setPeerPatience(30);
      FakeKWin kwin(bus_.address(), Generation::kwin6, RunReply::afterTheScript,
                    {{int(getpid()), QStringLiteral("konsole"), QStringLiteral("konsole")}},
                    c.fault);
      ASSERT_TRUE(kwin.ok());
      LoopWitness witness(bus_.address());
      const auto kwinBackend = backend();
      std::optional<vostrel::platform::qt::WindowBackend::Windows> answer;
      kwinBackend->windows([&](auto seen) { answer = std::move(seen); });
      ASSERT_TRUE(FakeKWin::eventually([&] { return !kwin.loads().empty(); }));
      EXPECT_TRUE(witness.served())
          << "posted call " << witness.postedCallRan() << ", D-Bus call " << witness.dbusAnswered();
      EXPECT_FALSE(answer) << "answered while KWin held the question";
    }
    // As long as Vostrel waits: the question ends without KWin.
    vostrel::platform::testing::setPeerPatience(1);
    FakeKWin kwin(bus_.address(), Generation::kwin6, RunReply::afterTheScript,
                  {{int(getpid()), QStringLiteral("konsole"), QStringLiteral("konsole")}}, c.fault);
    ASSERT_TRUE(kwin.ok());
    const auto kwinBackend = backend();
    const auto answer = windows(*kwinBackend);
    ASSERT_TRUE(answer) << "never given up";
    EXPECT_FALSE(answer->has_value());
    EXPECT_EQ(kwin.loads().size(), c.loads);
    // So is an alert's focus, asked once (a lost script sent again, as above) and never
    // in a loop.
    EXPECT_EQ(focusOwn(getpid()), OwnWindowFocus::notFocused);
    EXPECT_EQ(kwin.loads().size(), 2 * c.loads);
    // Unloading is asked without waiting for KWin to answer.
    EXPECT_TRUE(FakeKWin::eventually([&] {
      const auto loads = kwin.loads();
      return std::all_of(loads.begin(), loads.end(), [](const auto& l) { return l.unloaded; });
    })) << "a script left loaded";
  }
}

// A newer question supersedes one that KWin still holds: the older is never answered, and
// its script is unloaded.
TEST_F(KWinFaults, ANewerQuestionSupersedesOneKWinStillHolds) {
  vostrel::platform::testing::setPeerPatience(30);
  FakeKWin kwin(bus_.address(), Generation::kwin5, RunReply::afterTheScript,
                {{int(getpid()), QStringLiteral("konsole"), QStringLiteral("konsole")}},
                Fault::holdsRun);
  ASSERT_TRUE(kwin.ok());
  const auto kwinBackend = backend();
  int olderAnswers = 0;
  kwinBackend->windows([&](auto) { ++olderAnswers; });
  ASSERT_TRUE(FakeKWin::eventually([&] { return kwin.runs() == 1; }));
  std::optional<vostrel::platform::qt::WindowBackend::Windows> newer;
  kwinBackend->windows([&](auto seen) { newer = std::move(seen); });
  ASSERT_TRUE(FakeKWin::eventually([&] { return kwin.runs() == 2; }));
  EXPECT_TRUE(kwin.loads()[0].unloaded) << "the older script stays loaded";
  kwin.release();
  ASSERT_TRUE(FakeKWin::eventually([&] { return newer.has_value(); }));
  ASSERT_TRUE(newer->has_value());
  EXPECT_EQ((*newer)->size(), 1u);
  qttest::drainPosted();
  EXPECT_EQ(olderAnswers, 0);
}

// A report far beyond any KWin's is refused unread: no list of its windows is made.
TEST_F(KWinFaults, AHugeReportIsRefusedUnreadAndNotAskedForAgain) {
  vostrel::platform::testing::setPeerPatience(10);
  FakeKWin kwin(bus_.address(), Generation::kwin6, RunReply::afterTheScript,
                {{int(getpid()), QStringLiteral("konsole"), QStringLiteral("konsole")}},
                Fault::hugeReport);
  ASSERT_TRUE(kwin.ok());
  const auto answer = windows(*backend());
  ASSERT_TRUE(answer) << "never answered";
  EXPECT_FALSE(answer->has_value()) << "took " << (*answer)->size() << " windows";
  EXPECT_EQ(kwin.loads().size(), 1u) << "a refused report is not asked for again";
}

// KWin hands a new script the number of one just unloaded while that one's object still
// holds the path: neither path runs it. It is loaded again, and answers then.
TEST_P(KWinScripting, AScriptGivenTheNumberOfOneJustUnloadedIsLoadedAgain) {
  const auto [generation, runReply] = GetParam();
  FakeKWin kwin(bus_.address(), generation, runReply,
                {{int(getpid()), QStringLiteral("konsole"), QStringLiteral("konsole")}},
                Fault::firstHasNoObject);
  ASSERT_TRUE(kwin.ok());
  const auto answer = windows(*backend());
  ASSERT_TRUE(answer) << "never answered";
  ASSERT_TRUE(answer->has_value()) << "given up after the first script";
  EXPECT_EQ((*answer)->size(), 1u);
  const auto loads = kwin.loads();
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_TRUE(loads[0].unloaded) << "the script without its object stays loaded";
}

TEST(KWinScriptingAbsent, NoKWinOnTheBusIsSilence) {
  PrivateBus bus;
  if (bus.address().isEmpty()) GTEST_SKIP() << "no dbus-daemon for a private bus";
  QDBusConnection client =
      QDBusConnection::connectToBus(bus.address(), QStringLiteral("kwin-absent-client"));
  ASSERT_TRUE(client.isConnected());
  const auto backend = vostrel::platform::qt::makeKWinBackend(QStringLiteral("kwin-absent-client"));
  const auto answer = windows(*backend);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->has_value());
  EXPECT_EQ(focus(*backend, getpid(), {0}, true), false);
  std::optional<OwnWindowFocus> result;
  const auto call = vostrel::platform::qt::focusOwnWindowThroughKWin(
      getpid(), [&](OwnWindowFocus focused) { result = focused; },
      QStringLiteral("kwin-absent-client"));
  ASSERT_TRUE(vostrel::platform::testing::runUntil([&] { return result.has_value(); }));
  EXPECT_EQ(result, OwnWindowFocus::absent);
  QDBusConnection::disconnectFromBus(QStringLiteral("kwin-absent-client"));
}

}  // namespace
