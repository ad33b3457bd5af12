// alert-keys-driver: runs Vostrel's alerts on the platform and theme its environment
// picks (the Qt tier runs it on a private X server, with XDG_CURRENT_DESKTOP naming the
// desktop whose Qt theme is wanted) and answers them from the keyboard, as the window
// system delivers keys to a window. It prints what each case did, a line each:
//
//   theme NAME                     the style and whether Return presses a focused button
//   keys CASE: answer N focused TITLE closed 0|1
//   look default RRGGBB other RRGGBB focus-shown PIXELS
//   scroll open VALUE/MAX last-line TEXT home VALUE next-page VALUE end VALUE answer N
//
// N is the response less the first button's (0 "Install" or "OK", 1 "Cancel").
#include <QApplication>
#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTextBlock>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/alert.h"
#include "platform/application.h"
#include "platform/testing.h"

// Last: the platform theme's own hints, to name what the theme does with Return.
#include <private/qguiapplication_p.h>
#include <qpa/qplatformtheme.h>

namespace {

using vostrel::platform::Alert;
namespace testing = vostrel::platform::testing;

struct Key {
  Qt::Key key;
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

QDialog* runningAlert() { return qobject_cast<QDialog*>(QApplication::activeModalWidget()); }

// The running alert once it is the active window, so keys reach its focus.
QDialog* activeAlert() {
  QDialog* alert = nullptr;
  testing::runUntil(
      [&] {
        alert = runningAlert();
        return alert && QApplication::activeWindow() == alert;
      },
      std::chrono::seconds(20));
  return alert && QApplication::activeWindow() == alert ? alert : nullptr;
}

void type(QDialog& alert, const std::vector<Key>& keys) {
  for (const Key& key : keys) {
    if (!alert.isVisible()) return;
    QTest::keyClick(alert.windowHandle(), key.key, key.modifiers);
  }
}

QString focusedTitle() {
  auto* button = qobject_cast<QPushButton*>(QApplication::focusWidget());
  return button ? button->text() : QStringLiteral("(none)");
}

QPushButton* buttonTitled(QDialog& alert, const QString& title) {
  for (QPushButton* button : alert.findChildren<QPushButton*>())
    if (button->text() == title) return button;
  return nullptr;
}

std::string hex(QColor colour) { return colour.name().mid(1).toStdString(); }

// The mean colour of a button as drawn: its face, whatever its text.
QColor face(QPushButton& button) {
  const QImage image = button.grab().toImage();
  double r = 0, g = 0, b = 0;
  const double n = double(image.width()) * image.height();
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      r += c.red(), g += c.green(), b += c.blue();
    }
  return n > 0 ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
}

int differing(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return a.width() * a.height();
  int count = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
      if (std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) +
              std::abs(p.blue() - q.blue()) >
          48)
        ++count;
    }
  return count;
}

// Runs the alert, answered by answer once it is the active window; returns the response
// less the first button's.
int run(Alert& alert, std::size_t buttons, const std::function<void(QDialog&)>& answer) {
  testing::onAlertShown([&](const testing::ShownAlert&) {
    QDialog* box = activeAlert();
    if (box) answer(*box);
    // Whatever the case did, the alert ends: by its last button if it is still up.
    if (!box || box->isVisible()) testing::pressAlertButton(buttons - 1);
  });
  const int response = alert.runModal() - Alert::firstButtonReturn;
  testing::onAlertShown(nullptr);
  return response;
}

void confirmation(Alert& alert) {
  alert.setMessageText("Install Tarnwick update?");
  alert.setInformativeText("Install the latest signed beta and keep your chats and settings.");
  alert.addButton("Install");
  alert.addButton("Cancel");
}

void keys(const char* name, const std::vector<Key>& keys) {
  Alert alert;
  confirmation(alert);
  QString focused;
  bool closed = false;
  const int answer = run(alert, 2, [&](QDialog& box) {
    focused = focusedTitle();
    type(box, keys);
    closed = !box.isVisible();
  });
  std::printf("keys %s: answer %d focused %s closed %d\n", name, answer, qPrintable(focused),
              int(closed));
}

void look() {
  Alert alert;
  confirmation(alert);
  QColor defaultFace, otherFace;
  int focusShown = -1;
  run(alert, 2, [&](QDialog& box) {
    QPushButton* install = buttonTitled(box, QStringLiteral("Install"));
    QPushButton* cancel = buttonTitled(box, QStringLiteral("Cancel"));
    if (!install || !cancel) return;
    // The focus on "Cancel", the default "Install": each as it is drawn now.
    defaultFace = face(*install);
    otherFace = face(*cancel);
    const QImage unfocused = install->grab().toImage();
    QTest::keyClick(box.windowHandle(), Qt::Key_Backtab, Qt::ShiftModifier);
    if (QApplication::focusWidget() == install)
      focusShown = differing(unfocused, install->grab().toImage());
    QTest::keyClick(box.windowHandle(), Qt::Key_Escape);
  });
  std::printf("look default %s other %s focus-shown %d\n", hex(defaultFace).c_str(),
              hex(otherFace).c_str(), focusShown);
}

void scroll() {
  std::string text;
  for (int i = 1; i <= 200; ++i) text += "line " + std::to_string(i) + ": error\n";
  text += "error: the last line";
  Alert alert;
  alert.setMessageText("Update failed");
  alert.setInformativeText(text);
  alert.addButton("OK");
  int open = -1, maximum = -1, home = -1, nextPage = -1, end = -1;
  QString lastLine;
  const int answer = run(alert, 1, [&](QDialog& box) {
    auto* view = box.findChild<QPlainTextEdit*>();
    if (!view) return;
    QScrollBar* bar = view->verticalScrollBar();
    open = bar->value();
    maximum = bar->maximum();
    const QRect shown = view->viewport()->rect();
    lastLine = view->cursorForPosition(QPoint(8, shown.bottom() - 4)).block().text();
    auto after = [&](const std::vector<Key>& keys) {
      type(box, keys);
      return bar->value();
    };
    home = after({{Qt::Key_Home, Qt::ControlModifier}});
    nextPage = after({{Qt::Key_PageDown}});
    end = after({{Qt::Key_End, Qt::ControlModifier}});
    type(box, {{Qt::Key_Return}});
  });
  std::printf("scroll open %d/%d last-line %s home %d next-page %d end %d answer %d\n", open,
              maximum, qPrintable(lastLine), home, nextPage, end, answer);
}

}  // namespace

int main(int argc, char** argv) {
  if (!vostrel::platform::startApplication(argc, argv)) return 3;
  const QPlatformTheme* theme = QGuiApplicationPrivate::platformTheme();
  const auto pressKeys =
      theme ? theme->themeHint(QPlatformTheme::ButtonPressKeys).value<QList<Qt::Key>>()
            : QList<Qt::Key>();
  std::printf("theme %s return-presses-focused %d\n", qPrintable(QApplication::style()->name()),
              int(pressKeys.contains(Qt::Key_Return)));

  keys("Return", {{Qt::Key_Return}});
  keys("Enter", {{Qt::Key_Enter, Qt::KeypadModifier}});
  keys("Escape", {{Qt::Key_Escape}});
  keys("Space", {{Qt::Key_Space}});
  keys("Shift+Tab Space", {{Qt::Key_Backtab, Qt::ShiftModifier}, {Qt::Key_Space}});
  look();
  scroll();
  std::fflush(stdout);
  // As Vostrel leaves: without tearing Qt down under its own threads.
  std::_Exit(0);
}
