#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <QThread>
#include <optional>
#include <string>

// Reading vostrel's alerts as a screen reader does. The session bus offers the
// accessibility bus (it is the session bus itself) with accessibility switched on, so
// Qt puts its widget tree on it; the texts and buttons of an alert window are then
// read from there.
namespace desktop {

class AccessibilityBus {
 public:
  explicit AccessibilityBus(const QString& busAddress);
  ~AccessibilityBus();
  bool registered() const { return registered_; }

 private:
  QThread thread_;
  QDBusConnection connection_;
  bool registered_ = false;
};

struct AlertText {
  QStringList texts;    // every label's and text view's text, top to bottom as the tree gives them
  QStringList buttons;  // button titles in the order the tree gives them
};

// The texts and buttons of the dialog that process pid shows; nullopt while there is
// none (or its tree is not on the bus yet).
std::optional<AlertText> readAlert(const QDBusConnection& connection, uint pid);

std::string describe(const AlertText& alert);

}  // namespace desktop
