#include <QApplication>
#include <QCursor>
#include <QDialogButtonBox>
#include <QFontInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "platform/application_icon.h"
#include "platform/qt/alert_window_p.h"
#include "platform/qt/application_p.h"
#include "platform/qt/render_p.h"
#include "platform/windows/window_backend_p.h"

namespace vostrel::platform::qt {

namespace {

// The narrowest an alert is, in points. This and the room below are for the default
// 9-point font, and grow with a larger one.
constexpr int kMinimumWidth = 360;
constexpr qreal kDefaultFontPoints = 9.0;
// Text lines longer than this many average characters wrap; in a long text that
// scrolls, lines longer than the second.
constexpr int kReadingWidthCharacters = 80;
constexpr int kScrollingWidthCharacters = 100;
// The application's icon beside the texts, in points.
constexpr qreal kIconPoints = 64;
// Room round the contents, beside the icon, between the texts and above the buttons.
constexpr int kMargin = 20;
constexpr int kIconGap = 16;
constexpr int kTextGap = 8;
constexpr int kButtonGap = 18;
// Between a scrolling text and its box.
constexpr int kBoxPadding = 4;
// Room kept free between the alert's frame and the edges of its screen.
constexpr int kScreenGap = 16;
// Where a screen has no size (no active output), the alert is laid out for one of this
// size until a real one comes.
constexpr QSize kStandInScreen(1024, 768);

// Wrapping at word boundaries costs time that grows with the square of a line's
// length; a line longer than this (no prose is) wraps anywhere instead.
constexpr qsizetype kLongestWordWrappedLine = 4096;

QTextOption::WrapMode wrapModeFor(const QString& text) {
  qsizetype start = 0;
  while (start < text.size()) {
    qsizetype end = text.indexOf(QLatin1Char('\n'), start);
    if (end < 0) end = text.size();
    if (end - start > kLongestWordWrappedLine) return QTextOption::WrapAnywhere;
    start = end + 1;
  }
  return QTextOption::WrapAtWordBoundaryOrAnywhere;
}

qreal fontScale(const QFont& font) {
  return std::clamp(QFontInfo(font).pointSizeF() / kDefaultFontPoints, 1.0, 3.0);
}

// The height text takes in a plain text view of the given width whose document has no
// margin, as QPlainTextDocumentLayout lays it out, but only up to limit: the cost stays
// that of what can be shown, however long the text.
int textHeight(const QTextDocument& document, const QFont& font, qreal width, qreal limit) {
  qreal height = 0;
  const QTextOption option = document.defaultTextOption();
  for (QTextBlock block = document.begin(); block.isValid() && height <= limit;
       block = block.next()) {
    QTextLayout layout(block.text(), font);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLeadingIncluded(true);
      line.setLineWidth(width);
      height += line.height();
      if (height > limit) break;
    }
    layout.endLayout();
  }
  return int(std::ceil(height));
}

// The widest of the first lines of text, each measured up to a width that would wrap
// anyway: enough to size the alert, and cheap for any length of text.
int widestLine(const QString& text, const QFontMetrics& metrics, int cap) {
  constexpr int kLinesLooked = 64;
  const qsizetype charactersLooked = 4 * kReadingWidthCharacters;
  int widest = 0;
  qsizetype start = 0;
  for (int n = 0; n < kLinesLooked && start <= text.size() && widest < cap; ++n) {
    qsizetype end = text.indexOf(QLatin1Char('\n'), start);
    if (end < 0) end = text.size();
    const QString line = text.mid(start, std::min(end - start, charactersLooked));
    widest = std::max(widest, metrics.horizontalAdvance(line));
    start = end + 1;
  }
  return std::min(widest, cap);
}

// The icon fitted into a square of points, at the pixel ratio it is shown at; a template
// (only its shape counts) in the colour of the text beside it.
QImage drawnIcon(const Image& image, qreal points, qreal devicePixelRatio, const QColor& color) {
  const qreal scale = std::min(points / image.size().width, points / image.size().height);
  QImage drawn = renderImage(image, scale * devicePixelRatio);
  drawn.setDevicePixelRatio(1);
  if (image.isTemplate()) {
    QImage tinted(drawn.size(), QImage::Format_ARGB32_Premultiplied);
    tinted.fill(color);
    QPainter painter(&tinted);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.drawImage(0, 0, drawn);
    painter.end();
    drawn = tinted;
  }
  return drawn;
}

// The same, drawn once for the alerts after until the icon, the ratio or the colour is
// another.
QPixmap iconPixmap(const std::shared_ptr<const Image>& shown, qreal points, qreal devicePixelRatio,
                   const QColor& color) {
  static struct {
    std::weak_ptr<const Image> image;
    qreal points = 0, ratio = 0;
    QColor color;
    QImage drawn;
  } last;
  if (last.image.lock() != shown || last.points != points || last.ratio != devicePixelRatio ||
      last.color != color) {
    last = {shown, points, devicePixelRatio, color,
            drawnIcon(*shown, points, devicePixelRatio, color)};
  }
  QPixmap pixmap = QPixmap::fromImage(last.drawn);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  return pixmap;
}

// Return and Enter, which answer the default button wherever the focus is.
bool isReturn(const QKeyEvent& key) {
  const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
  return (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) && !modifiers;
}

// The default button in the colours of a selection, as desktops mark the button Return
// presses; the focus, on any button, keeps the style's own frame.
QPalette defaultButtonPalette(const QPalette& window) {
  QPalette accent = window;
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    accent.setColor(group, QPalette::Button, window.color(group, QPalette::Highlight));
    accent.setColor(group, QPalette::ButtonText, window.color(group, QPalette::HighlightedText));
  }
  return accent;
}

