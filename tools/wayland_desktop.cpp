// wayland-desktop: the Wayland tier's own desktops (tests/session/wayland_session.h), for
// trying Vostrel by hand. tools/wayland-session starts it and asks it for what only the
// desktop can do; everything else runs inside the session as its user.
//
//   wayland-desktop serve KIND DIR     starts the desktop (KIND: sway, kwin, plasma or
//                                      gnome; PANEL=later: no panel yet), writes DIR/env
//                                      (its environment, a VAR=VALUE a line), DIR/user (the
//                                      uid its programs run as; empty: this process's) and
//                                      DIR/logs (the session's folder, kept), then serves
//                                      DIR/control until told to stop
//   wayland-desktop ask DIR COMMAND... one command to a desktop served in DIR; prints the
//                                      answer and exits 1 if it failed:
//       panel start|stop               the panel coming and going
//       shot FILE.png                  the whole output (on every desktop)
//       windows                        the compositor's record of the windows, one a line
//       stop                           everything ends
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/session/wayland_session.h"
#include "tests/support/files.h"

namespace {

using desktop::Compositor;
using desktop::Panel;

constexpr const char* kUsage =
    "usage: wayland-desktop serve sway|kwin|plasma|gnome DIR\n"
    "       wayland-desktop ask DIR panel start|stop | shot FILE.png | windows | stop\n";

int socketAt(const std::filesystem::path& path, bool listening) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.string().size() >= sizeof(address.sun_path)) return -1;
  path.string().copy(address.sun_path, sizeof(address.sun_path) - 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  const bool done = listening ? bind(fd, raw, sizeof address) == 0 && listen(fd, 4) == 0
                              : connect(fd, raw, sizeof address) == 0;
  if (!done) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(got));
  return text;
}

void writeAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote <= 0) return;
    done += size_t(wrote);
  }
}

// The answer to one command: its text, then "ok" or "failed" as its last line.
std::string answer(desktop::WaylandSession& session, const std::vector<std::string>& words,
                   bool& stop) {
  const std::string command = words.empty() ? "" : words[0];
  if (command == "panel" && words.size() == 2 && words[1] == "start") {
    return session.startPanel() ? "ok\n" : "the panel did not start\nfailed\n";
  }
  if (command == "panel" && words.size() == 2 && words[1] == "stop") {
    session.stopPanel();
    return "ok\n";
  }
  if (command == "shot" && words.size() == 2) {
    const auto shot = session.screenshot();
    if (!shot || !shot->save(QString::fromStdString(words[1]))) return "no screenshot\nfailed\n";
    return "ok\n";
  }
  if (command == "windows" && words.size() == 1) return session.describeWindows() + "ok\n";
  if (command == "stop" && words.size() == 1) {
    stop = true;
    return "ok\n";
  }
  return "unknown command\nfailed\n";
}

int serve(const std::string& kind, const std::filesystem::path& dir) {
  desktop::WaylandOptions options;
  options.panel = std::getenv("PANEL") == nullptr || std::string(std::getenv("PANEL")) != "later";
  if (kind == "sway") {
    options.compositor = Compositor::sway;
  } else if (kind == "kwin" || kind == "plasma") {
    options.compositor = Compositor::kwin;
    options.panelKind = kind == "plasma" ? Panel::plasma : Panel::waybar;
  } else if (kind == "gnome") {
    options.compositor = Compositor::gnome;
  } else {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string missing;
  if (!desktop::WaylandSession::available(options.compositor, options.panelKind, &missing)) {
    std::fprintf(stderr, "wayland-desktop: %s is not installed\n", missing.c_str());
    return 1;
  }
  // Kept: its logs are what one looks at after trying something by hand.
  setenv("VOSTREL_KEEP_TEMP", "1", 1);
  std::filesystem::create_directories(dir);
  desktop::WaylandSession session(options);
  if (!session.failure().empty()) {
    std::fprintf(stderr, "wayland-desktop: %s (logs in %s)\n", session.failure().c_str(),
                 session.dir().c_str());
    return 1;
  }
  std::string env;
  for (const auto& [key, value] : session.environment()) env += key + "=" + value + "\n";
  support::writeFile(dir / "env", env);
  support::writeFile(dir / "user", geteuid() == 0 ? "65534\n" : "");
  support::writeFile(dir / "logs", session.dir().string() + "\n");
  const auto control = dir / "control";
  std::filesystem::remove(control);
  const int listener = socketAt(control, true);
  if (listener < 0) {
    std::fprintf(stderr, "wayland-desktop: cannot serve %s\n", control.c_str());
    return 1;
  }
  std::printf("wayland-desktop: %s in %s, logs in %s\n", kind.c_str(), dir.c_str(),
              session.dir().c_str());
  std::fflush(stdout);
  for (bool stop = false; !stop;) {
    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // One command a connection: its words one a line, the end of the words its end.
    const std::vector<std::string> words = support::lines(readAll(client));
    writeAll(client, answer(session, words, stop));
    close(client);
  }
  close(listener);
  std::filesystem::remove(control);
  return 0;
}

int ask(const std::filesystem::path& dir, const std::vector<std::string>& words) {
  const int fd = socketAt(dir / "control", false);
  if (fd < 0) {
    std::fprintf(stderr, "wayland-desktop: no desktop served in %s\n", dir.c_str());
    return 1;
  }
  std::string text;
  for (const auto& word : words) text += word + "\n";
  writeAll(fd, text);
  shutdown(fd, SHUT_WR);
  std::string reply = readAll(fd);
  close(fd);
  const bool ok = reply.size() >= 3 && reply.compare(reply.size() - 3, 3, "ok\n") == 0;
  const std::size_t last = reply.rfind('\n', reply.size() >= 2 ? reply.size() - 2 : 0);
  const std::string body = last == std::string::npos ? "" : reply.substr(0, last + 1);
  std::fputs(body.c_str(), ok ? stdout : stderr);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "serve") {
    // The session talks D-Bus from this process, which needs a Qt application object.
    QCoreApplication app(argc, argv);
    // A shell that started it in the background ends it with SIGTERM: the session's
    // own programs end with it then.
    support::endChildrenOnSignals();
    return serve(args[1], args[2]);
  }
  if (args.size() >= 3 && args[0] == "ask") {
    return ask(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
  }
  std::fputs(kUsage, stderr);
  return 2;
}
