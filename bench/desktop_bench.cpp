// Vostrel in a desktop, against the baseline tray measured in the same run: idle CPU,
// wake-ups and memory, start-up until the panel has the item and its menu, how soon it
// follows the parent's end, and how soon a found update shows in the menu.
//
//   desktop-bench --vostrel PATH --baseline PATH --stamp PATH --work DIR [--short]
//                 [--details FILE]
//
// It runs inside the private desktop that bench/run starts (DISPLAY and
// DBUS_SESSION_BUS_ADDRESS name it) and plays the panel there: it owns the
// StatusNotifier watcher, and reads each item's menu and follows its changes over
// com.canonical.dbusmenu as a host does, on a thread of its own. Times come from
// CLOCK_MONOTONIC throughout; a launcher script notes its exit by exec'ing bench-stamp.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QThread>
#include <QVariantMap>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/report.h"
#include "presentation/glyph.h"

// Main starts a Panel on a bus thread and hands it to Bench, which runs four measurements in turn
// on the main thread. Bench starts programs through Process and blocks in Panel::waitFor until the
// bus thread has filled in the Item for that pid. Registration sets an item's first fields,
// readMenu adds the menu and subscribes to its changes, and menuChanged notes when a wanted title
// appears. The map of items, keyed by pid and guarded by one mutex, is the state the two threads
// share. Results go out as rows and detail notes, and a failed step ends the run through fail().
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bench::format;
using bench::nowNs;
using Clock = std::chrono::steady_clock;

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
// Bounds one blocking D-Bus call, so a program that has stopped answering holds the bus thread for
// 5 seconds per call at most.
constexpr int kCallTimeoutMs = 5000;
// Both programs have seven top-level entries, separators and the hidden one included.
constexpr std::size_t kMenuEntries = 7;
constexpr auto kDeadline = 30s;
// Matches the baseline's timer of 2000 ms. parentExit() spreads its phases over this span, and
// idle() derives the expected number of timer ticks from it.
constexpr double kTickSeconds = 2.0;
constexpr char kRuntimeLabel[] = "Bench runtime";

// std::exit does not unwind the stack, so the Process objects of the caller are not destroyed.
// Their direct children still go, through the parent-death signal set in the child.
[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "desktop-bench: %s\n", why.c_str());
  std::exit(1);
}

// ---- processes ------------------------------------------------------------------------

// Process groups still running, for the signal handler: a stopped benchmark must not
// leave a tray, a parent or a launcher script behind.
constexpr int kMaxGroups = 64;
// A slot holding 0 is free. The slots are atomics because the signal handler may read them between
// any two steps of addGroup() or removeGroup(), where a lock could deadlock.
std::atomic<pid_t> liveGroups[kMaxGroups];

// Claims the first free slot. A failed exchange overwrites its expected value with what it found,
// so that value is set back to 0 for each slot. With no slot free the group goes unrecorded.
void addGroup(pid_t pgid) {
  for (auto& slot : liveGroups) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, pgid)) return;
  }
}

void removeGroup(pid_t pgid) {
  for (auto& slot : liveGroups) {
    pid_t mine = pgid;
    if (slot.compare_exchange_strong(mine, 0)) return;
  }
}

// Restoring the default action and raising the signal again makes the benchmark end by that
// signal, so whoever started it sees a signal death and not an ordinary exit code.
void killGroupsAndExit(int signo) {
  for (auto& slot : liveGroups) {
    const pid_t pgid = slot.load();
    // A negative pid addresses the whole group. The test matters because kill with 0 would strike
    // the benchmark's own group.
    if (pgid > 0) kill(-pgid, SIGKILL);
  }
  signal(signo, SIG_DFL);
  raise(signo);
}

// A child in a process group of its own (so whatever it starts goes with it), killed
// with us should we die, its output to one file.
class Process {
 public:
  Process() = default;
  Process(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
          const fs::path& output) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // The pointer arrays are built before fork. The bus thread may hold the allocator's lock at
    // that moment, and the child, which has only the forking thread, could then never allocate.
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string out = output.string();
    const pid_t self = getpid();