// A push button that shows where the keyboard focus is also when it is the default one,
// whose frame a style may draw the same either way: a ring inside it in its text colour.
class AlertButton : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPushButton::paintEvent(event);
    if (!isDefault() || !hasFocus() || !window()->testAttribute(Qt::WA_KeyboardFocusChange)) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(palette().color(QPalette::ButtonText), 1.0));
    painter.setBrush(Qt::NoBrush);
    const qreal inset = 3.5;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 2, 2);
  }
};

// The screen an alert opens on: the one under the pointer, as the user is there.
QScreen* targetScreen() {
  if (QScreen* under = QGuiApplication::screenAt(QCursor::pos())) return under;
  return QGuiApplication::primaryScreen();
}

}  // namespace

AlertWindow::AlertWindow(const QString& message, const QString& informative,
                         const std::vector<QString>& buttonTitles) {
  setWindowModality(Qt::ApplicationModal);
  // A dialog that can be moved and closed, not minimised or maximised; above ordinary
  // windows while it runs, as a modal panel floats.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
  setWindowTitle(QGuiApplication::applicationDisplayName());

  // Every part is made inside the window: one made without a parent would be a window of
  // its own, shown on the screen by the first setVisible below, until the layout took it.
  icon_ = new QLabel(this);
  icon_->setTextFormat(Qt::PlainText);
  icon_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  icon_->setVisible(bool(applicationIconImage()));

  // Launcher output goes into these: it is never read as rich text.
  message_ = new QLabel(message, this);
  QFont bold = message_->font();
  bold.setBold(true);
  message_->setFont(bold);
  message_->setTextFormat(Qt::PlainText);
  message_->setWordWrap(true);
  message_->setTextInteractionFlags(Qt::TextInteractionFlags(
      style()->styleHint(QStyle::SH_MessageBox_TextInteractionFlags, nullptr, this)));

  // A text view lays out only what it shows, so a long output costs little more than
  // a short one, and it wraps lines that have no space to break at.
  informative_ = new QPlainTextEdit(this);
  informative_->setReadOnly(true);
  informative_->setTabChangesFocus(true);
  informative_->setFrameShape(QFrame::NoFrame);
  informative_->setWordWrapMode(wrapModeFor(informative));
  informative_->document()->setDocumentMargin(0);
  informative_->setPlainText(informative);
  informative_->setVisible(!informative.isEmpty());
  // Until it needs scrolling it reads as a label, on the window's own background.
  informative_->setBackgroundRole(QPalette::Window);
  informative_->viewport()->setBackgroundRole(QPalette::Window);
  informative_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  auto* box = new QDialogButtonBox(this);
  buttonBox_ = box;
  for (const QString& title : buttonTitles) {
    auto* button = new AlertButton(title);
    // Return answers the default button, the first, wherever the focus is (the window
    // sees to it: see eventFilter); Space answers the focused one.
    button->setAutoDefault(false);
    // One role for all keeps every button layout in the order the buttons were added.
    box->addButton(button, QDialogButtonBox::ActionRole);
    const int answer = int(buttons_.size()) + 1;
    connect(button, &QPushButton::clicked, this, [this, answer] { done(answer); });
    buttons_.push_back(button);
  }

  // The icon at the top left, the texts beside it, the buttons along the bottom.
  auto* layout = new QGridLayout(this);
  layout->addWidget(icon_, 0, 0, 2, 1, Qt::AlignTop);
  layout->addWidget(message_, 0, 1, Qt::AlignTop);
  layout->addWidget(informative_, 1, 1, Qt::AlignTop);
  layout->addWidget(box, 2, 0, 1, 2);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  if (!buttons_.empty()) {
    buttons_.front()->setDefault(true);
    buttons_.front()->setPalette(defaultButtonPalette(palette()));
    // The focus starts on the last button (for a confirmation "Cancel"), so a stray
    // Space never confirms. Set once the button is in this window.
    buttons_.back()->setFocus(Qt::OtherFocusReason);
  }

  // Keys reach the widget with the focus first; the window decides what the ones that
  // answer or scroll mean, whichever of its widgets has it.
  for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);

  for (QScreen* screen : QGuiApplication::screens()) watch(screen);
  connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
    watch(screen);
    screensChanged();
  });
  connect(qApp, &QGuiApplication::screenRemoved, this, [this] { screensChanged(); });
  connect(qApp, &QGuiApplication::primaryScreenChanged, this, [this] { screensChanged(); });
}

