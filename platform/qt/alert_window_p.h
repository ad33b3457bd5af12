#pragma once

#include <QColor>
#include <QDialog>
#include <QString>
#include <memory>
#include <vector>

#include "platform/windows/peer_thread_p.h"

class QKeyEvent;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScreen;

// The window of one alert, as a modal panel: the application's icon beside the message
// in bold, the informative text under it, the buttons in the order added. It is never
// larger than the screen it shows on (a long text scrolls inside it), it is fitted again
// whenever the screens change, and it stays above ordinary windows while it is up.
namespace vostrel::platform::qt {

class AlertWindow : public QDialog {
 public:
  AlertWindow(const QString& message, const QString& informative,
              const std::vector<QString>& buttonTitles);

  const std::vector<QPushButton*>& buttons() const { return buttons_; }
  // The index of the button that ended the alert; the last button's when it was closed
  // in another way (Escape, the window manager's close), for a confirmation "Cancel".
  std::size_t answer() const;

  // To the front, out of a minimised state, with the focus.
  void bringForward();
  // Once it is on screen: the focus where the window manager or compositor would not give
  // it by itself (see bringForward).
  void takeFocusOnceShown();

  void setVisible(bool visible) override;

 protected:
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fit(bool place);
  void drawIcon(qreal devicePixelRatio);
  void screensChanged();
  void watch(QScreen* screen);
  // Scrolls the informative text for a key that moves through a document; whether it did.
  bool scrollText(const QKeyEvent& key);

  QLabel* icon_ = nullptr;
  QColor iconColor_;
  QLabel* message_ = nullptr;
  QPlainTextEdit* informative_ = nullptr;
  QWidget* buttonBox_ = nullptr;
  std::vector<QPushButton*> buttons_;
  // Whether it was last fitted to a screen that shows something; until then it waits
  // for one to come forward on.
  bool onUsableScreen_ = false;
  bool refitQueued_ = false;
  bool focusShown_ = false;
  bool watchingScreen_ = false;
  bool openedOnce_ = false;
  // The focus asked of the window manager or compositor, while it is being asked for.
  std::unique_ptr<PeerCall> focusing_;
};

}  // namespace vostrel::platform::qt