    pid_ = fork();
    if (pid_ < 0) fail("fork failed");
    if (pid_ == 0) {
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // If the benchmark died between fork and prctl, no death signal will come. The parent pid
      // has then changed, so the child ends itself here.
      if (getppid() != self) _exit(127);
      const int in = open("/dev/null", O_RDONLY);
      const int log = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (in < 0 || log < 0) _exit(127);
      dup2(in, STDIN_FILENO);
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
      // A blocked-signal mask survives execve, unlike handlers, so it is cleared here. Otherwise
      // the SIGTERM sent by stop() could stay pending in the new program.
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      // Closes descriptors from 3 upwards, including the benchmark's bus connection, pidfds and
      // the originals of the two files just duplicated onto 0, 1 and 2.
      syscall(SYS_close_range, 3U, ~0U, 0U);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
    setpgid(pid_, pid_);  // also here, so the group exists before we may signal it
    addGroup(pid_);
    // A pidfd becomes readable when the process ends, so waitExit() can sleep in poll with a
    // timeout, which waitpid does not offer.
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ < 0) fail("pidfd_open failed");
  }
  // The new object starts with pid -1, so after the swap the source holds -1 and its destructor's
  // stop() returns at once. The child keeps a single owner.
  Process(Process&& other) noexcept { *this = std::move(other); }
  Process& operator=(Process&& other) noexcept {
    std::swap(pid_, other.pid_);
    std::swap(pidfd_, other.pidfd_);
    std::swap(status_, other.status_);
    return *this;
  }
  ~Process() { stop(); }

  pid_t pid() const { return pid_; }
  bool ended() const { return status_.has_value(); }
  std::optional<int> status() const { return status_; }

  // When the process was seen ending (before it was reaped); nullopt at the deadline.
  std::optional<std::int64_t> waitExit(std::chrono::milliseconds deadline) {
    if (pid_ <= 0) return std::nullopt;
    if (status_) return endedAt_;
    pollfd p{pidfd_, POLLIN, 0};
    int n;
    // A signal that interrupts poll starts the wait again with the full timeout.
    while ((n = poll(&p, 1, static_cast<int>(deadline.count()))) < 0 && errno == EINTR) {
    }
    if (n <= 0) return std::nullopt;
    endedAt_ = nowNs();
    reap();
    return endedAt_;
  }

  // Polls with a zero timeout. Finding the process ended also reaps it and records its status,
  // which is why this is not const.
  bool running() {
    if (status_ || pid_ <= 0) return false;
    pollfd p{pidfd_, POLLIN, 0};
    if (poll(&p, 1, 0) == 0) return true;
    endedAt_ = nowNs();
    reap();
    return false;
  }

  // Once the process is reaped its pid may belong to someone else, so nothing is sent after a
  // status has been recorded.
  void signal(int signo) const {
    if (pid_ > 0 && !status_) kill(pid_, signo);
  }

  // The whole group: SIGTERM, then SIGKILL if anything is left after a moment.
  void stop() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    // A leader that was reaped earlier skips the waits, but the rest of its group still gets the
    // signals before and after this step.
    if (!status_ && !waitExit(2s)) {
      kill(-pid_, SIGKILL);
      waitExit(5s);
    }
    kill(-pid_, SIGKILL);  // stragglers of the group, such as a script still waiting
    removeGroup(pid_);
    if (pidfd_ >= 0) close(pidfd_);
    pidfd_ = -1;
    pid_ = -1;
  }

 private:
  // Call only after the pidfd has reported the end, since this waitpid has no timeout. It also
  // frees the pid, so a kill(pid, 0) probe stops succeeding from here on.
  void reap() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
  }

  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> status_;
  std::int64_t endedAt_ = 0;
};

// ---- what /proc says about a process --------------------------------------------------

struct ThreadUsage {
  std::string name;
  std::int64_t cpuNs = 0;
  long switches = 0;
};

struct Usage {
  std::int64_t cpuNs = 0;  // on-CPU time of the live threads (schedstat), nanoseconds
  long cpuTicks = 0;       // utime + stime of the whole process (stat), clock ticks
  long voluntary = 0;
  long involuntary = 0;
  std::map<long, ThreadUsage> threads;
};

// Reads through the stream buffer until the end, because files in /proc report a size of 0. A file
// that cannot be opened gives an empty string, not an error.
std::string readText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The number after "key:" on the line that starts with it; -1 when there is none.
long field(const std::string& text, const std::string& key) {
  const std::string head = key + ":";
  // The key must start a line: a plain search for "voluntary_ctxt_switches:" would also match
  // inside "nonvoluntary_ctxt_switches:". The first line has no newline before it and is tested on
  // its own. For "Rss:  5120 kB" the result is 5120, as strtol skips the blanks and stops at the
  // unit.
  std::size_t at = text.rfind(head, 0) == 0 ? 0 : text.find("\n" + head);
  if (at == std::string::npos) return -1;
  if (at != 0) ++at;
  return std::strtol(text.c_str() + at + head.size(), nullptr, 10);
}

Usage usage(pid_t pid) {
  Usage u;
  const fs::path proc = "/proc/" + std::to_string(pid);
  const std::string stat = readText(proc / "stat");
  // The program name stands in parentheses and may itself hold spaces or a ')', so counting starts
  // after the last one. Adding 2 steps over ") " to field 3.
  const auto close = stat.rfind(')');
  if (close != std::string::npos) {
    std::istringstream rest(stat.substr(close + 2));
    std::string skip;
    // Skips the eleven fields 3 to 13, so the next two read are field 14, utime, and field 15,
    // stime.
    for (int i = 3; i < 14; ++i) rest >> skip;  // state .. cmajflt
    long utime = 0, stime = 0;
    rest >> utime >> stime;
    u.cpuTicks = utime + stime;
  }
  std::error_code error;
  // With the error code passed in, a process that has gone gives an empty loop in place of an
  // exception.
  for (const auto& task : fs::directory_iterator(proc / "task", error)) {
    ThreadUsage t;
    const long tid = std::strtol(task.path().filename().c_str(), nullptr, 10);
    t.name = readText(task.path() / "comm");
    while (!t.name.empty() && t.name.back() == '\n') t.name.pop_back();
    // The first number in schedstat is the time spent on a CPU, in nanoseconds, and strtoll stops
    // at the blank after it.
    t.cpuNs = std::strtoll(readText(task.path() / "schedstat").c_str(), nullptr, 10);
    const std::string status = readText(task.path() / "status");
    const long voluntary = field(status, "voluntary_ctxt_switches");
    const long involuntary = field(status, "nonvoluntary_ctxt_switches");
    t.switches = voluntary + involuntary;
    u.cpuNs += t.cpuNs;
    u.voluntary += voluntary;
    u.involuntary += involuntary;
    u.threads[tid] = t;
  }
  return u;
}