std::size_t AlertWindow::answer() const {
  const int code = result();
  if (code >= 1 && std::size_t(code) <= buttons_.size()) return std::size_t(code - 1);
  return buttons_.empty() ? 0 : buttons_.size() - 1;
}

void AlertWindow::bringForward() {
  if (windowState() & Qt::WindowMinimized) setWindowState(windowState() & ~Qt::WindowMinimized);
  raise();
  activateWindow();
  takeFocusOnceShown();
}

// On X11, asked of the window manager as a pager would, so that focus-stealing prevention
// lets it through. Under a Wayland compositor a program may activate its own window only
// with a token from an input event of its own, and the click that led here was on the
// panel (a compositor may then only mark the window urgent, also at an XWayland window's
// request): the compositor's own command does it instead, where there is one
// (focusOwnWindow, which asks once and waits for the compositor to show the window rather
// than being asked again); elsewhere what Qt asked above is all there is. A newer request
// (a click on the item) supersedes this one.
void AlertWindow::takeFocusOnceShown() {
  if (inWaylandSession()) {
    // A token a host gave with the click that led here lets the compositor's own rules
    // activate the alert (xdg-activation), where it grants it.
    activateWithKeptToken(windowHandle());
    focusing_.reset();
    if (!isVisible()) return;
    focusing_ = focusOwnWindow(onX11() ? std::uint64_t(winId()) : 0, /*compositors=*/true);
    return;
  }
  if (onX11() && internalWinId())
    focusing_ = focusOwnWindow(std::uint64_t(internalWinId()), /*compositors=*/false);
}

void AlertWindow::setVisible(bool visible) {
  const bool opening = visible && !isVisible();
  if (opening) fit(/*place=*/true);
  // Closed: what was asked of the compositor for it is no longer wanted.
  if (!visible) focusing_.reset();
  QDialog::setVisible(visible);
  // A long text (launcher output) opens at its end, where the line that says what went
  // wrong almost always is; its beginning is a scroll or Ctrl+Home away. Once shown, its
  // view has its size, and the scroll bar its range.
  if (opening && !openedOnce_) {
    openedOnce_ = true;
    if (informative_->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn) {
      informative_->moveCursor(QTextCursor::End);
      QScrollBar* bar = informative_->verticalScrollBar();
      bar->setValue(bar->maximum());
    }
  }
  // Moved to a screen of another pixel ratio, the icon is drawn again for it.
  if (visible && windowHandle() && !watchingScreen_) {
    watchingScreen_ = true;
    connect(windowHandle(), &QWindow::screenChanged, this, [this](QScreen* screen) {
      if (screen) drawIcon(screen->devicePixelRatio());
    });
  }
}

void AlertWindow::watch(QScreen* screen) {
  connect(screen, &QScreen::geometryChanged, this, [this] { screensChanged(); });
  connect(screen, &QScreen::availableGeometryChanged, this, [this] { screensChanged(); });
}

