/*
 * Runs the programs a desktop test needs and polls for what they do. StandIn starts the parent
 * process, whose pid a test hands to Vostrel; Vostrel then runs the tested binary against a
 * Session, with its own scratch directory. Log, version and gate files in that directory link the
 * test to the launcher that Vostrel is given. DesktopTest creates the Session before the test body
 * and drops it afterwards. Most waits go through eventually(), and the free functions at the end
 * pick menus, icons and window listings apart.
 */
#include "tests/desktop/fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace desktop {

// A final newline adds no empty entry: "a\nb\n" gives two lines, and empty text gives none.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) result.push_back(line);
  return result;
}

// A variable that is set but empty counts as unset, so the path built into the tests is used.
std::string vostrelBinary() {
  const char* chosen = std::getenv("VOSTREL_TEST_BINARY");
  return chosen && *chosen ? chosen : VOSTREL_BINARY;
}

// ---- the stand-in parent ----

StandIn::StandIn(const Environment& env, std::vector<std::string> terminal, bool ignoreTerm)
    : log_(dir_ / "parent.log"), pidFile_(dir_ / "parent.pid"), inTerminal_(!terminal.empty()) {
  std::string command = "exec '" + std::string(STANDIN_PARENT) + "' '" + log_.string() + "'" +
                        (ignoreTerm ? " --ignore-term" : "");
  SpawnOptions options;
  options.env = env;
  options.stdoutPath = dir_ / "parent.out";
  options.stderrPath = dir_ / "parent.err";
  if (inTerminal_) {
    // The shell writes its id and becomes the stand-in, so the terminal is its parent.
    options.argv = std::move(terminal);
    options.argv.insert(options.argv.end(), {"-e", "/bin/sh", "-c",
                                             "echo $$ > '" + pidFile_.string() + "'; " + command});
  } else {
    options.argv = {"/bin/sh", "-c", command};
  }
  child_ = Child(options);
}

bool StandIn::ready() const {
  return eventually([&] {
    auto log = this->log();
    return !log.empty() && log.front() == "ready" && pid() > 0;
  });
}

std::vector<std::string> StandIn::log() const { return lines(readFile(log_)); }

std::vector<std::string> StandIn::logOnce(std::size_t count) const {
  // The outcome of the wait is dropped on purpose: on a timeout the caller gets the shorter log,
  // and its comparison shows what is missing. Lines beyond count are returned too.
  eventually([&] { return log().size() >= count; });
  return log();
}

pid_t StandIn::pid() const {
  if (!inTerminal_) return child_.pid();
  // Until the file holds a number, stol throws; the 0 returned then keeps ready() waiting.
  try {
    return static_cast<pid_t>(std::stol(readFile(pidFile_)));
  } catch (...) {
    return 0;
  }
}

// ---- vostrel ----

Vostrel::Vostrel(Session& session, pid_t parent, VostrelOptions options)
    : session_(session), dir_("run") {
  const auto runtimeDir = dir_ / "runtime";
  std::filesystem::create_directory(runtimeDir);
  // The mode given at creation depends on the umask, while a runtime directory must be open to its
  // owner alone.
  chmod(runtimeDir.c_str(), 0700);
  Environment env = session.environment();
  env["XDG_RUNTIME_DIR"] = runtimeDir;
  env["QT_QPA_PLATFORM"] = "xcb";
  env["LAUNCHER_LOG"] = dir_ / "launcher.log";
  env["LAUNCHER_VERSION"] = dir_ / "version";
  if (options.gate) {
    mkfifo((dir_ / "gate").c_str(), 0600);
    env["LAUNCHER_GATE"] = dir_ / "gate";
  }
  // Applied after the defaults above, so a test can replace any of them.
  for (const auto& [key, value] : options.extraEnv) env[key] = value;
  // Must come before the spawn, since Vostrel checks for updates as it starts.
  setVersion(options.version);

  SpawnOptions spawn;
  spawn.argv = {vostrelBinary(), DESKTOP_LAUNCHER, std::to_string(parent), options.label};
  spawn.env = env;
  spawn.stdoutPath = dir_ / "stdout";
  spawn.stderrPath = dir_ / "stderr";
  child_ = Child(spawn);
}

Vostrel::~Vostrel() {
  // A launcher call still waiting at the gate must not outlive the test.
  int gate = open((dir_ / "gate").c_str(), O_WRONLY | O_NONBLOCK);
  // Without a gate, or with nobody reading it, the nonblocking open fails at once, so teardown
  // cannot hang here.
  if (gate >= 0) {
    if (write(gate, "go\ngo\ngo\n", 9) < 0) {
    }
    close(gate);
  }
  child_.stop();
}

const ItemView* Vostrel::item() {
  auto locate = [this]() -> std::optional<Watcher::Item> {
    Watcher* watcher = session_.panel();
    if (!watcher) return std::nullopt;
    return watcher->itemOfProcess(static_cast<uint>(child_.pid()));
  };
  // The wait also ends when the process does, so a crash does not cost the full timeout; the
  // second locate() tells the two outcomes apart.
  if (!eventually([&] { return locate().has_value() || child_.poll(); }) || !locate()) {
    return nullptr;
  }
  // Built once and owned here: later calls return the same pointer, valid as long as this object.
  if (!view_) view_ = std::make_unique<ItemView>(session_.bus(), locate);
  return view_.get();
}

std::optional<unsigned long> Vostrel::alert() {
  std::vector<unsigned long> windows;
  eventually([&] {
    windows = session_.windowsOf(child_.pid());
    return !windows.empty() || child_.poll();
  });
  if (windows.empty()) return std::nullopt;
  // Takes the first window listed, which suits a process whose only window is its alert. Where the
  // tray icon is a window too, the caller has to tell them apart by id.
  return windows.front();
}