struct Memory {
  long rssKiB = 0;
  long privateKiB = 0;
};

Memory memory(pid_t pid) {
  const std::string rollup = readText("/proc/" + std::to_string(pid) + "/smaps_rollup");
  Memory m;
  m.rssKiB = field(rollup, "Rss");
  // Private pages are those mapped by this process alone. Resident size also counts shared library
  // pages, which both trays may have in common, so the two figures are kept apart.
  m.privateKiB = field(rollup, "Private_Clean") + field(rollup, "Private_Dirty");
  return m;
}

// ---- the panel --------------------------------------------------------------------------

struct Entry {
  QString label;
  bool visible = true;
};

// Filled in stages: registeredAt, then layoutAt, then listening, then titleAt if a title is
// wanted. A time of 0 means that the stage has not been reached.
struct Item {
  QString owner;  // unique name of the connection that registered the item
  QString service;
  QString path;
  QString menuPath;
  std::int64_t registeredAt = 0;
  std::int64_t layoutAt = 0;  // first GetLayout answered with the whole menu
  bool listening = false;     // following the menu's change signals
  QString wantedTitle;        // an entry title the driver waits to see
  std::int64_t titleAt = 0;
  // Counts both kinds of change signal, including those that come before the wanted title shows.
  int changes = 0;
};

// dbusmenu marks mnemonics with '_' and writes a literal one as "__".
QString plainLabel(const QString& label) {
  QString plain;
  // "_Open" becomes "Open" and "a__b" becomes "a_b": on a pair the index moves on to the second
  // underscore, which is kept. A single underscore at the very end is dropped.
  for (qsizetype i = 0; i < label.size(); ++i) {
    if (label[i] == QLatin1Char('_')) {
      if (i + 1 < label.size() && label[i + 1] == QLatin1Char('_')) plain += label[++i];
      continue;
    }
    plain += label[i];
  }
  return plain;
}

std::optional<std::vector<Entry>> parseLayout(const QDBusMessage& reply) {
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) {
    return std::nullopt;
  }
  // Argument 0 is the layout's revision, and argument 1 the root node: id, properties, children.
  // The const matters, since QDBusArgument picks its reading overloads of beginStructure and
  // beginArray for const objects and its writing ones otherwise.
  const QDBusArgument root = reply.arguments().at(1).value<QDBusArgument>();
  std::vector<Entry> entries;
  int id = 0;
  QVariantMap properties;
  root.beginStructure();
  root >> id >> properties;
  root.beginArray();
  while (!root.atEnd()) {
    QDBusVariant wrapped;
    root >> wrapped;
    const QDBusArgument child = wrapped.variant().value<QDBusArgument>();
    int childId = 0;
    QVariantMap childProperties;
    child.beginStructure();
    child >> childId >> childProperties;
    child.beginArray();
    // Submenu entries are read and thrown away. The argument is a stream, so the array must be
    // consumed to its end before it can be closed and the next child read.
    while (!child.atEnd()) {
      QDBusVariant grandchild;
      child >> grandchild;
    }
    child.endArray();
    child.endStructure();
    // dbusmenu leaves out properties that have their default value, so a missing "visible" means
    // shown and a missing label reads as empty, as for a separator.
    entries.push_back({plainLabel(childProperties.value(QStringLiteral("label")).toString()),
                       childProperties.value(QStringLiteral("visible"), true).toBool()});
  }
  root.endArray();
  root.endStructure();
  return entries;
}

// Slots and readMenu() run on the bus thread, waitFor() and want() on the driver's. The mutex is
// released around blocking D-Bus calls, so a slow tray cannot hold up the driver beyond its own
// deadline.
class Panel : public QObject, protected QDBusContext {
  Q_OBJECT
 public:
  explicit Panel(QDBusConnection connection) : connection_(std::move(connection)) {}

  // On the bus thread, from the watcher's RegisterStatusNotifierItem.
  void registerItem(const QString& serviceOrPath) {
    // Taken before the pid lookup below, which is a round trip to the bus and would otherwise
    // count as start-up time.
    const std::int64_t at = nowNs();
    // message() is valid only while the D-Bus call is being delivered, so the sender is copied
    // here and not looked up in the queued readMenu().
    const QString sender = message().service();
    QString service = serviceOrPath, path = kItemPath;
    // A program may register a service name or just an object path. "/StatusNotifierItem" sent by
    // ":1.42" gives service ":1.42" with that path, while a name is paired with the default path.
    if (serviceOrPath.startsWith(QLatin1Char('/'))) {
      service = sender;
      path = serviceOrPath;
    }
    // The bus knows which process owns the sender's connection. That pid is what ties the item to
    // the Process the driver started.
    const uint pid = connection_.interface()->servicePid(sender).value();
    {
      std::lock_guard lock(mutex_);
      Item& item = items_[pid];
      item.owner = sender;
      item.service = service;
      item.path = path;
      item.registeredAt = at;
    }
    changed_.notify_all();
    // After the registration's reply has gone out, as a host reads the item then.
    QMetaObject::invokeMethod(
        this, [this, pid] { readMenu(pid); }, Qt::QueuedConnection);
  }

