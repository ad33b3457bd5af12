#pragma once

// What the alert tests share: the running alert's window and what it shows, and the
// offscreen platform's screens, changed while a test runs.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <algorithm>
#include <vector>

#include "platform/alert.h"
#include "platform/testing.h"
#include "tests/qt/support.h"

// Last: the offscreen platform's native interface, to change its screens at run time.
#include <qpa/qplatformnativeinterface.h>

namespace alerttest {

// The alert's window, also while no screen lets it be modal on one yet.
inline QDialog* runningDialog() {
  if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) return modal;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible()) return dialog;
  return nullptr;
}

// Answers the running alert when a hook is left, also through a failed assertion, so
// a failing case cannot hang the test.
struct AnswerOnExit {
  std::size_t button = 0;
  ~AnswerOnExit() { vostrel::platform::testing::pressAlertButton(button); }
};

// Every text the alert shows, in labels or in a text view.
inline QStringList shownTexts(QWidget& alert) {
  QStringList texts;
  for (QLabel* label : alert.findChildren<QLabel*>())
    if (!label->text().isEmpty()) texts << label->text();
  for (QPlainTextEdit* view : alert.findChildren<QPlainTextEdit*>()) texts << view->toPlainText();
  return texts;
}

inline bool scrolls(QWidget& alert) {
  for (QAbstractScrollArea* area : alert.findChildren<QAbstractScrollArea*>())
    if (area->verticalScrollBar()->maximum() > 0 || area->horizontalScrollBar()->maximum() > 0)
      return true;
  return false;
}

inline QRect globalRect(QWidget& widget) {
  return QRect(widget.mapToGlobal(QPoint()), widget.size());
}

// The offscreen platform's screens, changed while the application runs as monitors
// come and go; what each test found is put back when it ends.
class OffscreenScreens {
 public:
  OffscreenScreens() : saved_(get()(native())) {}
  ~OffscreenScreens() {
    set()(saved_, native());
    qttest::drainPosted();
  }

  struct Screen {
    QString name;
    QRect geometry;
    double dpr = 1.0;
  };
  void use(const std::vector<Screen>& screens) {
    QJsonArray list;
    for (const Screen& screen : screens)
      list.append(QJsonObject{{"name", screen.name},
                              {"x", screen.geometry.x()},
                              {"y", screen.geometry.y()},
                              {"width", screen.geometry.width()},
                              {"height", screen.geometry.height()},
                              {"logicalDpi", 96},
                              {"logicalBaseDpi", 96},
                              {"dpr", screen.dpr}});
    QJsonObject configuration = saved_;
    configuration[QStringLiteral("screens")] = list;
    set()(configuration, native());
    // Screen changes reach the application through its event queue.
    qttest::drainPosted();
  }

 private:
  using Get = QJsonObject (*)(QPlatformNativeInterface*);
  using Set = void (*)(const QJsonObject&, QPlatformNativeInterface*);
  static QPlatformNativeInterface* native() { return QGuiApplication::platformNativeInterface(); }
  static Get get() {
    return reinterpret_cast<Get>(native()->nativeResourceForIntegration("configuration"));
  }
  static Set set() {
    return reinterpret_cast<Set>(native()->nativeResourceForIntegration("setConfiguration"));
  }
  QJsonObject saved_;
};

// The button titles as laid out on screen, left to right.
inline std::vector<QString> buttonsLeftToRight(QWidget& box) {
  QList<QAbstractButton*> buttons = box.findChild<QDialogButtonBox*>()->buttons();
  std::sort(buttons.begin(), buttons.end(), [](QAbstractButton* a, QAbstractButton* b) {
    return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
  });
  std::vector<QString> titles;
  for (QAbstractButton* button : buttons) titles.push_back(button->text());
  return titles;
}

}  // namespace alerttest