std::optional<AlertText> Vostrel::alertText() const {
  std::optional<AlertText> text;
  // Asks over the bus instead of listing windows, so an alert can be read even while no monitor
  // shows it.
  eventually([&] {
    text = readAlert(session_.bus(), static_cast<uint>(child_.pid()));
    return text.has_value();
  });
  return text;
}

bool Vostrel::showsWindows() const { return !session_.windowsOf(child_.pid()).empty(); }

bool Vostrel::answerAlert(unsigned long window, const std::string& key) {
  // Keys go to the focused window: the alert must have been activated first.
  if (!eventually([&] { return session_.activeWindow() == window; })) return false;
  if (!session_.x({"xdotool", "key", "--clearmodifiers", key})) return false;
  // Success means the window has gone, not merely that the key was sent.
  return eventually([&] {
    auto windows = session_.windowsOf(child_.pid());
    return std::find(windows.begin(), windows.end(), window) == windows.end();
  });
}

std::vector<std::string> Vostrel::launcherCalls() const {
  return lines(readFile(dir_ / "launcher.log"));
}

bool Vostrel::release() {
  int gate = -1;
  // Opening for writing without blocking works only once the script waits to read.
  eventually([&] {
    gate = open((dir_ / "gate").c_str(), O_WRONLY | O_NONBLOCK);
    return gate >= 0;
  });
  if (gate < 0) return false;
  bool written = write(gate, "go\n", 3) == 3;
  close(gate);
  return written;
}

void Vostrel::setVersion(const std::string& version) {
  if (version.empty()) {
    // Removing a file that is not there is no error, so the constructor can pass an empty version
    // on a fresh directory.
    std::filesystem::remove(dir_ / "version");
  } else {
    writeFile(dir_ / "version", version + "\n");
  }
}

// ---- the test base ----

void DesktopTest::SetUp() {
  std::string missing;
  if (!Session::available(&missing)) {
    GTEST_SKIP() << missing << " is not installed; the desktop tests need Xvfb and dbus-daemon";
  }
  // sessionOptions() is virtual; calling it here and not in a constructor lets a derived fixture's
  // choice count.
  session_ = std::make_unique<Session>(sessionOptions());
  ASSERT_EQ(session_->failure(), "");
}

// The test body's locals, which hold references to the session, are gone by now. After a skip the
// pointer is null and this does nothing.
void DesktopTest::TearDown() { session_.reset(); }

std::vector<MenuEntry> DesktopTest::menuWhen(
    const ItemView& item, const std::function<bool(const std::vector<MenuEntry>&)>& condition,
    const std::string& what) {
  std::vector<MenuEntry> menu;
  bool held = eventually([&] {
    menu = item.menu();
    return condition(menu);
  });
  // A failed expectation does not stop the test: the caller still gets the last menu read.
  EXPECT_TRUE(held) << "the menu never came to " << what << "; it reads:\n" << describe(menu);
  return menu;
}

// Coordinates are on a grid 22 wide and 18 high, centred vertically, with y counted upwards. In a
// 44x44 image the scale is 2 and top is 4, so (20, 15) reads pixel (40, 10). x must stay below 22,
// which would fall one past the last column.
int glyphAlpha(const QImage& image, double x, double y) {
  const double scale = image.width() / 22.0;
  const double top = (image.height() - 18.0 * scale) / 2;
  return qAlpha(image.pixel(static_cast<int>(x * scale), static_cast<int>(top + (18 - y) * scale)));
}

std::optional<bool> showsDot(const ItemView& item) {
  auto pixmaps = item.iconPixmaps();
  // No icon at all is kept apart from an icon without a dot.
  if (pixmaps.empty()) return std::nullopt;
  auto largest = std::max_element(pixmaps.begin(), pixmaps.end(),
                                  [](const auto& a, const auto& b) { return a.width < b.width; });
  // The dot's centre; the glyph itself never reaches there.
  return glyphAlpha(largest->image(), 20, 15) > 128;
}

MenuEntry find(const std::vector<MenuEntry>& menu, const QString& label) {
  for (const auto& entry : menu) {
    if (!entry.separator && entry.label == label) return entry;
  }
  ADD_FAILURE() << "no entry \"" << label.toStdString() << "\" in\n" << describe(menu);
  // The blank entry lets the test run on after the recorded failure.
  return {};
}

bool enabledIn(const std::vector<MenuEntry>& menu, const QString& label) {
  return std::any_of(menu.begin(), menu.end(), [&](const MenuEntry& entry) {
    return !entry.separator && entry.label == label && entry.enabled;
  });
}

bool shownIn(const std::vector<MenuEntry>& menu, const QString& label) {
  return std::any_of(menu.begin(), menu.end(), [&](const MenuEntry& entry) {
    return !entry.separator && entry.label == label && entry.visible;
  });
}

// Only whole lower-case hexadecimal words count: "0x1a" is taken, "0x1a," and a bare "0x" are not,
// so callers turn commas into spaces first. An empty marker admits every line; order and
// duplicates are kept.
std::vector<std::string> windowIds(const std::string& tree, const std::string& marker) {
  std::vector<std::string> ids;
  std::istringstream lines(tree);
  for (std::string line; std::getline(lines, line);) {
    if (!marker.empty() && line.find(marker) == std::string::npos) continue;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      if (word.size() > 2 && word.rfind("0x", 0) == 0 &&
          word.find_first_not_of("0123456789abcdef", 2) == std::string::npos) {
        ids.push_back(word);
      }
    }
  }
  return ids;
}

}  // namespace desktop