  // On the driver's thread.
  std::optional<Item> waitFor(pid_t pid, const std::function<bool(const Item&)>& condition,
                              std::chrono::milliseconds deadline = kDeadline) {
    std::unique_lock lock(mutex_);
    // The condition runs with the mutex held, so it must not call back into the panel. The lookup
    // uses find, so waiting for a pid that has not registered adds no empty item.
    const bool met = changed_.wait_for(lock, deadline, [&] {
      auto it = items_.find(static_cast<uint>(pid));
      return it != items_.end() && condition(it->second);
    });
    if (!met) return std::nullopt;
    // Returns a copy, which the driver can read without the lock while the bus thread goes on
    // changing the original.
    return items_[static_cast<uint>(pid)];
  }

  // Call this before whatever causes the change. menuChanged() fetches the menu only when a title
  // is wanted, and a change that came earlier is not looked at again.
  void want(pid_t pid, const QString& title) {
    std::lock_guard lock(mutex_);
    items_[static_cast<uint>(pid)].wantedTitle = title;
  }

  void forget(pid_t pid) {
    std::lock_guard lock(mutex_);
    items_.erase(static_cast<uint>(pid));
  }

 public Q_SLOTS:
  // dbusmenu's LayoutUpdated or ItemsPropertiesUpdated from one of the items.
  void menuChanged() {
    const QString sender = message().service();
    uint pid = 0;
    QString service, menuPath, wanted;
    {
      std::lock_guard lock(mutex_);
      for (auto& [itemPid, item] : items_) {
        // The signal carries no pid, so the item is found by its connection's unique name, the one
        // recorded at registration.
        if (item.owner != sender) continue;
        ++item.changes;
        // Without a wanted title, or once it has been seen, the signal is only counted. This
        // avoids needless GetLayout calls to the tray, and titleAt keeps the first sighting.
        if (item.titleAt || item.wantedTitle.isEmpty()) return;
        pid = itemPid;
        service = item.service;
        menuPath = item.menuPath;
        wanted = item.wantedTitle;
      }
    }
    if (!pid) return;
    // The signal alone does not prove the new title can be read, so the menu is fetched again. A
    // failed call leaves titleAt at 0, and the next change signal tries again.
    const auto entries = layout(service, menuPath);
    if (!entries) return;
    // Taken after the reply, so the measured time includes the fetch that a real panel would need
    // as well.
    const std::int64_t at = nowNs();
    for (const Entry& entry : *entries) {
      if (entry.visible && entry.label == wanted) {
        {
          std::lock_guard lock(mutex_);
          items_[pid].titleAt = at;
        }
        changed_.notify_all();
        return;
      }
    }
  }

 private:
  std::optional<std::vector<Entry>> layout(const QString& service, const QString& menuPath) {
    auto call = QDBusMessage::createMethodCall(service, menuPath, kMenuInterface,
                                               QStringLiteral("GetLayout"));
    // Asks for the root item, id 0, at unlimited depth, -1, with an empty list of names, which
    // stands for all properties.
    call << 0 << -1 << QStringList();
    return parseLayout(connection_.call(call, QDBus::Block, kCallTimeoutMs));
  }

  void readMenu(uint pid) {
    QString service, path;
    {
      std::lock_guard lock(mutex_);
      service = items_[pid].service;
      path = items_[pid].path;
    }
    auto get =
        QDBusMessage::createMethodCall(service, path, kPropertiesInterface, QStringLiteral("Get"));
    get << kItemInterface << QStringLiteral("Menu");
    const QDBusMessage reply = connection_.call(get, QDBus::Block, kCallTimeoutMs);
    // Giving up here leaves listening false, so the driver's wait runs into its deadline and
    // reports the tray by name.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
    const QString menuPath =
        reply.arguments().at(0).value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
    if (menuPath.isEmpty()) return;

    // The menu may be exported a moment after the item: ask until it answers in full.
    const auto end = Clock::now() + kDeadline;
    std::int64_t at = 0;
    while (Clock::now() < end) {
      // The loop ends with a time only when a full menu has arrived. A refused call or a menu
      // still being filled sets the time back to 0 and is retried after 1 ms.
      const auto entries = layout(service, menuPath);
      at = nowNs();
      if (entries && entries->size() >= kMenuEntries) break;
      at = 0;
      std::this_thread::sleep_for(1ms);
    }
    if (!at) return;
    {
      std::lock_guard lock(mutex_);
      items_[pid].menuPath = menuPath;
      items_[pid].layoutAt = at;
    }
    changed_.notify_all();

    for (const char* name : {"LayoutUpdated", "ItemsPropertiesUpdated"}) {
      connection_.connect(service, menuPath, kMenuInterface, QString::fromLatin1(name), this,
                          SLOT(menuChanged()));
    }
    {
      std::lock_guard lock(mutex_);
      // Set after both subscriptions, and the last thing shown() needs. A change the driver causes
      // from then on reaches menuChanged().
      items_[pid].listening = true;
    }
    changed_.notify_all();
  }

