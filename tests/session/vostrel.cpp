#include "tests/session/vostrel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tests/support/programs.h"

namespace desktop {

std::string vostrelBinary() { return support::program("vostrel"); }

Vostrel::Vostrel(Session& session, pid_t parent, VostrelOptions options)
    : session_(session), dir_("run") {
  const auto runtimeDir = dir_ / "runtime";
  std::filesystem::create_directory(runtimeDir);
  chmod(runtimeDir.c_str(), 0700);
  Environment env = session.environment();
  env["XDG_RUNTIME_DIR"] = runtimeDir;
  env["QT_QPA_PLATFORM"] = session.qtPlatform();
  env["LAUNCHER_LOG"] = dir_ / "launcher.log";
  env["LAUNCHER_VERSION"] = dir_ / "version";
  if (options.gate) {
    mkfifo((dir_ / "gate").c_str(), 0600);
    env["LAUNCHER_GATE"] = dir_ / "gate";
  }
  for (const auto& [key, value] : options.extraEnv) env[key] = value;
  setVersion(options.version);

  SpawnOptions spawn;
  spawn.argv = {options.binary.empty() ? vostrelBinary() : options.binary,
                support::program("desktop-launcher"), std::to_string(parent),
                options.label};
  spawn.env = env;
  spawn.stdoutPath = dir_ / "stdout";
  spawn.stderrPath = dir_ / "stderr";
  child_ = Child(spawn);
}

Vostrel::~Vostrel() {
  // A launcher call still waiting at the gate must not outlive the test.
  int gate = open((dir_ / "gate").c_str(), O_WRONLY | O_NONBLOCK);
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
  if (!eventually([&] { return locate().has_value() || child_.poll(); }) || !locate()) {
    return nullptr;
  }
  if (!view_) view_ = std::make_unique<ItemView>(session_.bus(), locate);
  return view_.get();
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

void Vostrel::setVersion(const std::string& version) {
  if (version.empty()) {
    std::filesystem::remove(dir_ / "version");
  } else {
    writeFile(dir_ / "version", version + "\n");
  }
}

Running::Running(Session& session, VostrelOptions options)
    : parent(baseEnvironment()), vostrel(session, parent.pid(), std::move(options)) {
  if (parent.ready()) item = vostrel.item();
}

std::string Running::failure() const {
  if (!parent.ready()) return "the stand-in parent did not get ready";
  if (!item) return "no item registered";
  return {};
}

int glyphAlpha(const QImage& image, double x, double y) {
  const double scale = image.width() / 22.0;
  const double top = (image.height() - 18.0 * scale) / 2;
  return qAlpha(image.pixel(static_cast<int>(x * scale), static_cast<int>(top + (18 - y) * scale)));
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