// Fitted once Qt has finished with the change (it moves windows off a screen that goes
// before it says so), and once for a burst of changes.
void AlertWindow::screensChanged() {
  if (refitQueued_) return;
  refitQueued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        refitQueued_ = false;
        if (!isVisible()) return;
        const bool waited = !onUsableScreen_;
        const QScreen* now = windowHandle() ? windowHandle()->screen() : nullptr;
        const bool stillInside = now && now->availableGeometry().contains(frameGeometry());
        fit(/*place=*/waited || !stillInside);
        if (waited && onUsableScreen_) bringForward();
      },
      Qt::QueuedConnection);
}

void AlertWindow::drawIcon(qreal devicePixelRatio) {
  const auto image = applicationIconImage();
  if (!image) return;
  const QColor color = palette().color(QPalette::Active, QPalette::WindowText);
  if (icon_->pixmap().devicePixelRatio() == devicePixelRatio && iconColor_ == color) return;
  iconColor_ = color;
  icon_->setPixmap(iconPixmap(image, kIconPoints, devicePixelRatio, color));
}

void AlertWindow::changeEvent(QEvent* event) {
  // Where the focus is shows from the first activation on, as after a move with the
  // keyboard: Space answers that button.
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && !focusShown_) {
    focusShown_ = true;
    setAttribute(Qt::WA_KeyboardFocusChange);
    if (QWidget* focused = focusWidget()) focused->update();
  }
  // A new palette (the desktop turned dark or light): the icon takes its text colour,
  // the default button its selection colours.
  if (event->type() == QEvent::PaletteChange) {
    if (icon_->isVisibleTo(this)) drawIcon(icon_->pixmap().devicePixelRatio());
    if (!buttons_.empty()) buttons_.front()->setPalette(defaultButtonPalette(palette()));
  }
  QDialog::changeEvent(event);
}

// Whatever the platform theme says a focused button does with Return (GNOME's has it
// press the button, and the focus starts on "Cancel"), Return and Enter answer the
// default button and Escape the last one; Space is left to the focused button. The
// keys that scroll a long text scroll it without the focus in it.
bool AlertWindow::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
    return QDialog::eventFilter(watched, event);
  const auto& key = *static_cast<QKeyEvent*>(event);
  const bool answers = isReturn(key) || key.matches(QKeySequence::Cancel);
  if (type == QEvent::ShortcutOverride) {
    // Kept from any shortcut: these keys are the alert's own.
    if (!answers) return QDialog::eventFilter(watched, event);
    event->accept();
    return true;
  }
  if (answers) {
    if (type == QEvent::KeyPress && !key.isAutoRepeat()) {
      if (!isReturn(key))
        reject();
      else if (!buttons_.empty() && buttons_.front()->isEnabled())
        buttons_.front()->click();
    }
    return true;
  }
  if (type == QEvent::KeyPress && scrollText(key)) return true;
  return QDialog::eventFilter(watched, event);
}

bool AlertWindow::scrollText(const QKeyEvent& key) {
  QScrollBar* bar = informative_->verticalScrollBar();
  if (!informative_->isVisible() || bar->maximum() <= bar->minimum()) return false;
  const struct {
    QKeySequence::StandardKey keys;
    QAbstractSlider::SliderAction action;
  } moves[] = {{QKeySequence::MoveToStartOfDocument, QAbstractSlider::SliderToMinimum},
               {QKeySequence::MoveToEndOfDocument, QAbstractSlider::SliderToMaximum},
               {QKeySequence::MoveToPreviousPage, QAbstractSlider::SliderPageStepSub},
               {QKeySequence::MoveToNextPage, QAbstractSlider::SliderPageStepAdd}};
  for (const auto& move : moves) {
    if (!key.matches(move.keys)) continue;
    bar->triggerAction(move.action);
    return true;
  }
  return false;
}