  QDBusConnection connection_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<uint, Item> items_;
};

// The watcher interface, spelled out in full: Qt registers its tray only with a watcher
// whose introspection declares IsStatusNotifierHostRegistered.
class WatcherAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_CLASSINFO("D-Bus Introspection",
              "  <interface name=\"org.kde.StatusNotifierWatcher\">\n"
              "    <method name=\"RegisterStatusNotifierItem\">\n"
              "      <arg name=\"service\" type=\"s\" direction=\"in\"/>\n"
              "    </method>\n"
              "    <method name=\"RegisterStatusNotifierHost\">\n"
              "      <arg name=\"service\" type=\"s\" direction=\"in\"/>\n"
              "    </method>\n"
              "    <property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>\n"
              "    <property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>\n"
              "    <property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>\n"
              "    <signal name=\"StatusNotifierItemRegistered\">\n"
              "      <arg type=\"s\" direction=\"out\"/>\n"
              "    </signal>\n"
              "    <signal name=\"StatusNotifierItemUnregistered\">\n"
              "      <arg type=\"s\" direction=\"out\"/>\n"
              "    </signal>\n"
              "    <signal name=\"StatusNotifierHostRegistered\"/>\n"
              "  </interface>\n")
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)

 public:
  // As a child of the panel, the adaptor moves to the bus thread with it, is deleted with it, and
  // is exported when the panel is registered on the bus.
  explicit WatcherAdaptor(Panel* panel) : QDBusAbstractAdaptor(panel), panel_(panel) {}

  QStringList registeredItems() const { return {}; }
  // A false here would tell a tray that there is no panel to show it.
  bool hostRegistered() const { return true; }
  int protocolVersion() const { return 0; }

 public Q_SLOTS:
  void RegisterStatusNotifierItem(const QString& service) { panel_->registerItem(service); }
  void RegisterStatusNotifierHost(const QString&) {}

 Q_SIGNALS:
  void StatusNotifierItemRegistered(const QString& item);
  void StatusNotifierItemUnregistered(const QString& item);
  void StatusNotifierHostRegistered();

 private:
  Panel* panel_;
};

// ---- the benchmark ------------------------------------------------------------------------

struct Options {
  bool shortMode = false;
  std::string vostrel;
  std::string baseline;
  std::string stamp;
  fs::path work;
  std::string details;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Captures the index by reference, so taking a value also moves the loop past it. An option at
    // the end of the line has none and fails.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail("missing value after " + arg);
      return argv[++i];
    };
    if (arg == "--short") {
      o.shortMode = true;
    } else if (arg == "--vostrel") {
      o.vostrel = value();
    } else if (arg == "--baseline") {
      o.baseline = value();
    } else if (arg == "--stamp") {
      o.stamp = value();
    } else if (arg == "--work") {
      o.work = value();
    } else if (arg == "--details") {
      o.details = value();
    } else {
      fail("unknown argument " + arg);
    }
  }
  if (o.vostrel.empty() || o.baseline.empty() || o.stamp.empty() || o.work.empty()) {
    fail("--vostrel, --baseline, --stamp and --work are required");
  }
  return o;
}

class Bench {
 public:
  // Keeps references to the options and the panel, so both must outlive it. The work directory
  // must exist already, as the scripts are written here.
  Bench(const Options& options, Panel& panel)
      : o_(options),
        panel_(panel),
        details_(options.details.empty() ? (options.work / "details.txt").string()
                                         : options.details) {
    quiet_ = o_.work / "quiet-launcher.sh";
    gated_ = o_.work / "gated-launcher.sh";
    // Up to date: the start-up check prints nothing.
    write(quiet_, "exit 0\n");
    // A found update, told only once the panel follows the menu, so the round trip
    // starts from a known state; the script's last act notes its exit.
    write(gated_,
          "printf '%s\\n' \"$BENCH_VERSION\"\n"
          "read -r _ < \"$BENCH_GATE\"\n"
          "exec \"$BENCH_STAMP\" \"$BENCH_STAMP_FILE\"\n");
  }

  void startup();
  void idle();
  void parentExit();
  void checkRoundTrip();

 private:
  static void write(const fs::path& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    if (!out) fail("cannot write " + path.string());
  }

  // One file per program name. Process opens it for appending, so the starts of all measurements
  // add to the same log.
  fs::path log(const std::string& name) const { return o_.work / (name + ".log"); }

  // Sleeps for about 11.5 days, so in practice it ends only when the benchmark ends it.
  Process parent() { return Process({"/bin/sleep", "1000000"}, {}, log("parent")); }

  Process vostrel(const Process& parent, const fs::path& launcher,
                  const std::vector<std::string>& env = {}) {
    return Process({o_.vostrel, launcher.string(), std::to_string(parent.pid()), kRuntimeLabel},
                   env, log("vostrel"));
  }

  Process baseline(const Process& parent) {
    return Process({o_.baseline, quiet_.string(), std::to_string(parent.pid()), kRuntimeLabel}, {},
                   log("baseline"));
  }

