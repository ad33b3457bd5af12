/*
 * Drives a compositor's pointer or keyboard by writing Wayland requests straight onto its Unix
 * socket. connect opens the socket, and bindDevice lists the registry's globals, binds the wanted
 * one and readies the device that move, click and key then address. Those three end in roundtrip,
 * which waits until the compositor has worked through what was sent and so turns one-way requests
 * into calls that succeed or fail. Ids, globals and half-read bytes live in the object, so its
 * calls must follow one another, not overlap.
 */
#include "tests/session/wayland_input.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cstring>

namespace desktop {
namespace {

// The protocol fixes the display as object 1, so the ids handed out by newId start at 2.
constexpr std::uint32_t kDisplay = 1;
// Linux input codes of the buttons: BTN_LEFT, BTN_MIDDLE, BTN_RIGHT.
std::uint32_t buttonCode(int button) {
  switch (button) {
    case 1:
      return 0x110;
    case 2:
      return 0x112;
    case 3:
      return 0x111;
  }
  return 0;
}

// Wayland's signed 24.8 fixed point: 1.5 becomes 384. The step through a signed integer keeps
// negative values defined, so -1 becomes 0xffffff00.
std::uint32_t fixed(double value) { return static_cast<std::uint32_t>(std::int32_t(value * 256)); }

std::uint32_t milliseconds() {
  using namespace std::chrono;
  return static_cast<std::uint32_t>(
      duration_cast<std::chrono::milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// A string argument: its length with the terminating NUL, then the bytes, padded to 4.
void appendString(std::vector<std::uint32_t>& words, const std::string& text) {
  // For "seat" the length is 5 and (5 + 3) / 4 gives 2 words, whose zeroes serve as the padding.
  const std::size_t length = text.size() + 1;
  words.push_back(static_cast<std::uint32_t>(length));
  std::vector<std::uint32_t> padded((length + 3) / 4, 0);
  std::memcpy(padded.data(), text.c_str(), length);
  words.insert(words.end(), padded.begin(), padded.end());
}

const char* interfaceOf(WaylandInput::Kind kind) {
  return kind == WaylandInput::Kind::kwinFakeInput ? "org_kde_kwin_fake_input"
                                                   : "zwlr_virtual_pointer_manager_v1";
}

}  // namespace

// The new object owns the descriptor from its construction on, so a failed bindDevice closes it
// through the destructor; before that each error path closes it by hand.
std::unique_ptr<WaylandInput> WaylandInput::connect(const std::filesystem::path& socketPath,
                                                    Kind kind, int width, int height,
                                                    std::string* why) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socketPath.string();
  if (fd < 0 || path.size() >= sizeof(address.sun_path)) {
    if (fd >= 0) close(fd);
    if (why) *why = "no socket for " + path;
    return nullptr;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    if (why) *why = "could not connect to " + path;
    return nullptr;
  }
  std::unique_ptr<WaylandInput> input(new WaylandInput(fd, kind, width, height));
  if (!input->bindDevice(why)) return nullptr;
  return input;
}

WaylandInput::WaylandInput(int fd, Kind kind, int width, int height)
    : fd_(fd), kind_(kind), width_(width), height_(height) {}

WaylandInput::~WaylandInput() { close(fd_); }

bool WaylandInput::send(std::uint32_t object, std::uint16_t opcode,
                        const std::vector<std::uint32_t>& words) {
  // The second word holds the size in bytes, header included, above the opcode: a sync with one
  // argument has size 12 and gives 0x000c0000.
  std::vector<std::uint32_t> message = {object,
                                        static_cast<std::uint32_t>((8 + 4 * words.size()) << 16) |
                                            opcode};
  message.insert(message.end(), words.begin(), words.end());
  const auto* bytes = reinterpret_cast<const char*>(message.data());
  std::size_t left = message.size() * 4;
  while (left > 0) {
    // The socket may take only part of the message, and a peer that is gone must give false here,
    // not SIGPIPE.
    const ssize_t sent = ::send(fd_, bytes, left, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes += sent;
    left -= static_cast<std::size_t>(sent);
  }
  return true;
}

// Requests are handled in order, so the callback's event proves that those sent before it were
// handled too.
bool WaylandInput::roundtrip() {
  const std::uint32_t callback = newId();
  if (!send(kDisplay, 0, {callback})) return false;  // wl_display.sync
  for (;;) {
    while (buffer_.size() >= 8) {
      std::uint32_t header[2];
      std::memcpy(header, buffer_.data(), 8);
      const std::size_t size = header[1] >> 16;
      const std::uint16_t opcode = header[1] & 0xffff;
      // A message cut off by the end of a read waits in the buffer for its rest.
      if (size < 8 || buffer_.size() < size) break;
      std::vector<std::uint8_t> body(buffer_.begin() + 8, buffer_.begin() + size);
      buffer_.erase(buffer_.begin(), buffer_.begin() + size);
      if (header[0] == callback) return true;
      if (header[0] == kDisplay && opcode == 0) return false;  // wl_display.error
      if (header[0] == registry_ && opcode == 0 && body.size() >= 12) {  // wl_registry.global
        Global global;
        std::uint32_t length = 0;
        std::memcpy(&global.name, body.data(), 4);
        std::memcpy(&length, body.data() + 4, 4);
        // The body is name, string length, padded string, version: for wl_seat the length is 8, so
        // the version sits at 8 + 8 = 16.
        const std::size_t versionAt = 8 + ((length + 3) / 4) * 4;
        if (length == 0 || versionAt + 4 > body.size()) continue;
        global.interface.assign(reinterpret_cast<const char*>(body.data() + 8), length - 1);
        std::memcpy(&global.version, body.data() + versionAt, 4);
        globals_.push_back(global);
      }
    }
    // A compositor that stops answering must not hold the test for good.
    pollfd entry{fd_, POLLIN, 0};
    // The 30 seconds run anew for each wait, not once for the whole trip.
    if (poll(&entry, 1, 30000) <= 0) return false;
    std::uint8_t chunk[4096];
    const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    buffer_.insert(buffer_.end(), chunk, chunk + got);
  }
}

bool WaylandInput::bindDevice(std::string* why) {
  registry_ = newId();
  if (!send(kDisplay, 1, {registry_}) || !roundtrip()) {  // wl_display.get_registry
    if (why) *why = "the compositor did not answer";
    return false;
  }
  const std::string wanted = interfaceOf(kind_);
  const Global* found = nullptr;
  for (const Global& global : globals_) {
    if (global.interface == wanted) found = &global;
  }
  if (!found) {
    if (why) {
      *why = "the compositor offers no " + wanted + "; it offers:";
      for (const Global& global : globals_) *why += " " + global.interface;
    }
    return false;
  }
  // Binding above the offered version is a protocol error, so KWin's is capped by what it
  // announces.
  const std::uint32_t version =
      kind_ == Kind::kwinFakeInput ? std::min<std::uint32_t>(found->version, 4) : 1;
  const std::uint32_t bound = newId();
  // bind can make an object of any interface, so the wire carries interface name and version ahead
  // of the new id.
  std::vector<std::uint32_t> bind = {found->name};
  appendString(bind, wanted);
  bind.push_back(version);
  bind.push_back(bound);
  if (!send(registry_, 0, bind)) return false;  // wl_registry.bind
  if (kind_ == Kind::kwinFakeInput) {
    if (version < 4) {
      if (why) *why = "KWin's fake input is older than version 4 (no keys)";
      return false;
    }
    // KWin's global is itself the device; the other kind binds a manager that must first create
    // one.
    device_ = bound;
    std::vector<std::uint32_t> authenticate;
    appendString(authenticate, "vostrel-tests");
    appendString(authenticate, "clicks and keys of the tests");
    if (!send(device_, 0, authenticate)) return false;
  } else {
    device_ = newId();
    // create_virtual_pointer on the default seat
    if (!send(bound, 0, {0, device_})) return false;
  }
  // A refusal comes back as an error event, which a successful send cannot show.
  if (!roundtrip()) {
    if (why) *why = "the compositor refused the device";
    return false;
  }
  return true;
}

bool WaylandInput::move(int x, int y) {
  if (kind_ == Kind::kwinFakeInput) {
    return send(device_, 9, {fixed(x), fixed(y)}) && roundtrip();  // pointer_motion_absolute
  }
  // The position goes with the output's size as its extent, and the frame request closes the group
  // of events.
  return send(device_, 1,
              {milliseconds(), static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
               static_cast<std::uint32_t>(width_), static_cast<std::uint32_t>(height_)}) &&
         send(device_, 4, {}) && roundtrip();  // motion_absolute, frame
}

bool WaylandInput::click(int button) {
  const std::uint32_t code = buttonCode(button);
  if (code == 0) return false;
  for (std::uint32_t state : {1u, 0u}) {
    const bool sent = kind_ == Kind::kwinFakeInput
                          ? send(device_, 2, {code, state})
                          : send(device_, 2, {milliseconds(), code, state}) && send(device_, 4, {});
    // The press is seen before the release is sent, as with a real button.
    if (!sent || !roundtrip()) return false;
  }
  return true;
}

bool WaylandInput::key(int code) {
  if (kind_ != Kind::kwinFakeInput) return false;
  for (std::uint32_t state : {1u, 0u}) {
    if (!send(device_, 10, {static_cast<std::uint32_t>(code), state}) || !roundtrip()) return false;
  }
  return true;
}

}  // namespace desktop
