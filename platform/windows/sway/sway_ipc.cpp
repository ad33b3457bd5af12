// sway's and i3's IPC as one of the registry's mechanisms: the socket named by SWAYSOCK
// (or I3SOCK) answers "get_tree" with every window, native Wayland and XWayland ones
// alike, and focuses one on a command naming its container. Unlike an EWMH request,
// the command focuses whatever "focus_on_window_activation" says. Every request runs on
// the sway thread (peer_thread_p.h): the socket is read there with a deadline, and a tree
// of any size is parsed there, never on the main thread.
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
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "platform/windows/peer_thread_p.h"
#include "platform/windows/window_backend_p.h"

namespace vostrel::platform::qt {

namespace {

using Clock = std::chrono::steady_clock;

// i3's framing, which sway keeps: "i3-ipc", the payload's length and the message type
// (both 32 bits, the host's byte order), then the payload (JSON). Events have the
// type's high bit set.
constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::size_t kHeaderSize = sizeof kMagic + 8;
constexpr std::uint32_t kRunCommand = 0;
constexpr std::uint32_t kSubscribe = 2;
constexpr std::uint32_t kGetTree = 4;
constexpr std::uint32_t kWindowEvent = 0x80000003;

// How long one request may take; a compositor that answers later counts as absent.
constexpr std::chrono::milliseconds kTimeout{2000};
// How long the main thread waits for an answer: the request's time and the parse after it.
constexpr std::chrono::milliseconds kAnswerDeadline{3000};
// How long an alert that sway does not show yet waits for it to come.
constexpr std::chrono::milliseconds kWindowWait{10000};
// A real tree takes a few KiB per window; a larger answer is refused unread.
constexpr std::uint32_t kMaxReply = 4u << 20;

std::string socketPath() {
  for (const char* name : {"SWAYSOCK", "I3SOCK"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return {};
}

// Where the socket is and how long to wait for it, as the main thread sees them when it
// asks.
struct Peer {
  std::string path = socketPath();
  std::chrono::milliseconds timeout = patience(kTimeout);
  std::chrono::milliseconds windowWait = patience(kWindowWait);
};
Peer peer() { return {}; }

struct Message {
  std::uint32_t type = 0;
  QByteArray payload;
};

// One connection to the socket, which gives up at a deadline or once its request is
// cancelled.
class IpcSocket {
 public:
  IpcSocket(const std::string& path, std::chrono::milliseconds timeout,
            const Cancellation& cancellation)
      : timeout_(timeout), cancellation_(cancellation) {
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

  // Sends one message and reads the reply to it; nullopt on any failure or at the
  // deadline.
  std::optional<QByteArray> request(std::uint32_t type, const QByteArray& payload) {
    const Clock::time_point deadline = Clock::now() + timeout_;
    if (!send(type, payload, deadline)) return std::nullopt;
    auto reply = receive(deadline);
    // Events come only after a subscription, which is made on a connection of its own.
    if (!reply || reply->type != type) return std::nullopt;
    return std::move(reply->payload);
  }

  bool send(std::uint32_t type, const QByteArray& payload, Clock::time_point deadline) {
    if (fd_ < 0) return false;
    QByteArray message(kMagic, sizeof kMagic);
    const std::uint32_t header[2] = {std::uint32_t(payload.size()), type};
    message.append(reinterpret_cast<const char*>(header), sizeof header);
    message.append(payload);
    return writeAll(message, deadline);
  }

  // The next message, a reply or an event.
  std::optional<Message> receive(Clock::time_point deadline) {
    if (fd_ < 0) return std::nullopt;
    char head[kHeaderSize];
    if (!readExactly(head, kHeaderSize, deadline) || std::memcmp(head, kMagic, sizeof kMagic))
      return std::nullopt;
    std::uint32_t header[2];
    std::memcpy(header, head + sizeof kMagic, sizeof header);
    if (header[0] > kMaxReply) return std::nullopt;
    Message message;
    message.type = header[1];
    message.payload.resize(qsizetype(header[0]));
    if (!readExactly(message.payload.data(), header[0], deadline)) return std::nullopt;
    return message;
  }

 private:
  // Waits for the socket, the deadline or the cancellation, whichever comes first.
  bool wait(short events, Clock::time_point deadline) {
    for (;;) {
      if (cancellation_.cancelled()) return false;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd ready[2] = {{fd_, events, 0}, {cancellation_.fd(), POLLIN, 0}};
      const int n = poll(ready, cancellation_.fd() >= 0 ? 2 : 1,
                         int(std::min<long long>(left.count(), INT_MAX)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || ready[1].revents) return false;
      return ready[0].revents & (events | POLLHUP | POLLERR);
    }
  }

  bool writeAll(const QByteArray& data, Clock::time_point deadline) {
    qsizetype sent = 0;
    while (sent < data.size()) {
      const ssize_t n =
          ::send(fd_, data.constData() + sent, std::size_t(data.size() - sent), MSG_NOSIGNAL);
      if (n > 0) {
        sent += n;
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        if (!wait(POLLOUT, deadline)) return false;
      } else {
        return false;
      }
    }
    return true;
  }

  bool readExactly(char* into, std::size_t size, Clock::time_point deadline) {
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = recv(fd_, into + got, size - got, 0);
      if (n > 0) {
        got += std::size_t(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        if (!wait(POLLIN, deadline)) return false;
      } else {
        return false;
      }
    }
    return true;
  }

  std::chrono::milliseconds timeout_;
  const Cancellation& cancellation_;
  int fd_ = -1;
};

std::uint64_t positive(const QJsonValue& value) {
  const qint64 number = value.toInteger(0);
  return number > 0 ? std::uint64_t(number) : 0;
}

// A container that is a window, as the registry names it; nullopt for any other node.
std::optional<TerminalWindow> windowOf(const QJsonObject& node) {
  const QString type = node.value(QLatin1String("type")).toString();
  if (type != QLatin1String("con") && type != QLatin1String("floating_con")) return std::nullopt;
  const qint64 pid = node.value(QLatin1String("pid")).toInteger(0);
  const std::uint64_t x11Window = positive(node.value(QLatin1String("window")));
  const std::uint64_t id = positive(node.value(QLatin1String("id")));
  if (!id || (pid <= 0 && !x11Window)) return std::nullopt;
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
  return window;
}

// Children in the order of the node's "focus" list (most recently focused first), so
// the walk meets the windows most recently focused first. The children are found by
// their ids through a sorted index: a node of many children with a long focus list
// costs what it holds, not their product.
void collect(const QJsonObject& node, std::vector<TerminalWindow>& into, int depth = 0) {
  if (depth > 256) return;
  if (auto window = windowOf(node)) into.push_back(std::move(*window));

  std::vector<QJsonObject> children;
  for (const char* list : {"nodes", "floating_nodes"})
    for (const QJsonValue child : node.value(QLatin1String(list)).toArray())
      if (child.isObject()) children.push_back(child.toObject());
  if (children.empty()) return;
  std::vector<std::pair<std::uint64_t, std::size_t>> byId;
  byId.reserve(children.size());
  for (std::size_t i = 0; i < children.size(); ++i)
    byId.emplace_back(positive(children[i].value(QLatin1String("id"))), i);
  std::sort(byId.begin(), byId.end());

  std::vector<bool> visited(children.size(), false);
  for (const QJsonValue focused : node.value(QLatin1String("focus")).toArray()) {
    const std::uint64_t id = positive(focused);
    if (!id) continue;
    auto at = std::lower_bound(byId.begin(), byId.end(), std::make_pair(id, std::size_t(0)));
    for (; at != byId.end() && at->first == id; ++at) {
      if (visited[at->second]) continue;
      visited[at->second] = true;
      collect(children[at->second], into, depth + 1);
    }
  }
  for (std::size_t i = 0; i < children.size(); ++i)
    if (!visited[i]) collect(children[i], into, depth + 1);
}

std::optional<std::vector<TerminalWindow>> treeWindows(const QByteArray& reply) {
  const QJsonDocument tree = QJsonDocument::fromJson(reply);
  if (!tree.isObject()) return std::nullopt;
  std::vector<TerminalWindow> found;
  collect(tree.object(), found);
  return found;
}

// The command that focuses the containers, numbers only.
bool runFocus(IpcSocket& ipc, const std::vector<std::uint64_t>& containers) {
  QByteArray command;
  for (std::uint64_t id : containers) {
    if (!command.isEmpty()) command += ';';
    command += "[con_id=" + QByteArray::number(qulonglong(id)) + "] focus";
  }
  const auto reply = ipc.request(kRunCommand, command);
  if (!reply) return false;
  const QJsonDocument results = QJsonDocument::fromJson(*reply);
  if (!results.isArray() || results.array().isEmpty()) return false;
  for (const QJsonValue result : results.array())
    if (!result.toObject().value(QLatin1String("success")).toBool()) return false;
  return true;
}

// Whether a container is one of Vostrel's own windows: the X11 window where it is one
// (through XWayland), else a native window of the process.
bool isOwn(const TerminalWindow& window, pid_t self, std::uint64_t x11Window) {
  return x11Window ? window.x11Window == x11Window : window.pid == self && window.x11Window == 0;
}

// Focuses Vostrel's own window, waiting for sway to show it if it does not yet: the
// subscription to window events is made before the tree is read, so a window mapped in
// between is seen one way or the other.
std::optional<OwnWindowFocus> focusOwn(const Peer& sway, pid_t self, std::uint64_t x11Window,
                                       const Cancellation& cancellation) {
  IpcSocket events(sway.path, sway.timeout, cancellation);
  if (!events.connected()) return OwnWindowFocus::absent;
  const auto subscribed = events.request(kSubscribe, R"(["window"])");
  if (!subscribed) return OwnWindowFocus::absent;
  const bool listening =
      QJsonDocument::fromJson(*subscribed).object().value(QLatin1String("success")).toBool();

  IpcSocket commands(sway.path, sway.timeout, cancellation);
  const auto tree = commands.request(kGetTree, {});
  const auto windows = tree ? treeWindows(*tree) : std::nullopt;
  if (!windows) return OwnWindowFocus::absent;
  std::uint64_t newest = 0;
  for (const TerminalWindow& window : *windows)
    if (isOwn(window, self, x11Window)) newest = std::max(newest, window.handle);

  const Clock::time_point until = Clock::now() + sway.windowWait;
  while (!newest && listening) {
    auto event = events.receive(until);
    if (!event) break;
    if (event->type != kWindowEvent) continue;
    const QJsonObject change = QJsonDocument::fromJson(event->payload).object();
    if (change.value(QLatin1String("change")).toString() != QLatin1String("new")) continue;
    const auto window = windowOf(change.value(QLatin1String("container")).toObject());
    if (window && isOwn(*window, self, x11Window)) newest = window->handle;
  }
  if (!newest) return OwnWindowFocus::notFocused;
  return runFocus(commands, {newest}) ? OwnWindowFocus::focused : OwnWindowFocus::notFocused;
}

class SwayBackend : public WindowBackend {
 public:
  void windows(std::function<void(Windows)> done) override {
    listing_.reset();
    listing_ = std::make_unique<PeerRequest<std::vector<TerminalWindow>>>(
        swayThread(),
        [sway = peer()](const Cancellation& cancellation) -> Windows {
          IpcSocket ipc(sway.path, sway.timeout, cancellation);
          if (!ipc.connected()) return std::nullopt;
          const auto reply = ipc.request(kGetTree, {});
          if (!reply) return std::nullopt;
          return treeWindows(*reply);
        },
        patience(kAnswerDeadline), std::move(done));
  }

  // The windows come most recently focused first: focusing them in reverse leaves that
  // one focused. Only container ids, which are numbers, go into the command.
  void focus(pid_t, const std::vector<std::uint64_t>& windows, bool allWindows,
             std::function<void(bool)> done) override {
    focusing_.reset();
    std::vector<std::uint64_t> order;
    const std::size_t count = windows.empty() ? 0 : allWindows ? windows.size() : 1;
    for (std::size_t i = count; i-- > 0;) order.push_back(windows[i]);
    focusing_ = std::make_unique<PeerRequest<bool>>(
        swayThread(),
        [sway = peer(),
         order = std::move(order)](const Cancellation& cancellation) -> std::optional<bool> {
          if (order.empty()) return false;
          IpcSocket ipc(sway.path, sway.timeout, cancellation);
          return runFocus(ipc, order);
        },
        patience(kAnswerDeadline),
        [done = std::move(done)](std::optional<bool> focused) {
          if (done) done(focused.value_or(false));
        });
  }

 private:
  std::unique_ptr<PeerCall> listing_;
  std::unique_ptr<PeerCall> focusing_;
};

}  // namespace

std::unique_ptr<WindowBackend> makeSwayBackend() { return std::make_unique<SwayBackend>(); }

std::unique_ptr<PeerCall> focusOwnWindowThroughSway(pid_t self, std::uint64_t x11Window,
                                                    std::function<void(OwnWindowFocus)> done) {
  return std::make_unique<PeerRequest<OwnWindowFocus>>(
      swayThread(),
      [sway = peer(), self, x11Window](const Cancellation& cancellation) {
        return focusOwn(sway, self, x11Window, cancellation);
      },
      patience(kWindowWait + 2 * kAnswerDeadline),
      [done = std::move(done)](std::optional<OwnWindowFocus> result) {
        done(result.value_or(OwnWindowFocus::notFocused));
      });
}

}  // namespace vostrel::platform::qt