  // listening is the last stage of a start, so the returned copy has registeredAt and layoutAt
  // filled in.
  Item shown(Process& process, const char* what) {
    auto item = panel_.waitFor(process.pid(), [](const Item& i) { return i.listening; });
    if (!item) {
      fail(format("%s (pid %d) did not show its item and menu within %llds%s", what, process.pid(),
                  static_cast<long long>(kDeadline.count()),
                  process.running() ? "" : "; it has ended"));
    }
    return *item;
  }

  const Options& o_;
  Panel& panel_;
  bench::Details details_;
  fs::path quiet_, gated_;
};

void Bench::startup() {
  const int trials = o_.shortMode ? 3 : 15;
  std::vector<double> vReg, vMenu, bReg, bMenu;
  // One untimed start of each first; then alternate which goes first.
  for (int i = -1; i < trials; ++i) {
    for (int k = 0; k < 2; ++k) {
      // An even i runs Vostrel first, an odd one the baseline. For the warm-up, -1 % 2 is -1 and
      // not 0, so k = 0 gives the baseline and k = 1 Vostrel.
      const bool isVostrel = (k == 0) == (i % 2 == 0);
      Process p = parent();
      const std::int64_t start = nowNs();
      Process tray = isVostrel ? vostrel(p, quiet_) : baseline(p);
      const Item item = shown(tray, isVostrel ? "vostrel" : "the baseline");
      tray.stop();
      panel_.forget(tray.pid());
      if (i < 0) continue;
      (isVostrel ? vReg : bReg).push_back(double(item.registeredAt - start) / 1e6);
      (isVostrel ? vMenu : bMenu).push_back(double(item.layoutAt - start) / 1e6);
    }
  }
  details_.samples("start-up registered ms vostrel", vReg);
  details_.samples("start-up registered ms baseline", bReg);
  details_.samples("start-up GetLayout ms vostrel", vMenu);
  details_.samples("start-up GetLayout ms baseline", bMenu);
  const double vr = bench::median(vReg), br = bench::median(bReg);
  const double vm = bench::median(vMenu), bm = bench::median(bMenu);
  bench::row("start-up: exec -> registered, median", format("%.1f ms", vr), format("%.1f ms", br),
             bench::ratio(vr, br), "<= 1.10x baseline", vr <= 1.1 * br);
  bench::row("start-up: exec -> GetLayout, median", format("%.1f ms", vm), format("%.1f ms", bm),
             bench::ratio(vm, bm), "<= 1.10x baseline", vm <= 1.1 * bm);
}

