// Which backend answers for a mechanism, and the focus of Vostrel's own windows through
// them in the registry's order.
#include <QCoreApplication>
#include <iterator>

#include "platform/windows/window_backend_p.h"

namespace vostrel::platform::qt {

namespace {

std::unique_ptr<PeerCall> focusOwnWindowThrough(Mechanism mechanism, std::uint64_t x11Window,
                                                std::function<void(OwnWindowFocus)> done) {
  const pid_t self = pid_t(QCoreApplication::applicationPid());
  switch (mechanism) {
    case Mechanism::ewmh:
      return focusOwnWindowThroughEwmh(x11Window, std::move(done));
    case Mechanism::swayIpc:
      return focusOwnWindowThroughSway(self, x11Window, std::move(done));
    case Mechanism::kwinScripting:
      return focusOwnWindowThroughKWin(self, std::move(done));
  }
  return nullptr;
}

// Asks one mechanism at a time; the next only where the one asked is absent.
class OwnWindowFocusInOrder : public PeerCall {
 public:
  OwnWindowFocusInOrder(std::uint64_t x11Window, bool compositors) : x11Window_(x11Window) {
    if (compositors) {
      ask(0);
    } else {
      asking_ = focusOwnWindowThrough(Mechanism::ewmh, x11Window_, [](OwnWindowFocus) {});
    }
  }

 private:
  void ask(std::size_t index) {
    if (index >= std::size(kMechanismOrder)) return;
    // The call that answers is replaced from inside its own answer, which it allows.
    asking_ = focusOwnWindowThrough(kMechanismOrder[index], x11Window_,
                                    [this, index](OwnWindowFocus focus) {
                                      if (focus == OwnWindowFocus::absent) ask(index + 1);
                                    });
  }

  std::uint64_t x11Window_;
  std::unique_ptr<PeerCall> asking_;
};

}  // namespace

std::unique_ptr<WindowBackend> makeBackend(Mechanism mechanism) {
  switch (mechanism) {
    case Mechanism::ewmh:
      return makeEwmhBackend();
    case Mechanism::swayIpc:
      return makeSwayBackend();
    case Mechanism::kwinScripting:
      return makeKWinBackend();
  }
  return nullptr;
}

std::unique_ptr<PeerCall> focusOwnWindow(std::uint64_t x11Window, bool compositors) {
  return std::make_unique<OwnWindowFocusInOrder>(x11Window, compositors);
}

}  // namespace vostrel::platform::qt