void AlertWindow::fit(bool place) {
  QScreen* screen = targetScreen();
  QRect area = screen ? screen->availableGeometry() : QRect();
  onUsableScreen_ = !area.isEmpty();
  if (!onUsableScreen_) area = QRect(area.topLeft(), kStandInScreen);
  drawIcon(screen ? screen->devicePixelRatio() : devicePixelRatioF());

  // The window manager's frame is known once the window has been on screen; until
  // then a title bar of the style's height stands in for it.
  QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
  if (frame.isNull()) frame = QMargins(0, style()->pixelMetric(QStyle::PM_TitleBarHeight), 0, 0);
  const int maxWidth = area.width() - frame.left() - frame.right() - 2 * kScreenGap;
  const int maxHeight = area.height() - frame.top() - frame.bottom() - 2 * kScreenGap;

  auto* grid = static_cast<QGridLayout*>(layout());
  const qreal scale = fontScale(font());
  const int margin = int(kMargin * scale);
  grid->setContentsMargins(margin, margin, margin, int(kMargin * scale * 0.8));
  grid->setHorizontalSpacing(int(kIconGap * scale));
  grid->setVerticalSpacing(int(kTextGap * scale));
  const QMargins margins = grid->contentsMargins();
  const int spacing = grid->verticalSpacing();
  // More room above the buttons than between the texts.
  buttonBox_->setContentsMargins(0, std::max(0, int(kButtonGap * scale) - spacing), 0, 0);
  const int iconWidth =
      icon_->isVisibleTo(this) ? icon_->sizeHint().width() + grid->horizontalSpacing() : 0;
  const int chromeWidth = margins.left() + margins.right() + iconWidth;
  const QFontMetrics textMetrics(informative_->font());
  const int readingWidth = kReadingWidthCharacters * textMetrics.averageCharWidth();

  // Wide enough for the message and a short text on one line each, and no wider than
  // a comfortable reading width or the screen.
  const QFontMetrics messageMetrics(message_->font());
  int column = std::max(widestLine(message_->text(), messageMetrics, readingWidth),
                        widestLine(informative_->toPlainText(), textMetrics, readingWidth));
  column = std::max(column + 1, int(kMinimumWidth * scale) - chromeWidth);
  column = std::max(1, std::min(column, maxWidth - chromeWidth));

  message_->setFixedSize(column, message_->heightForWidth(column));
  const int buttonsHeight = buttonBox_->sizeHint().height();
  int chrome = margins.top() + margins.bottom() + message_->height() + spacing + buttonsHeight;

  if (informative_->isVisibleTo(this)) {
    chrome += spacing;
    const int lineHeight = textMetrics.lineSpacing();
    const int room = std::max(lineHeight, maxHeight - chrome);
    // One pixel more than the text: the view scrolls once its text reaches its edge.
    const int natural =
        textHeight(*informative_->document(), informative_->font(), column, room) + 1;
    if (natural <= room) {
      // Until it needs scrolling it reads as a label, on the window's own background.
      informative_->setFrameShape(QFrame::NoFrame);
      informative_->setBackgroundRole(QPalette::Window);
      informative_->viewport()->setBackgroundRole(QPalette::Window);
      informative_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      informative_->document()->setDocumentMargin(0);
      informative_->setFixedSize(column, natural);
    } else {
      // A long text (launcher output) in a box of its own that scrolls: wider, for its
      // lines, and over a good part of the screen's height, never all of it.
      informative_->setFrameShape(QFrame::StyledPanel);
      informative_->setBackgroundRole(QPalette::Base);
      informative_->viewport()->setBackgroundRole(QPalette::Base);
      informative_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      informative_->document()->setDocumentMargin(kBoxPadding);
      const int extra =
          style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 2 * informative_->frameWidth();
      const int widest = widestLine(informative_->toPlainText(), textMetrics,
                                    kScrollingWidthCharacters * textMetrics.averageCharWidth());
      const int wide =
          std::min(std::max(column, widest + 2 * kBoxPadding + 1), maxWidth - chromeWidth - extra);
      const int tall = std::min(room, std::max(8 * lineHeight, area.height() * 11 / 20));
      informative_->setFixedSize(std::max(1, wide) + extra, tall);
    }
  }

  grid->activate();
  const QSize size = sizeHint();
  setFixedSize(size);
  if (!place) return;
  // Centred across, a little above the middle, as alerts sit.
  const int outerWidth = size.width() + frame.left() + frame.right();
  const int outerHeight = size.height() + frame.top() + frame.bottom();
  // A window's position is that of its frame.
  move(area.x() + (area.width() - outerWidth) / 2,
       area.y() + std::max(kScreenGap, (area.height() - outerHeight) / 3));
}

}  // namespace vostrel::platform::qt
