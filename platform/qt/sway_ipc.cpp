// sway's and i3's IPC as one of the registry's mechanisms: the socket named by SWAYSOCK
// (or I3SOCK) answers "get_tree" with every window, native Wayland and XWayland ones
// alike, and focuses one on a command naming its container. Unlike an EWMH request,
// the command focuses whatever "focus_on_window_activation" says.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/qt/terminal_windows_p.h"

namespace vostrel::platform::qt {

namespace {

// i3's framing, which sway keeps: "i3-ipc", the payload's length and the message type
// (both 32 bits, the host's byte order), then the payload (JSON).
constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::size_t kHeaderSize = sizeof kMagic + 8;
constexpr std::uint32_t kRunCommand = 0;
constexpr std::uint32_t kGetTree = 4;

// A compositor that does not answer must not hold the main thread for long.
constexpr std::chrono::milliseconds kTimeout{2000};
// Far above any real tree (a few KiB per window); a bound on what is read.
constexpr std::uint32_t kMaxReply = 64u << 20;

std::string socketPath() {
  for (const char* name : {"SWAYSOCK", "I3SOCK"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return {};
}

class IpcSocket {
 public:
  explicit IpcSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) return;
    // A Unix socket connects at once or not at all (EAGAIN: its backlog is full).
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~IpcSocket() {
    if (fd_ >= 0) close(fd_);
  }
  IpcSocket(const IpcSocket&) = delete;
  IpcSocket& operator=(const IpcSocket&) = delete;

  bool connected() const { return fd_ >= 0; }

  // Sends one message and reads the reply to it; nullopt on any failure or timeout.
  std::optional<QByteArray> request(std::uint32_t type, const QByteArray& payload) {
    if (fd_ < 0) return std::nullopt;
    deadline_ = std::chrono::steady_clock::now() + kTimeout;
    QByteArray message(kMagic, sizeof kMagic);
    const std::uint32_t header[2] = {std::uint32_t(payload.size()), type};
    message.append(reinterpret_cast<const char*>(header), sizeof header);
    message.append(payload);
    if (!writeAll(message)) return std::nullopt;

    QByteArray head;
    if (!readExactly(kHeaderSize, head) || std::memcmp(head.constData(), kMagic, sizeof kMagic))
      return std::nullopt;
    std::uint32_t reply[2];
    std::memcpy(reply, head.constData() + sizeof kMagic, sizeof reply);
    if (reply[0] > kMaxReply || reply[1] != type) return std::nullopt;
    QByteArray body;
    if (!readExactly(reply[0], body)) return std::nullopt;
    return body;
  }

 private:
  bool wait(short events) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd_, events, 0};
    const int n = poll(&ready, 1, int(left.count()));
    return n == 1 && (ready.revents & events);
  }

  bool writeAll(const QByteArray& data) {
    qsizetype sent = 0;
    while (sent < data.size()) {
      const ssize_t n =
          send(fd_, data.constData() + sent, std::size_t(data.size() - sent), MSG_NOSIGNAL);
      if (n > 0) {
        sent += n;
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        if (errno == EAGAIN && !wait(POLLOUT)) return false;
      } else {
        return false;
      }
    }
    return true;
  }

  bool readExactly(std::size_t size, QByteArray& into) {
    into.resize(qsizetype(size));
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = recv(fd_, into.data() + got, size - got, 0);
      if (n > 0) {
        got += std::size_t(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        if (errno == EAGAIN && !wait(POLLIN)) return false;
      } else {
        return false;
      }
    }
    return true;
  }

  int fd_ = -1;
  std::chrono::steady_clock::time_point deadline_;
};

std::uint64_t positive(const QJsonValue& value) {
  const qint64 number = value.toInteger(0);
  return number > 0 ? std::uint64_t(number) : 0;
}

// Children in the order of the node's "focus" list (most recently focused first), so
// the walk meets the windows most recently focused first.
void collect(const QJsonObject& node, std::vector<TerminalWindow>& into, int depth = 0) {
  if (depth > 256) return;
  const QString type = node.value(QLatin1String("type")).toString();
  const bool container = type == QLatin1String("con") || type == QLatin1String("floating_con");
  const qint64 pid = node.value(QLatin1String("pid")).toInteger(0);
  const std::uint64_t x11Window = positive(node.value(QLatin1String("window")));
  const std::uint64_t id = positive(node.value(QLatin1String("id")));
  if (container && id && (pid > 0 || x11Window)) {
    TerminalWindow window;
    window.mechanism = Mechanism::swayIpc;
    window.handle = id;
    window.pid = pid > 0 && pid <= INT32_MAX ? pid_t(pid) : 0;
    window.x11Window = x11Window;
    const QJsonValue appId = node.value(QLatin1String("app_id"));
    if (appId.isString()) {
      window.instance = window.klass = appId.toString().toStdString();
    } else {
      const QJsonObject properties = node.value(QLatin1String("window_properties")).toObject();
      window.instance = properties.value(QLatin1String("instance")).toString().toStdString();
      window.klass = properties.value(QLatin1String("class")).toString().toStdString();
    }
    into.push_back(std::move(window));
  }

  std::vector<QJsonObject> children;
  for (const char* list : {"nodes", "floating_nodes"})
    for (const QJsonValue child : node.value(QLatin1String(list)).toArray())
      if (child.isObject()) children.push_back(child.toObject());
  std::vector<bool> visited(children.size(), false);
  for (const QJsonValue focused : node.value(QLatin1String("focus")).toArray()) {
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (visited[i] || positive(children[i].value(QLatin1String("id"))) != positive(focused))
        continue;
      visited[i] = true;
      collect(children[i], into, depth + 1);
    }
  }
  for (std::size_t i = 0; i < children.size(); ++i)
    if (!visited[i]) collect(children[i], into, depth + 1);
}

class SwayBackend : public WindowBackend {
 public:
  std::optional<std::vector<TerminalWindow>> windows() override {
    IpcSocket ipc(socketPath());
    if (!ipc.connected()) return std::nullopt;
    const auto reply = ipc.request(kGetTree, {});
    if (!reply) return std::nullopt;
    const QJsonDocument tree = QJsonDocument::fromJson(*reply);
    if (!tree.isObject()) return std::nullopt;
    std::vector<TerminalWindow> found;
    collect(tree.object(), found);
    return found;
  }

  // The windows come most recently focused first: focusing them in reverse leaves that
  // one focused. Only container ids, which are numbers, go into the command.
  bool focus(pid_t, const std::vector<std::uint64_t>& windows, bool allWindows) override {
    if (windows.empty()) return false;
    QByteArray command;
    const std::size_t count = allWindows ? windows.size() : 1;
    for (std::size_t i = count; i-- > 0;) {
      if (!command.isEmpty()) command += ';';
      command += "[con_id=" + QByteArray::number(qulonglong(windows[i])) + "] focus";
    }
    IpcSocket ipc(socketPath());
    const auto reply = ipc.request(kRunCommand, command);
    if (!reply) return false;
    const QJsonDocument results = QJsonDocument::fromJson(*reply);
    if (!results.isArray() || results.array().isEmpty()) return false;
    for (const QJsonValue result : results.array())
      if (!result.toObject().value(QLatin1String("success")).toBool()) return false;
    return true;
  }
};

}  // namespace

std::unique_ptr<WindowBackend> makeSwayBackend() { return std::make_unique<SwayBackend>(); }

}  // namespace vostrel::platform::qt
