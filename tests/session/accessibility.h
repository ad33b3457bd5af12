#pragma once

#include <QDBusConnection>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QThread>
#include <optional>
#include <string>

// Reading vostrel's alerts as a screen reader does. The session bus offers the
// accessibility bus (it is the session bus itself) with accessibility switched on, so
// Qt puts its widget tree on it; the texts and buttons of an alert window are then
// read from there. A panel's tree (Plasma's) is read the same way.
namespace desktop {

class AccessibilityBus {
 public:
  // With screenReader false only programs told to put their tree on the bus anyway
  // (QT_LINUX_ACCESSIBILITY_ALWAYS_ON) do so.
  explicit AccessibilityBus(const QString& busAddress, bool screenReader = true);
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

// Where the first object of process pid's tree with that role and name is on the screen;
// nullopt while there is none, or it has no size (not shown).
std::optional<QRect> accessibleFrame(const QDBusConnection& connection, uint pid,
                                     const QString& role, const QString& name);

}  // namespace desktop
