// wayland-input SOCKET sway|kwin WIDTH HEIGHT: a pointer (and on KWin a keyboard) for the
// compositor at the Wayland socket, run as the session's user: KWin offers its fake
// input only to clients whose program it can name, which a root test process is not.
// Commands come on standard input, one a line, each answered on standard output with
// "ok" once the compositor has seen it, or "error":
//
//   move X Y      the pointer to (X, Y) of the output
//   click BUTTON  pressed and released: 1 left, 2 middle, 3 right
//   key CODE      an evdev key code pressed and released (KWin only)
//
// The first line says whether the device was made ("ok", or "error" and why).
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "tests/session/wayland_input.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cout << "error usage: wayland-input SOCKET sway|kwin WIDTH HEIGHT" << std::endl;
    return 2;
  }
  const auto kind = std::string(argv[2]) == "kwin" ? desktop::WaylandInput::Kind::kwinFakeInput
                                                   : desktop::WaylandInput::Kind::wlrVirtualPointer;
  std::string why;
  auto input = desktop::WaylandInput::connect(argv[1], kind, std::stoi(argv[3]),
                                              std::stoi(argv[4]), &why);
  if (!input) {
    std::cout << "error " << why << std::endl;
    return 1;
  }
  std::cout << "ok" << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string command;
    int a = 0, b = 0;
    words >> command;
    bool done = false;
    if (command == "move" && words >> a >> b) {
      done = input->move(a, b);
    } else if (command == "click" && words >> a) {
      done = input->click(a);
    } else if (command == "key" && words >> a) {
      done = input->key(a);
    }
    std::cout << (done ? "ok" : "error") << std::endl;
  }
  return 0;
}
