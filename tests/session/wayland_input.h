#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// A pointer (and on KWin a keyboard) that a headless compositor takes for a real one, so
// that a click reaches a client (a panel) the way a user's does. It speaks the Wayland
// wire protocol itself over the compositor's socket: wlroots' virtual pointer on sway,
// KWin's own fake input (which KWin allows with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1).
// It must stay connected: clients learn of the seat's pointer once the device is there,
// and one made for a single click is gone before they do.
namespace desktop {

class WaylandInput {
 public:
  enum class Kind { wlrVirtualPointer, kwinFakeInput };

  // Connects to the compositor's socket; null when it offers no such device (why says
  // what was missing).
  static std::unique_ptr<WaylandInput> connect(const std::filesystem::path& socket, Kind kind,
                                               int width, int height, std::string* why);
  ~WaylandInput();
  WaylandInput(const WaylandInput&) = delete;
  WaylandInput& operator=(const WaylandInput&) = delete;

  // Each returns once the compositor has seen the request (a round trip), false if the
  // connection is gone.
  bool move(int x, int y);
  // 1 left, 2 middle, 3 right: pressed and released.
  bool click(int button);
  // A key by its evdev code, pressed and released (KWin only).
  bool key(int code);

 private:
  WaylandInput(int fd, Kind kind, int width, int height);
  std::uint32_t newId() { return nextId_++; }
  bool send(std::uint32_t object, std::uint16_t opcode, const std::vector<std::uint32_t>& words);
  // wl_display.sync, and the events until its callback is done; each global the
  // registry announces is noted.
  bool roundtrip();
  bool bindDevice(std::string* why);

  int fd_;
  Kind kind_;
  int width_, height_;
  std::uint32_t nextId_ = 2;
  std::uint32_t registry_ = 0;
  std::uint32_t device_ = 0;
  struct Global {
    std::uint32_t name;
    std::string interface;
    std::uint32_t version;
  };
  std::vector<Global> globals_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace desktop
