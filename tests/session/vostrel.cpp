#include "tests/session/vostrel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tests/support/programs.h"

namespace desktop {

std::string vostrelBinary() { return support::program("vostrel"); }

Vostrel::Vostrel(Session& session, pid_t parent, VostrelOptions options)
    : session_(session), dir_(session.userDir("vostrel")) {
  Environment env;
  if (!session.environment().count("XDG_RUNTIME_DIR")) {
    const auto runtimeDir = dir_ / "runtime";
    std::filesystem::create_directory(runtimeDir);
    chmod(runtimeDir.c_str(), 0700);
    env["XDG_RUNTIME_DIR"] = runtimeDir;
  }
  env["QT_QPA_PLATFORM"] = options.platform.empty() ? session.qtPlatform() : options.platform;
  env["LAUNCHER_LOG"] = dir_ / "launcher.log";
  env["LAUNCHER_VERSION"] = dir_ / "version";
  if (options.gate) {
    // The launcher may run as the session's user, not the test's.
    mkfifo((dir_ / "gate").c_str(), 0600);
    chmod((dir_ / "gate").c_str(), 0666);
    env["LAUNCHER_GATE"] = dir_ / "gate";
  }
  for (const auto& [key, value] : options.extraEnv) env[key] = value;
  setVersion(options.version);

  SpawnOptions spawn;
  spawn.argv = {
      options.binary.empty() ? session.runnable(vostrelBinary()).string() : options.binary,
      session.runnable(support::program("desktop-launcher")).string(), std::to_string(parent),
      options.label};
  spawn.env = env;
  spawn.stdoutPath = outDir_ / "stdout";
  spawn.stderrPath = outDir_ / "stderr";
  child_ = session.spawn(spawn);
}

Vostrel::~Vostrel() {
  // A launcher call still waiting at the gate must not outlive the test.
  int gate = open((dir_ / "gate").c_str(), O_WRONLY | O_NONBLOCK);
  // Without a gate, or with nobody reading it, the open fails at once and there is nothing to let
  // go.
  if (gate >= 0) {
    if (write(gate, "go\ngo\ngo\n", 9) < 0) {
    }
    close(gate);
  }
  child_.stop();
}

std::optional<Watcher::Item> Vostrel::registration() const {
  return session_.itemOfProcess(child_.pid());
}

const ItemView* Vostrel::item() {
  auto locate = [this] { return registration(); };
  if (!eventually([&] { return locate().has_value() || child_.poll(); }) || !locate()) {
    return nullptr;
  }
  if (!view_) view_ = std::make_unique<ItemView>(session_.bus(), locate);
  return view_.get();
}

bool Vostrel::activate() {
  const ItemView* view = item();
  return view && view->activate();
}

std::optional<Window> Vostrel::alert() {
  std::vector<Window> windows;
  eventually([&] {
    windows = session_.windowsOfProcess(child_.pid());
    return !windows.empty() || child_.poll();
  });
  if (windows.empty()) return std::nullopt;
  return windows.front();
}

std::optional<AlertText> Vostrel::alertText() const {
  std::optional<AlertText> text;
  eventually([&] {
    text = readAlert(session_.bus(), static_cast<uint>(child_.pid()));
    return text.has_value();
  });
  return text;
}

bool Vostrel::showsWindows() const { return !session_.windowsOfProcess(child_.pid()).empty(); }

bool Vostrel::answerAlert(const Window& window, const std::string& key) {
  // Keys go to the focused window: the alert must have been activated first.
  if (!eventually([&] { return session_.focusedWindow() == window; })) return false;
  if (!session_.pressKeys({key})) return false;
  return eventually([&] {
    auto windows = session_.windowsOfProcess(child_.pid());
    return std::find(windows.begin(), windows.end(), window) == windows.end();
  });
}

std::vector<std::string> Vostrel::launcherCalls() const {
  return support::readLines(dir_ / "launcher.log");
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

// An empty version removes the file; removing one that is not there is no error.
void Vostrel::setVersion(const std::string& version) {
  if (version.empty()) {
    std::filesystem::remove(dir_ / "version");
  } else {
    writeFile(dir_ / "version", version + "\n");
  }
}

StandInOptions inSession(const Session& session, StandInOptions options) {
  options.env = {};
  options.spawn = [&session](SpawnOptions spawn) { return session.spawn(std::move(spawn)); };
  options.program = [&session](const std::string& file) { return session.runnable(file).string(); };
  options.dir = session.userDir("parent");
  return options;
}

Running::Running(Session& session, VostrelOptions options)
    : parent(inSession(session)), vostrel(session, parent.pid(), std::move(options)) {
  if (parent.ready()) item = vostrel.item();
}

std::string Running::failure() const {
  if (!parent.ready()) return "the stand-in parent did not get ready";
  if (!item) return "no item registered";
  return {};
}

int glyphAlpha(const QImage& image, double x, double y) {
  // The canvas with a point of outline all round it, and a pixel for the outline's soft
  // edge, fills the square's width; where a point is a pixel or less, the outline takes
  // a whole pixel and has no soft edge.
  const double side = image.width();
  const double wide = (side - 2) / 24.0;
  const double scale = wide > 1 ? wide : (side - 2) / 22.0;
  const double left = (side - 22.0 * scale) / 2, top = (image.height() - 18.0 * scale) / 2;
  return qAlpha(
      image.pixel(static_cast<int>(left + x * scale), static_cast<int>(top + (18 - y) * scale)));
}

std::optional<bool> showsDot(const ItemView& item) {
  auto pixmaps = item.iconPixmaps();
  if (pixmaps.empty()) return std::nullopt;
  auto largest = std::max_element(pixmaps.begin(), pixmaps.end(),
                                  [](const auto& a, const auto& b) { return a.width < b.width; });
  // The dot's centre; the glyph itself never reaches there.
  return glyphAlpha(largest->image(), 20, 15) > 128;
}

}  // namespace desktop