void Bench::idle() {
  const auto settle = o_.shortMode ? 1s : 3s;
  const auto memoryAt = o_.shortMode ? 2s : 30s;
  const auto window = o_.shortMode ? 4s : 120s;
  const double windowSeconds = std::chrono::duration<double>(window).count();

  Process p = parent();
  Process v = vostrel(p, quiet_);
  shown(v, "vostrel");
  Process b = baseline(p);
  shown(b, "the baseline");
  std::this_thread::sleep_for(settle);

  // Both trays run side by side through the same window, so other load on the machine falls on
  // both. The later moments are counted from this one, so the time spent reading /proc does not
  // lengthen the window.
  const auto start = Clock::now();
  const Usage v0 = usage(v.pid()), b0 = usage(b.pid());
  std::this_thread::sleep_until(start + memoryAt);
  const Memory vm = memory(v.pid()), bm = memory(b.pid());
  std::this_thread::sleep_until(start + window);
  const Usage v1 = usage(v.pid()), b1 = usage(b.pid());
  // Figures from a tray that died partway would look cheap, so they are refused before anything is
  // compared.
  if (!v.running() || !b.running()) fail("a tray ended while idle");

  const std::string vOut = readText(log("vostrel"));
  v.stop();
  b.stop();
  if (!vOut.empty()) {
    std::fprintf(stderr, "desktop-bench: note: vostrel wrote %zu bytes to its output\n",
                 vOut.size());
  }

  auto threads = [&](const char* who, const Usage& a, const Usage& z) {
    for (const auto& [tid, t] : z.threads) {
      const auto was = a.threads.find(tid);
      // A thread that started during the window has no earlier sample, so its counts are taken
      // from zero.
      const ThreadUsage before = was == a.threads.end() ? ThreadUsage{} : was->second;
      details_.note(format("idle %s thread %ld %-16s cpu %.3f ms, switches %ld", who, tid,
                           t.name.c_str(), double(t.cpuNs - before.cpuNs) / 1e6,
                           t.switches - before.switches));
    }
  };
  threads("vostrel", v0, v1);
  threads("baseline", b0, b1);

  const double vCpu = double(v1.cpuNs - v0.cpuNs) / 1e6, bCpu = double(b1.cpuNs - b0.cpuNs) / 1e6;
  // Milliseconds per clock tick: at 100 ticks a second it is 10, so 7 ticks of CPU time are shown
  // as 70 ms.
  const double tick = 1000.0 / double(sysconf(_SC_CLK_TCK));
  const double vTicks = double(v1.cpuTicks - v0.cpuTicks) * tick;
  const double bTicks = double(b1.cpuTicks - b0.cpuTicks) * tick;
  const std::string span = format("%.0f s", windowSeconds);
  bench::row("idle CPU, all threads, " + span, format("%.2f ms", vCpu), format("%.2f ms", bCpu),
             bench::ratio(vCpu, bCpu), "<= 1.20x baseline", vCpu <= 1.2 * bCpu);
  bench::row("idle CPU, utime+stime, " + span, format("%.0f ms", vTicks), format("%.0f ms", bTicks),
             bench::ratio(vTicks, bTicks), "(10 ms grain)", true);

  // Context switches stand for wake-ups, since a thread that sleeps and wakes gives up its CPU
  // each time. The counts run from the thread's start, so the first reading is subtracted.
  const long vWake = (v1.voluntary + v1.involuntary) - (v0.voluntary + v0.involuntary);
  const long bWake = (b1.voluntary + b1.involuntary) - (b0.voluntary + b0.involuntary);
  const long ownTimer = std::lround(windowSeconds / kTickSeconds);
  // The timer share cancels out, leaving the baseline's count as the limit. In a 120 s window the
  // timer makes 60 ticks, so a baseline of 70 gives 60 + (70 - 60) = 70. The split is shown in the
  // row's target.
  const long allowed = ownTimer + (bWake - ownTimer);
  details_.note(format("idle switches vostrel voluntary %ld involuntary %ld",
                       v1.voluntary - v0.voluntary, v1.involuntary - v0.involuntary));
  details_.note(format("idle switches baseline voluntary %ld involuntary %ld",
                       b1.voluntary - b0.voluntary, b1.involuntary - b0.involuntary));
  bench::row("idle wake-ups, all threads, " + span, format("%ld", vWake), format("%ld", bWake),
             bench::ratio(double(vWake), double(bWake)),
             format("<= %ld+(B-%ld) = %ld", ownTimer, ownTimer, allowed), vWake <= allowed);

  const std::string at = format("%.0f s", std::chrono::duration<double>(memoryAt).count());
  auto mib = [](long kib) { return format("%.2f MiB", double(kib) / 1024.0); };
  // The margin is absolute, not a ratio: up to 1024 KiB above the baseline passes. Being 512 KiB
  // below it shows as -0.50 and passes too.
  bench::row("idle RSS after " + at, mib(vm.rssKiB), mib(bm.rssKiB),
             bench::ratio(double(vm.rssKiB), double(bm.rssKiB)),
             format("<= B+1 MiB (%+.2f)", double(vm.rssKiB - bm.rssKiB) / 1024.0),
             vm.rssKiB - bm.rssKiB <= 1024);
  bench::row("idle private after " + at, mib(vm.privateKiB), mib(bm.privateKiB),
             bench::ratio(double(vm.privateKiB), double(bm.privateKiB)),
             format("<= B+1 MiB (%+.2f)", double(vm.privateKiB - bm.privateKiB) / 1024.0),
             vm.privateKiB - bm.privateKiB <= 1024);
}

void Bench::parentExit() {
  const int trials = o_.shortMode ? 3 : 20;
  // The parent ends at phases spread evenly over the tick (with jitter), in random
  // order, so the median and the worst case are those of an unknown moment.
  std::mt19937 random(12345);
  std::uniform_real_distribution<double> jitter(0.0, 1.0);
  std::vector<double> phases;
  // With 20 trials each phase falls in its own slot of 0.1 s: i = 0 gives 0 to 0.1 s, i = 19 gives
  // 1.9 to 2.0 s. The fixed seed repeats the same phases and order on the next run.
  for (int i = 0; i < trials; ++i) phases.push_back((i + jitter(random)) / trials * kTickSeconds);
  std::shuffle(phases.begin(), phases.end(), random);

  std::vector<double> delays;
  for (double phase : phases) {
    Process p = parent();
    Process v = vostrel(p, quiet_);
    const Item item = shown(v, "vostrel");
    // The item's time is turned back into a steady_clock moment, which needs both to count from
    // the same monotonic origin. A phase of 1.3 s ends the parent 1.3 s after its menu was read.
    std::this_thread::sleep_until(Clock::time_point(std::chrono::nanoseconds(item.layoutAt)) +
                                  std::chrono::nanoseconds(static_cast<std::int64_t>(phase * 1e9)));
    p.signal(SIGKILL);
    if (!p.waitExit(5s)) fail("the stand-in parent did not end");
    const std::int64_t gone = nowNs();  // reaped: from now on no probe can succeed
    const auto ended = v.waitExit(10s);
    if (!ended) fail("vostrel outlived its parent by 10 s");
    // A crash would also end the tray soon after its parent, so only a normal exit with status 0
    // counts as having followed it.
    if (!v.status() || !WIFEXITED(*v.status()) || WEXITSTATUS(*v.status()) != 0) {
      fail("vostrel did not end with status 0 after its parent");
    }
    delays.push_back(double(*ended - gone) / 1e9);
    v.stop();
    panel_.forget(v.pid());
  }
  details_.samples("parent exit -> vostrel exit s", delays);
  const double med = bench::median(delays), worst = bench::maximum(delays);
  // If the parent is checked once per 2 s tick and ends at an even spread of moments, the wait
  // averages half a tick, 1 s, and reaches a whole one at worst. The limits leave some room around
  // both.
  bench::row(format("parent exit -> exit, median of %d", trials), format("%.3f s", med), "-", "-",
             "about 1 s", med > 0.8 && med < 1.2);
  bench::row(format("parent exit -> exit, max of %d", trials), format("%.3f s", worst), "-", "-",
             "<= 2.1 s", worst <= 2.1);
}

