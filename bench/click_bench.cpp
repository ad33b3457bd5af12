// From a click on "Check for Updates…" to the alert's window mapped, the launcher
// answering at once: Vostrel against click-peer, a plain Qt program that runs the same
// launcher with QProcess and answers with a QMessageBox, in the same private desktop
// (Xvfb, openbox, a session bus and the benchmarks' panel).
//
//   click-bench --vostrel PATH --peer PATH --work DIR [--also NAME=PATH]... [--short]
//               [--details FILE]
//
// --also adds a column for another build of vostrel (one before a change), clicked in
// the same rounds; only this build's is judged. The panel clicks the entry over
// com.canonical.dbusmenu as a host does; the map is the X server's MapNotify of a dialog
// window of the program's (_NET_WM_PID), seen on an X connection of the bench's own.
// Then the panel reads the menu once (a round trip through the program's event loop,
// which by then has drawn the alert), the bench closes the window as a window manager's
// close button does, and waits for it to be destroyed before the next click.

#include <unistd.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusVariant>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "bench/desktop_panel.h"
#include "bench/options.h"
#include "bench/report.h"
#include "tests/session/tray_names.h"
#include "tests/session/x11_session.h"
#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/proc.h"

namespace bench {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMenuEntries = 7;
constexpr auto kDeadline = 30s;
constexpr char kCheckTitle[] = "Check for Updates\u2026";

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "click-bench: %s\n", why.c_str());
  std::exit(1);
}

// Every top-level window's map and destruction, as the X server tells them, stamped when
// they arrive. A window made on the root window is watched from its CreateNotify on; one
// the window manager then takes into its frame stays watched.
class MapWatch {
 public:
  explicit MapWatch(const std::string& display) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection_)) fail("cannot connect to " + display);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    pidAtom_ = atom("_NET_WM_PID");
    typeAtom_ = atom("_NET_WM_WINDOW_TYPE");
    dialogAtom_ = atom("_NET_WM_WINDOW_TYPE_DIALOG");
    protocolsAtom_ = atom("WM_PROTOCOLS");
    deleteAtom_ = atom("WM_DELETE_WINDOW");
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
    thread_ = std::thread([this] { read(); });
  }

  ~MapWatch() {
    // A window of the bench's own, destroyed: its DestroyNotify ends the reader.
    wake_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, wake_, root_, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_destroy_window(connection_, wake_);
    xcb_flush(connection_);
    thread_.join();
    xcb_disconnect(connection_);
  }

  struct Map {
    xcb_window_t window = 0;
    std::int64_t at = 0;
    bool late = false;  // already mapped when first seen: at is an upper bound
  };

  // The first dialog window of pid mapped after the first since maps seen. Only a
  // dialog counts: a window of the program's that flashes on the screen is no alert.
  std::optional<Map> alertOf(pid_t pid, std::size_t since, std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    std::size_t next = since;
    std::unique_lock lock(mutex_);
    for (;;) {
      while (next < maps_.size()) {
        const Map map = maps_[next++];
        lock.unlock();
        const bool ours = pidOf(map.window) == pid && isDialog(map.window);
        lock.lock();
        if (ours) return map;
      }
      if (changed_.wait_until(lock, end) == std::cv_status::timeout && next >= maps_.size())
        return std::nullopt;
    }
  }

  std::string describe(std::size_t since) {
    std::vector<Map> maps;
    {
      std::lock_guard lock(mutex_);
      maps.assign(maps_.begin() + long(since), maps_.end());
    }
    std::string text;
    {
      std::lock_guard lock(mutex_);
      for (std::size_t i = trace_.size() > 400 ? trace_.size() - 400 : 0; i < trace_.size(); ++i)
        if (trace_[i].find(" 6000") != std::string::npos ||
            trace_[i].find("mark") != std::string::npos)
          text += trace_[i] + "\n";
    }
    for (const Map& map : maps) text += format("map %u pid %d\n", map.window, pidOf(map.window));
    return text;
  }

  void mark(const std::string& what) {
    std::lock_guard lock(mutex_);
    trace_.push_back("mark " + what);
  }
  std::size_t mapsSeen() {
    std::lock_guard lock(mutex_);
    return maps_.size();
  }

  // As a window manager's close button asks.
  void close(xcb_window_t window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = protocolsAtom_;
    event.data.data32[0] = deleteAtom_;
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection_);
  }

  bool destroyed(xcb_window_t window, std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return destroyed_.count(window) > 0; });
  }

 private:
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, uint16_t(std::strlen(name)), name), nullptr);
    if (!reply) fail(std::string("no atom ") + name);
    const xcb_atom_t atom = reply->atom;
    free(reply);
    return atom;
  }

  // A property of 32-bit values (CARDINAL, ATOM), the first 16 of them.
  std::vector<uint32_t> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    auto* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, name, type, 0, 16), nullptr);
    std::vector<uint32_t> values;
    if (reply && reply->format == 32) {
      const auto* first = static_cast<const uint32_t*>(xcb_get_property_value(reply));
      values.assign(first, first + xcb_get_property_value_length(reply) / 4);
    }
    free(reply);
    return values;
  }

  pid_t pidOf(xcb_window_t window) {
    const auto pid = property(window, pidAtom_, XCB_ATOM_CARDINAL);
    return pid.size() == 1 ? pid_t(pid.front()) : 0;
  }

  bool isDialog(xcb_window_t window) {
    const auto types = property(window, typeAtom_, XCB_ATOM_ATOM);
    return std::find(types.begin(), types.end(), dialogAtom_) != types.end();
  }

  void mapped(xcb_window_t window, bool late) {
    std::lock_guard lock(mutex_);
    if (!seen_.insert(window).second) return;
    maps_.push_back({window, nowNs(), late});
    changed_.notify_all();
  }

  std::vector<std::string> trace_;
  void read() {
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection_)) {
      {
        std::lock_guard lock(mutex_);
        const auto* any = reinterpret_cast<xcb_map_notify_event_t*>(event);
        trace_.push_back(format("type %d event %x window %x", event->response_type & 0x7f,
                                any->event, any->window));
      }
      switch (event->response_type & 0x7f) {
        case XCB_CREATE_NOTIFY: {
          const auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
          if (created->parent != root_) break;
          const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
          xcb_change_window_attributes(connection_, created->window, XCB_CW_EVENT_MASK, &mask);
          // Mapped before the mask was set: seen now, late.
          auto* attributes = xcb_get_window_attributes_reply(
              connection_, xcb_get_window_attributes(connection_, created->window), nullptr);
          if (attributes) {
            std::lock_guard lock(mutex_);
            trace_.push_back(
                format("attributes of %x: %d", created->window, attributes->map_state));
          }
          if (attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED)
            mapped(created->window, true);
          free(attributes);
          break;
        }
        case XCB_MAP_NOTIFY:
          mapped(reinterpret_cast<xcb_map_notify_event_t*>(event)->window, false);
          break;
        case XCB_DESTROY_NOTIFY: {
          const xcb_window_t window = reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window;
          free(event);
          if (window == wake_) return;
          std::lock_guard lock(mutex_);
          destroyed_.insert(window);
          seen_.erase(window);
          changed_.notify_all();
          continue;
        }
        default:
          break;
      }
      free(event);
    }
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_atom_t pidAtom_ = 0, typeAtom_ = 0, dialogAtom_ = 0, protocolsAtom_ = 0, deleteAtom_ = 0;
  std::atomic<xcb_window_t> wake_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Map> maps_;
  std::set<xcb_window_t> seen_, destroyed_;
  std::thread thread_;
};