void Bench::checkRoundTrip() {
  const int trials = o_.shortMode ? 3 : 15;
  std::vector<double> trips;
  for (int i = 0; i < trials; ++i) {
    // A different version in each trial, 9.4.1, 9.4.2 and so on, so a title left from an earlier
    // trial cannot be taken for the new one.
    const std::string version = format("9.4.%d", i + 1);
    const fs::path gate = o_.work / format("gate-%d", i);
    const fs::path stampFile = o_.work / format("check-stamp-%d", i);
    // mkfifo fails if the path exists, and an old stamp could be read as this trial's exit time,
    // so leftovers of a previous run are removed first.
    fs::remove(gate);
    fs::remove(stampFile);
    if (mkfifo(gate.c_str(), 0600) != 0) fail("mkfifo failed");

    Process p = parent();
    Process v = vostrel(p, gated_,
                        {"BENCH_VERSION=" + version, "BENCH_GATE=" + gate.string(),
                         "BENCH_STAMP=" + o_.stamp, "BENCH_STAMP_FILE=" + stampFile.string()});
    shown(v, "vostrel");
    // Set while the script is still held at its gate, so the title cannot change before the panel
    // is looking for it.
    panel_.want(v.pid(), QString::fromStdString(presentation::installEntryTitle(version)));

    // Lets the script end: the start-up check's reader is waiting on the gate by now.
    int fd = -1;
    const auto end = Clock::now() + kDeadline;
    // Opening a FIFO for writing without blocking fails until someone has it open for reading.
    // Success therefore shows that the script has reached its read, and a script that never does
    // cannot hang the benchmark.
    while ((fd = open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && Clock::now() < end) {
      std::this_thread::sleep_for(1ms);
    }
    if (fd < 0) fail("the launcher script never waited on its gate");
    // The leading colons are needed, as the class's own write() hides the system call. The newline
    // is what lets the script's read return.
    if (::write(fd, "go\n", 3) != 3) fail("cannot open the gate");
    close(fd);

    const auto item = panel_.waitFor(v.pid(), [](const Item& it) { return it.titleAt != 0; });
    if (!item) fail("the install entry never showed the version found");
    std::ifstream in(stampFile);
    long long exited = 0;
    if (!(in >> exited)) fail("the launcher script left no exit stamp");
    // The two times come from different processes but can be subtracted, since the monotonic clock
    // is shared by the whole system. The result is in milliseconds.
    trips.push_back(double(item->titleAt - exited) / 1e6);
    details_.note(format("check round trip %d: %.3f ms, %d menu change signals", i, trips.back(),
                         item->changes));
    v.stop();
    panel_.forget(v.pid());
  }
  details_.samples("check script exit -> title over D-Bus ms", trips);
  const double med = bench::median(trips);
  bench::row(format("check: exit -> title, median of %d", trials), format("%.2f ms", med), "-", "-",
             "< 5 ms", med < 5);
  bench::row(format("check: exit -> title, max of %d", trials),
             format("%.2f ms", bench::maximum(trips)), "-", "-", "(for reading)", true);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  // Installed before the first child starts, so an interrupted run can take down the groups
  // recorded up to then.
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) signal(signo, killGroupsAndExit);
  fs::create_directories(options.work);

  QCoreApplication app(argc, argv);
  // A connection of our own rather than sessionBus(): that one dispatches only once the
  // main thread runs an event loop, and ours waits on processes instead.
  const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
  QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("bench-panel"));
  if (!bus.isConnected()) fail("no session bus (DBUS_SESSION_BUS_ADDRESS)");

  QThread busThread;
  auto* panel = new Panel(bus);
  new WatcherAdaptor(panel);
  // Must come before registration on the bus: QtDBus delivers calls in the thread an object lives
  // in, and the main thread runs no event loop.
  panel->moveToThread(&busThread);
  busThread.start();
  // The object goes first, since a tray may call the watcher as soon as its name appears.
  if (!bus.registerObject(kWatcherPath, panel) || !bus.registerService(kWatcherService)) {
    fail("cannot own " + kWatcherService.toStdString());
  }

  {
    // Lives in a scope of its own, so it is gone before the panel it refers to is taken down.
    Bench bench(options, *panel);
    bench.startup();
    bench.idle();
    bench.parentExit();
    bench.checkRoundTrip();
  }

  bus.unregisterService(kWatcherService);
  bus.unregisterObject(kWatcherPath);
  // The panel belongs to the bus thread, so its deletion is queued there and not carried out from
  // this thread.
  QMetaObject::invokeMethod(panel, &QObject::deleteLater);
  busThread.quit();
  // A QThread must not be destroyed while it runs, so main waits for it before its locals go.
  busThread.wait();
  QDBusConnection::disconnectFromBus(QStringLiteral("bench-panel"));
  return 0;
}

#include "desktop_bench.moc"