// CPU time of the live threads of pid, nanoseconds (schedstat).
std::int64_t threadsCpuNs(pid_t pid) {
  std::int64_t total = 0;
  for (const auto& thread : support::proc::threads(pid)) {
    const std::string task = "task/" + std::to_string(thread.id) + "/schedstat";
    total += std::strtoll(support::readFile(support::proc::path(pid, task)).c_str(), nullptr, 10);
  }
  return total;
}

// utime + stime of the whole process, its ended threads included, in milliseconds.
double processCpuMs(pid_t pid) {
  const auto stat = support::proc::stat(pid);
  if (!stat) return 0;
  return double(stat->userTicks + stat->systemTicks) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

struct Program {
  Program(std::string n, std::string p) : name(std::move(n)), path(std::move(p)) {}
  std::string name;
  std::string path;
  support::Child parent;
  support::Child process;
  desktop::Watcher::Item item;
  QString menuPath;
  int checkId = 0;
  std::vector<double> latencies;  // click -> mapped, ms
  std::vector<double> drawnCpu;   // the program's live threads, click -> drawn, ms
  std::vector<double> serverCpu;  // Xvfb, click -> drawn, ms
  double cpuBefore = 0;
  double cpuPerCheck = 0;  // utime + stime over the timed trials, ms per check
  int late = 0;
};

class ClickBench {
 public:
  ClickBench(const Options& options, desktop::X11Session& session, Panel& panel)
      : options_(options),
        session_(session),
        panel_(panel),
        work_(options.value("work")),
        details_(options.details.empty() ? (work_ / "details.txt").string() : options.details),
        watch_(session.display()),
        launcher_(work_ / "click-launcher.sh") {
    // A launcher that answers at once: up to date.
    std::ofstream(launcher_) << "exit 0\n";
  }

  void run() {
    std::vector<Program> programs;
    programs.emplace_back("vostrel", options_.value("vostrel"));
    for (const std::string& also : options_.all("also")) {
      const auto equals = also.find('=');
      if (equals == std::string::npos || equals == 0) fail("--also takes NAME=PATH: " + also);
      programs.emplace_back(also.substr(0, equals), also.substr(equals + 1));
    }
    programs.emplace_back("Qt peer", options_.value("peer"));
    for (Program& program : programs) start(program);

    const bool shortRun = options_.shortMode;
    const int warmUp = shortRun ? 1 : 3;
    const int rounds = shortRun ? 3 : 41;
    for (int i = 0; i < warmUp; ++i)
      for (Program& program : programs) trial(program, false);
    for (Program& program : programs) program.cpuBefore = processCpuMs(program.process.pid());
    for (int round = 0; round < rounds; ++round) {
      // Each program takes its turn first in turn.
      for (std::size_t n = 0; n < programs.size(); ++n)
        trial(programs[(std::size_t(round) + n) % programs.size()], true);
    }
    for (Program& program : programs) {
      program.cpuPerCheck = (processCpuMs(program.process.pid()) - program.cpuBefore) / rounds;
      details_.samples("click -> mapped ms, " + program.name, program.latencies);
      details_.samples("click -> drawn, live threads' CPU ms, " + program.name, program.drawnCpu);
      details_.samples("click -> drawn, Xvfb CPU ms, " + program.name, program.serverCpu);
      if (program.late)
        details_.note(format("%s: %d maps seen only once mapped (upper bounds)",
                             program.name.c_str(), program.late));
      if (program.process.poll()) fail(program.name + " ended during the bench");
      const std::string printed = support::readFile(log(program.name));
      if (program.name != "Qt peer" && !printed.empty())
        std::fprintf(stderr, "click-bench: note: %s wrote %zu bytes to its output\n",
                     program.name.c_str(), printed.size());
      program.process.stop();
      program.parent.stop();
    }

    const Program& peer = programs.back();
    auto each = [&](const std::string& figure, const char* target, bool judged,
                    const std::function<double(const Program&)>& value) {
      const double p = value(peer);
      for (std::size_t n = 0; n + 1 < programs.size(); ++n) {
        const double v = value(programs[n]);
        const bool ours = n == 0;
        row(ours ? figure : "  " + programs[n].name + " (for reading)", format("%.2f ms", v),
            format("%.2f ms", p), ratio(v, p), ours ? target : "(for reading)",
            !ours || !judged || v <= 1.5 * p);
      }
    };
    each(format("click -> alert mapped, median of %d", rounds), "<= 1.50x baseline", true,
         [](const Program& p) { return median(p.latencies); });
    each("click -> alert: process CPU per check", "(10 ms grain, mean)", false,
         [](const Program& p) { return p.cpuPerCheck; });
    each("click -> alert drawn: Xvfb CPU", "(for reading)", false,
         [](const Program& p) { return median(p.serverCpu); });
  }

 private:
  std::string log(const std::string& name) const {
    std::string file = name;
    for (char& c : file)
      if (c == ' ' || c == '/') c = '-';
    return (work_ / (file + ".log")).string();
  }

  support::Child spawn(const std::vector<std::string>& argv, const std::string& logName) {
    support::SpawnOptions spawn;
    spawn.argv = argv;
    spawn.env = session_.environment();
    spawn.env["XDG_RUNTIME_DIR"] = (work_ / "runtime").string();
    spawn.env["QT_QPA_PLATFORM"] = session_.qtPlatform();
    spawn.stdoutPath = log(logName);
    spawn.stderrPath = log(logName);
    return support::Child(spawn);
  }

  desktop::ItemView view(const Program& program) const {
    return desktop::ItemView(session_.watcher().connection(), program.item);
  }

  void start(Program& program) {
    program.parent = spawn({"/bin/sleep", "1000000"}, program.name + "-parent");
    program.process = spawn(
        {program.path, launcher_.string(), std::to_string(program.parent.pid()), "Bench runtime"},
        program.name);
    const auto shown = panel_.waitFor(
        program.process.pid(), [](const TrayItem& item) { return item.listening; }, kDeadline);
    if (!shown) fail(program.name + " did not show its item and menu");
    program.item.service = shown->service;
    program.item.path = shown->path;
    program.item.pid = uint(program.process.pid());
    program.menuPath = shown->menuPath;
    // Vostrel's start-up check is over once the entry can be chosen.
    const auto end = Clock::now() + kDeadline;
    while (Clock::now() < end) {
      if (const auto entries = view(program).menuAt(program.menuPath)) {
        for (const auto& entry : *entries)
          if (entry.label == QString::fromUtf8(kCheckTitle) && entry.enabled)
            program.checkId = entry.id;
      }
      if (program.checkId) return;
      std::this_thread::sleep_for(5ms);
    }
    fail(program.name + ": no enabled \"Check for Updates…\" entry in its menu");
  }

  void send(const Program& program, const char* event, int id, bool wait) {
    auto call = QDBusMessage::createMethodCall(program.item.service, program.menuPath,
                                               tray::kMenuInterface, QStringLiteral("Event"));
    call.setArguments(
        {id, QString::fromLatin1(event), QVariant::fromValue(QDBusVariant(QVariant(0))), 0u});
    QDBusConnection bus = session_.watcher().connection();
    if (!wait) {
      if (!bus.send(call)) fail("cannot send " + std::string(event));
      return;
    }
    const QDBusMessage reply = bus.call(call, QDBus::Block, 30000);
    if (reply.type() != QDBusMessage::ReplyMessage)
      fail(program.name + ": " + event + " failed: " + reply.errorMessage().toStdString());
  }

  void trial(Program& program, bool timed) {
    const pid_t pid = program.process.pid();
    const pid_t server = session_.serverPid();
    // The menu opens first, as a panel opens it before a click.
    auto aboutToShow =
        QDBusMessage::createMethodCall(program.item.service, program.menuPath, tray::kMenuInterface,
                                       QStringLiteral("AboutToShow"));
    aboutToShow.setArguments({0});
    session_.watcher().connection().call(aboutToShow, QDBus::Block, 30000);
    send(program, "opened", 0, true);

    watch_.mark(program.name);
    const std::size_t since = watch_.mapsSeen();
    const std::int64_t cpu0 = threadsCpuNs(pid), server0 = threadsCpuNs(server);
    const std::int64_t clicked = nowNs();
    send(program, "clicked", program.checkId, false);
    send(program, "closed", 0, false);
    const auto map = watch_.alertOf(pid, since, kDeadline);
    if (!map) {
      std::string state;
      if (const auto entries = view(program).menuAt(program.menuPath))
        state = desktop::describe(*entries);
      state += watch_.describe(since);
      state += session_.x({"xwininfo", "-root", "-tree"}).value_or("");
      fail(program.name + ": no window mapped after click " + std::to_string(trials_) +
           "; its menu now:\n" + state);
    }
    ++trials_;
    // Once the program answers the panel again, its event loop has drawn the alert.
    if (!view(program).menuAt(program.menuPath)) fail(program.name + ": the menu went away");
    const std::int64_t cpu1 = threadsCpuNs(pid), server1 = threadsCpuNs(server);
    watch_.close(map->window);
    if (!watch_.destroyed(map->window, kDeadline)) fail(program.name + ": the alert did not close");
    if (!timed) return;
    program.latencies.push_back(double(map->at - clicked) / 1e6);
    program.drawnCpu.push_back(double(cpu1 - cpu0) / 1e6);
    program.serverCpu.push_back(double(server1 - server0) / 1e6);
    if (map->late) ++program.late;
  }

  const Options& options_;
  desktop::X11Session& session_;
  Panel& panel_;
  fs::path work_;
  Details details_;
  MapWatch watch_;
  fs::path launcher_;
  int trials_ = 0;
};

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  const bench::Options options = bench::parseOptions(
      argc, argv, "", {"vostrel", "peer", "work", "also"}, {"vostrel", "peer", "work"});
  support::endChildrenOnSignals();
  const bench::fs::path work = options.value("work");
  bench::fs::create_directories(work / "runtime");
  bench::fs::permissions(work / "runtime", bench::fs::perms::owner_all);

  QCoreApplication app(argc, argv);
  std::string missing;
  if (!desktop::X11Session::available(&missing)) bench::fail(missing + " is not installed");
  desktop::SessionOptions sessionOptions;
  // Alerts are windows a window manager frames, places and focuses.
  sessionOptions.windowManager = true;
  desktop::X11Session session(sessionOptions);
  if (!session.failure().empty()) bench::fail(session.failure());
  auto* panel = new bench::Panel(session, bench::kMenuEntries);
  {
    bench::ClickBench bench(options, session, *panel);
    bench.run();
  }
  // Off the watcher's thread, where it lives, before the session goes.
  QMetaObject::invokeMethod(
      panel, [panel] { delete panel; }, Qt::BlockingQueuedConnection);
  return 0;
}
