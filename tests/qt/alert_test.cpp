// Alerts in a dialog of their own, answered through the testing hooks and the keyboard
// as a user would.
#include "platform/alert.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTest>
#include <QTextEdit>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <optional>

#include "presentation/alert.h"
#include "presentation/shown_text.h"
#include "platform/application_icon.h"
#include "platform/qt/color_scheme_p.h"
#include "platform/qt/status_item_p.h"
#include "presentation/glyph.h"
#include "support.h"

// Last: the offscreen platform's native interface, to change its screens at run time.
#include <qpa/qplatformnativeinterface.h>

namespace {

using platform::Alert;
using platform::testing::ShownAlert;

// The alert's window, also while no screen lets it be modal on one yet.
QDialog* runningDialog() {
  if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) return modal;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible()) return dialog;
  return nullptr;
}

// Answers the running alert when a hook is left, also through a failed assertion, so
// a failing case cannot hang the test.
struct AnswerOnExit {
  std::size_t button = 0;
  ~AnswerOnExit() { platform::testing::pressAlertButton(button); }
};

// Every text the alert shows, in labels or in a text view.
QStringList shownTexts(QWidget& alert) {
  QStringList texts;
  for (QLabel* label : alert.findChildren<QLabel*>())
    if (!label->text().isEmpty()) texts << label->text();
  for (QPlainTextEdit* view : alert.findChildren<QPlainTextEdit*>()) texts << view->toPlainText();
  return texts;
}

bool scrolls(QWidget& alert) {
  for (QAbstractScrollArea* area : alert.findChildren<QAbstractScrollArea*>())
    if (area->verticalScrollBar()->maximum() > 0 || area->horizontalScrollBar()->maximum() > 0)
      return true;
  return false;
}

QRect globalRect(QWidget& widget) { return QRect(widget.mapToGlobal(QPoint()), widget.size()); }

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
std::vector<QString> buttonsLeftToRight(QWidget& box) {
  QList<QAbstractButton*> buttons = box.findChild<QDialogButtonBox*>()->buttons();
  std::sort(buttons.begin(), buttons.end(), [](QAbstractButton* a, QAbstractButton* b) {
    return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
  });
  std::vector<QString> titles;
  for (QAbstractButton* button : buttons) titles.push_back(button->text());
  return titles;
}

enum class Answer { Press0, Press1, Escape, Close };

struct Case {
  const char* name;
  std::vector<std::string> buttons;
  Answer answer;
  int response;
};

TEST(Alert, ButtonsInTheOrderAddedAndTheResponseForEachWayOfAnswering) {
  qttest::HookReset reset;
  const Case cases[] = {
      {"OK pressed", {"OK"}, Answer::Press0, 1000},
      {"Install pressed", {"Install", "Cancel"}, Answer::Press0, 1000},
      {"Cancel pressed", {"Install", "Cancel"}, Answer::Press1, 1001},
      // Escape and the window manager's close must never mean "Install".
      {"Escape on a confirmation", {"Install", "Cancel"}, Answer::Escape, 1001},
      {"closed confirmation", {"Install", "Cancel"}, Answer::Close, 1001},
      {"Escape on OK", {"OK"}, Answer::Escape, 1000},
      {"closed OK", {"OK"}, Answer::Close, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<QString> laidOut;
    bool modalInside = false;
    platform::testing::onAlertShown([&](const ShownAlert& shown) {
      EXPECT_EQ(shown.buttons, c.buttons);
      modalInside = platform::modalAlertRunning();
      QDialog* box = runningDialog();
      ASSERT_NE(box, nullptr);
      laidOut = buttonsLeftToRight(*box);
      switch (c.answer) {
        case Answer::Press0:
          EXPECT_TRUE(platform::testing::pressAlertButton(0));
          break;
        case Answer::Press1:
          EXPECT_TRUE(platform::testing::pressAlertButton(1));
          break;
        case Answer::Escape: {
          QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
          QApplication::sendEvent(box, &escape);
          break;
        }
        case Answer::Close:
          box->close();
          break;
      }
      // Should the alert still be up, the first button ends it, and the case fails
      // (for a confirmation) instead of hanging.
      QMetaObject::invokeMethod(
          box, [] { platform::testing::pressAlertButton(0); }, Qt::QueuedConnection);
    });
    Alert alert;
    alert.setMessageText("Install Tarnwick update?");
    for (const std::string& title : c.buttons) alert.addButton(title);
    EXPECT_FALSE(platform::modalAlertRunning());
    EXPECT_EQ(alert.runModal(), c.response);
    EXPECT_FALSE(platform::modalAlertRunning());
    EXPECT_TRUE(modalInside);
    std::vector<QString> expected;
    for (const std::string& title : c.buttons) expected.push_back(QString::fromStdString(title));
    EXPECT_EQ(laidOut, expected);
  }
}

// A style that lays out button boxes as one desktop or another would.
class ButtonLayoutStyle : public QProxyStyle {
 public:
  explicit ButtonLayoutStyle(int layout)
      : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), layout_(layout) {}
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_DialogButtonLayout) return layout_;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }

 private:
  int layout_;
};

TEST(Alert, ButtonsKeepTheOrderAddedWhateverTheDesktopsButtonLayout) {
  qttest::HookReset reset;
  const QString originalStyle = QApplication::style()->name();
  const struct {
    const char* name;
    QDialogButtonBox::ButtonLayout layout;
  } layouts[] = {{"Windows", QDialogButtonBox::WinLayout},
                 {"macOS", QDialogButtonBox::MacLayout},
                 {"KDE", QDialogButtonBox::KdeLayout},
                 {"GNOME", QDialogButtonBox::GnomeLayout}};
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    QApplication::setStyle(new ButtonLayoutStyle(layout.layout));
    std::vector<QString> laidOut;
    platform::testing::onAlertShown([&](const ShownAlert&) {
      if (QDialog* box = runningDialog()) laidOut = buttonsLeftToRight(*box);
      platform::testing::pressAlertButton(1);
    });
    Alert alert;
    alert.setMessageText("Install Tarnwick update?");
    alert.addButton("Install");
    alert.addButton("Cancel");
    EXPECT_EQ(alert.runModal(), Alert::secondButtonReturn);
    EXPECT_EQ(laidOut, (std::vector<QString>{"Install", "Cancel"}));
  }
  QApplication::setStyle(originalStyle);
}

TEST(Alert, TextsAreShownVerbatimAsPlainText) {
  qttest::HookReset reset;
  const std::string message = "Update failed: <b>not bold</b> & <i>not italic</i>";
  const std::string detail =
      "error: <a href=\"http://example.invalid\">not a link</a>\n"
      "  indented line\n"
      "\n"
      "last line &amp; no entity";
  std::optional<ShownAlert> seen;
  QString shownMessage, shownDetail;
  bool allPlain = true, noRichText = true;
  platform::testing::onAlertShown([&](const ShownAlert& shown) {
    seen = shown;
    AnswerOnExit answer;
    QDialog* box = runningDialog();
    ASSERT_NE(box, nullptr);
    for (QLabel* label : box->findChildren<QLabel*>())
      allPlain = allPlain && label->textFormat() == Qt::PlainText;
    // Rich text could only come through a QTextEdit; a QPlainTextEdit shows text only.
    noRichText = box->findChildren<QTextEdit*>().isEmpty();
    for (const QString& text : shownTexts(*box)) {
      if (text == QString::fromStdString(message)) shownMessage = text;
      if (text == QString::fromStdString(detail)) shownDetail = text;
    }
  });
  Alert alert;
  alert.setMessageText(message);
  alert.setInformativeText(detail);
  alert.addButton("Save & Quit");
  EXPECT_EQ(alert.runModal(), Alert::firstButtonReturn);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->messageText, message);
  EXPECT_EQ(seen->informativeText, detail);
  EXPECT_TRUE(allPlain);
  EXPECT_TRUE(noRichText);
  EXPECT_EQ(shownMessage.toStdString(), message);
  EXPECT_EQ(shownDetail.toStdString(), detail);
}

TEST(Alert, HugeTextShowsItsBeginningAndItsEndAndNeverHoldsTheLoop) {
  qttest::HookReset reset;
  // Multi-byte characters at both cuts: the halves must stay valid text.
  const std::string head = "first line: \xE2\x80\xA6 started\n";
  const std::string tail = "\nerror: disk full \xC3\xA9";
  std::string middle;
  for (std::size_t i = 0; i < (4u << 20); ++i) middle += "\xC3\xA9";
  const std::string huge = head + middle + tail;
  QString shown;
  std::size_t handed = 0;
  platform::testing::onAlertShown([&](const ShownAlert& alert) {
    AnswerOnExit answer;
    handed = alert.informativeText.size();
    for (const QString& text : shownTexts(*runningDialog()))
      if (text.startsWith(QStringLiteral("first line"))) shown = text;
  });
  // Cut before the platform alert is made: it is handed only what it shows.
  EXPECT_EQ(presentation::alert("Update failed", huge), Alert::firstButtonReturn);
  EXPECT_LE(handed, 2 * presentation::kDetailEnd + 5);
  EXPECT_TRUE(shown.startsWith(QString::fromStdString(head)));
  EXPECT_TRUE(shown.endsWith(QString::fromStdString(tail)));
  EXPECT_TRUE(shown.contains(QStringLiteral("\n\u2026\n")));
  EXPECT_LE(std::size_t(shown.size()), 2 * presentation::kDetailEnd + 5);
  EXPECT_FALSE(shown.contains(QChar(0xFFFD)));
}

TEST(Alert, EmptyTextsAndNoButtonStillMakeAnAnswerableAlert) {
  qttest::HookReset reset;
  std::optional<ShownAlert> seen;
  platform::testing::onAlertShown([&](const ShownAlert& shown) {
    seen = shown;
    platform::testing::pressAlertButton(0);
  });
  Alert alert;
  EXPECT_EQ(alert.runModal(), Alert::firstButtonReturn);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->messageText, "");
  EXPECT_EQ(seen->informativeText, "");
  EXPECT_EQ(seen->buttons, std::vector<std::string>{"OK"});
}

TEST(Alert, PressingWorksOnlyOnAButtonOfARunningAlert) {
  qttest::HookReset reset;
  EXPECT_FALSE(platform::testing::pressAlertButton(0));
  bool outOfRange = true;
  platform::testing::onAlertShown([&](const ShownAlert&) {
    outOfRange = platform::testing::pressAlertButton(2);
    platform::testing::pressAlertButton(1);
  });
  Alert alert;
  alert.addButton("Install");
  alert.addButton("Cancel");
  EXPECT_EQ(alert.runModal(), Alert::secondButtonReturn);
  EXPECT_FALSE(outOfRange);
  EXPECT_FALSE(platform::testing::pressAlertButton(0));
}

TEST(Alert, NestedAlertsKeepTheModalStateUntilTheOutermostCloses) {
  qttest::HookReset reset;
  int depth = 0;
  bool modalBetween = false;
  int innerResponse = 0;
  platform::testing::onAlertShown([&](const ShownAlert& shown) {
    if (shown.messageText == "outer") {
      ++depth;
      Alert inner;
      inner.setMessageText("inner");
      inner.addButton("OK");
      inner.addButton("Other");
      innerResponse = inner.runModal();
      modalBetween = platform::modalAlertRunning();
      // The inner alert is gone: this presses the outer one.
      platform::testing::pressAlertButton(0);
    } else {
      platform::testing::pressAlertButton(1);
    }
  });
  Alert outer;
  outer.setMessageText("outer");
  outer.addButton("OK");
  EXPECT_EQ(outer.runModal(), 1000);
  EXPECT_EQ(depth, 1);
  EXPECT_EQ(innerResponse, 1001);
  EXPECT_TRUE(modalBetween);
  EXPECT_FALSE(platform::modalAlertRunning());
}

// A bare Space must never confirm: the focus starts on the last button ("Cancel"),
// while Return and Enter answer the default button, the first.
TEST(Alert, SpaceAnswersTheFocusedButtonReturnTheDefaultOneAndTheFocusStartsOnTheLast) {
  qttest::HookReset reset;
  const std::vector<std::string> confirm{"Install", "Cancel"}, ok{"OK"};
  const struct {
    const char* name;
    std::vector<std::string> buttons;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int response;
  } cases[] = {
      {"Space on a confirmation", confirm, Qt::Key_Space, Qt::NoModifier, 1001},
      {"Return on a confirmation", confirm, Qt::Key_Return, Qt::NoModifier, 1000},
      {"Enter on a confirmation", confirm, Qt::Key_Enter, Qt::KeypadModifier, 1000},
      {"Space on OK", ok, Qt::Key_Space, Qt::NoModifier, 1000},
      {"Return on OK", ok, Qt::Key_Return, Qt::NoModifier, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QString focused;
    bool active = false, closedByKey = false;
    platform::testing::onAlertShown([&](const ShownAlert&) {
      QDialog* dialog = runningDialog();
      if (!dialog) {
        ADD_FAILURE() << "no alert window";
        platform::testing::pressAlertButton(0);
        return;
      }
      active = platform::testing::runUntil([&] { return QApplication::activeWindow() == dialog; },
                                           std::chrono::seconds(5));
      if (auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget()))
        focused = button->text();
      // As the keyboard delivers it: to the window, and from there to its focus.
      QTest::keyClick(dialog->windowHandle(), c.key, c.modifiers);
      closedByKey = !dialog->isVisible();
      if (!closedByKey) platform::testing::pressAlertButton(c.buttons.size() - 1);
    });
    Alert alert;
    alert.setMessageText("Install Tarnwick update?");
    for (const std::string& title : c.buttons) alert.addButton(title);
    EXPECT_EQ(alert.runModal(), c.response);
    EXPECT_TRUE(active) << "the alert never became the active window";
    EXPECT_EQ(focused.toStdString(), c.buttons.back());
    EXPECT_TRUE(closedByKey);
  }
}

std::string numberedLines(int count, std::size_t width = 0) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    std::string line = "line " + std::to_string(i) + ": error";
    if (width > line.size()) line += " " + std::string(width - line.size() - 1, 'x');
    text += line + (i < count ? "\n" : "");
  }
  return text;
}

TEST(Alert, NeverOutgrowsItsScreenLongTextsScrollInsideAndTheButtonsStayOnIt) {
  qttest::HookReset reset;
  OffscreenScreens screens;
  screens.use({{QStringLiteral("laptop"), QRect(0, 0, 1280, 800)}});
  // Each text short enough to reach the alert whole.
  const struct {
    const char* name;
    std::string text;
    bool scrolls;
  } cases[] = {
      {"one line", "Tarnwick 2.3.0 is available.", false},
      {"ten lines", numberedLines(10), false},
      {"60 lines", numberedLines(60), true},
      {"200 lines", numberedLines(200), true},
      {"8,000 line feeds", "first\n" + std::string(8000, '\n') + "last", true},
      {"one word of 8,000 characters", std::string(8000, 'w'), true},
      {"25 lines of 300 characters", numberedLines(25, 300), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QRect screen, frame;
    std::vector<QRect> buttons;
    bool scrolled = false, whole = false, inside = true;
    platform::testing::onAlertShown([&](const ShownAlert&) {
      AnswerOnExit answer;
      QDialog* dialog = runningDialog();
      ASSERT_NE(dialog, nullptr);
      screen = dialog->screen()->availableGeometry();
      frame = dialog->frameGeometry();
      for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        buttons.push_back(globalRect(*button));
        inside = inside && button->isVisible() &&
                 dialog->rect().contains(QRect(button->mapTo(dialog, QPoint()), button->size()));
      }
      scrolled = scrolls(*dialog);
      whole = shownTexts(*dialog).contains(QString::fromStdString(c.text));
    });
    Alert alert;
    alert.setMessageText("Update failed");
    alert.setInformativeText(c.text);
    alert.addButton("OK");
    EXPECT_EQ(alert.runModal(), Alert::firstButtonReturn);
    EXPECT_TRUE(screen.contains(frame))
        << "alert " << frame.width() << "x" << frame.height() << "+" << frame.x() << "+"
        << frame.y() << " on a screen of " << screen.width() << "x" << screen.height();
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_TRUE(screen.contains(buttons.front()));
    EXPECT_TRUE(inside) << "a button is hidden or cut off";
    EXPECT_EQ(scrolled, c.scrolls);
    EXPECT_TRUE(whole) << "the text is not shown whole";
  }
}

// With no active output Qt offers a screen of no size; the alert must still come once
// a monitor is back. (Where the X screen's only output comes back, Qt makes a new
// screen of it on the same desktop: the desktop tier shows that case.)
TEST(Alert, OpenedWithoutAUsableScreenComesForwardOnceThereIsOne) {
  qttest::HookReset reset;
  OffscreenScreens screens;
  screens.use({{QStringLiteral("dark"), QRect()}});
  bool shown = false;
  QRect screen, frame;
  platform::testing::onAlertShown([&](const ShownAlert&) {
    AnswerOnExit answer;
    QDialog* dialog = runningDialog();
    ASSERT_NE(dialog, nullptr);
    // The alert settles on the screen of no size before the monitor comes.
    ASSERT_TRUE(qttest::drainPosted());
    ASSERT_TRUE(qttest::drainPosted());
    screens.use({{QStringLiteral("dark"), QRect(0, 0, 1280, 800)}});
    shown = platform::testing::runUntil(
        [&] {
          QWindow* window = dialog->windowHandle();
          return window && window->isExposed() && !dialog->size().isEmpty() &&
                 QApplication::activeWindow() == dialog &&
                 dialog->screen()->availableGeometry().contains(dialog->frameGeometry());
        },
        std::chrono::seconds(5));
    screen = dialog->screen()->availableGeometry();
    frame = dialog->frameGeometry();
  });
  Alert alert;
  alert.setMessageText("Tarnwick updates");
  alert.setInformativeText("Tarnwick 2.3.0 is available.");
  alert.addButton("OK");
  EXPECT_EQ(alert.runModal(), Alert::firstButtonReturn);
  EXPECT_TRUE(shown) << "alert " << frame.width() << "x" << frame.height() << "+" << frame.x()
                     << "+" << frame.y() << " on a screen of " << screen.width() << "x"
                     << screen.height();
}

// A click that cannot be served while an alert runs brings the alert to the front, so
// the user sees why nothing else happens.
TEST(Alert, AMenuChoiceDroppedWhileAnAlertRunsBringsTheAlertForward) {
  qttest::HookReset reset;
  int chosen = 0;
  auto entry = platform::MenuEntry::make("Check for Updates\u2026");
  entry->setAction([&] { ++chosen; });
  QWidget elsewhere;
  elsewhere.resize(200, 100);
  std::vector<bool> cameForward;
  platform::testing::onAlertShown([&](const ShownAlert&) {
    AnswerOnExit answer;
    QDialog* dialog = runningDialog();
    ASSERT_NE(dialog, nullptr);
    auto& impl = platform::MenuEntry::Impl::of(*entry);
    for (QAction* action : {&impl.action, &impl.popupAction}) {
      elsewhere.show();
      elsewhere.activateWindow();
      platform::testing::runUntil([&] { return QApplication::activeWindow() == &elsewhere; },
                                  std::chrono::seconds(5));
      EXPECT_EQ(QApplication::activeWindow(), &elsewhere) << "the test could not move the focus";
      action->trigger();
      cameForward.push_back(platform::testing::runUntil(
          [&] { return QApplication::activeWindow() == dialog; }, std::chrono::seconds(5)));
    }
  });
  Alert alert;
  alert.setMessageText("Tarnwick updates");
  alert.addButton("OK");
  EXPECT_EQ(alert.runModal(), Alert::firstButtonReturn);
  EXPECT_EQ(cameForward, (std::vector<bool>{true, true}));
  ASSERT_TRUE(qttest::drainPosted());
  EXPECT_EQ(chosen, 0) << "the choice itself is still dropped";
}

// The application's icon for as long as a test runs, as main hands it over.
struct ApplicationIcon {
  ApplicationIcon() { platform::setApplicationIconImage(presentation::makeGlyph(false)); }
  ~ApplicationIcon() { platform::setApplicationIconImage(nullptr); }
};

struct Look {
  QImage icon;
  qreal iconRatio = 0;
  QRect iconRect, messageRect, textRect;
  bool messageBold = false, textBold = true, windowIcon = false;
  QColor iconColour;
};

// The opaque pixel nearest the middle of the icon's lower half: the brim of the hat.
QColor glyphColour(const QImage& icon) {
  for (int y = icon.height() * 5 / 8; y < icon.height(); ++y)
    for (int x = icon.width() / 2; x < icon.width(); ++x)
      if (qAlpha(icon.pixel(x, y)) == 255) return icon.pixelColor(x, y);
  return {};
}

Look lookOf(QDialog& dialog) {
  Look look;
  auto labels = dialog.findChildren<QLabel*>();
  for (QLabel* label : labels) {
    if (!label->pixmap().isNull()) {
      look.icon = label->pixmap().toImage();
      look.iconRatio = label->pixmap().devicePixelRatio();
      look.iconRect = QRect(label->mapTo(&dialog, QPoint()), label->size());
    } else if (!label->text().isEmpty()) {
      look.messageRect = QRect(label->mapTo(&dialog, QPoint()), label->size());
      look.messageBold = label->font().bold();
    }
  }
  if (auto* text = dialog.findChild<QPlainTextEdit*>()) {
    look.textRect = QRect(text->mapTo(&dialog, QPoint()), text->size());
    look.textBold = text->font().bold();
  }
  look.windowIcon = !dialog.windowIcon().isNull();
  look.iconColour = glyphColour(look.icon);
  return look;
}

// The application's glyph at about 64 points, drawn for the pixel ratio of the screen
// the alert is on, beside the message in bold, the informative text under it.
TEST(Alert, ShowsTheApplicationIconBesideTheMessageInBoldAndTheTextUnderIt) {
  qttest::HookReset reset;
  ApplicationIcon icon;
  EXPECT_FALSE(QApplication::windowIcon().isNull()) << "Vostrel's windows have no icon";
  for (const double ratio : {1.0, 2.0}) {
    SCOPED_TRACE(ratio);
    OffscreenScreens screens;
    screens.use({{QStringLiteral("ratio %1").arg(ratio), QRect(0, 0, 1280, 800), ratio}});
    Look look, dark;
    const QPalette original = QApplication::palette();
    platform::testing::onAlertShown([&](const ShownAlert&) {
      AnswerOnExit answer;
      QDialog* dialog = runningDialog();
      ASSERT_NE(dialog, nullptr);
      look = lookOf(*dialog);
      // The desktop turns dark while the alert is up: the glyph takes the new text colour.
      QApplication::setPalette(platform::qt::paletteForScheme(platform::qt::ColorScheme::PreferDark,
                                                              original, original));
      ASSERT_TRUE(qttest::drainPosted());
      dark = lookOf(*dialog);
      QApplication::setPalette(original);
    });
    Alert alert;
    alert.setMessageText("Tarnwick updates");
    alert.setInformativeText("Tarnwick 2.3.0 is available.");
    alert.addButton("OK");
    EXPECT_EQ(alert.runModal(), Alert::firstButtonReturn);

    ASSERT_FALSE(look.icon.isNull()) << "no icon";
    EXPECT_EQ(look.iconRatio, ratio);
    // 22 by 18 points fitted into 64 by 64, at the screen's pixel ratio.
    EXPECT_EQ(look.icon.width(), qRound(64 * ratio));
    EXPECT_EQ(look.icon.height(), int(std::ceil(18.0 / 22.0 * 64 * ratio)));
    EXPECT_NEAR(look.iconRect.width(), 64, 1);
    EXPECT_LT(look.iconRect.right(), look.messageRect.left()) << "the icon is not beside the text";
    EXPECT_LE(look.messageRect.bottom(), look.textRect.top()) << "the message is not above";
    EXPECT_TRUE(look.messageBold);
    EXPECT_FALSE(look.textBold);
    EXPECT_TRUE(look.windowIcon);
    EXPECT_LT(look.iconColour.lightnessF(), 0.3) << look.iconColour.name().toStdString();
    EXPECT_GT(dark.iconColour.lightnessF(), 0.7) << dark.iconColour.name().toStdString();
  }
}

// A dialog window (no minimise or maximise), wide enough for its message and a one-line
// sentence, never narrower than about 360 points, more with a larger font.
TEST(Alert, IsADialogWideEnoughForItsMessageAndSentenceOnOneLineEach) {
  qttest::HookReset reset;
  ApplicationIcon icon;
  OffscreenScreens screens;
  screens.use({{QStringLiteral("wide"), QRect(0, 0, 1920, 1080)}});
  const QFont original = QApplication::font();
  const struct {
    const char* name;
    qreal points;
    int narrowest;
    std::string message, text;
  } cases[] = {
      {"check result", 9, 360, "Tarnwick updates", "Tarnwick 2.3.0 is available."},
      {"confirmation", 9, 360, "Install Tarnwick update?",
       "Install the latest signed beta and keep your chats and settings."},
      {"check result in an 18-point font", 18, 720, "Tarnwick updates",
       "Tarnwick 2.3.0 is available."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QFont font = original;
    font.setPointSizeF(c.points);
    QApplication::setFont(font);
    Qt::WindowFlags flags;
    QSize size;
    int messageLines = 0, textLines = 0;
    platform::testing::onAlertShown([&](const ShownAlert&) {
      AnswerOnExit answer;
      QDialog* dialog = runningDialog();
      ASSERT_NE(dialog, nullptr);
      flags = dialog->windowFlags();
      size = dialog->size();
      for (QLabel* label : dialog->findChildren<QLabel*>())
        if (!label->text().isEmpty())
          messageLines = label->height() / QFontMetrics(label->font()).lineSpacing();
      if (auto* text = dialog->findChild<QPlainTextEdit*>())
        textLines = text->height() / QFontMetrics(text->font()).lineSpacing();
    });
    Alert alert;
    alert.setMessageText(c.message);
    alert.setInformativeText(c.text);
    alert.addButton("OK");
    alert.runModal();
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_GE(size.width(), c.narrowest);
    EXPECT_EQ(messageLines, 1);
    EXPECT_EQ(textLines, 1);
  }
  QApplication::setFont(original);
}

// WCAG 2 contrast ratio of two colours.
double contrast(const QColor& a, const QColor& b) {
  auto luminance = [](const QColor& c) {
    auto channel = [](double v) {
      return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

TEST(ColorScheme, TheDesktopsChoiceOverridesQtsPaletteOnlyWhereTheyDiffer) {
  using platform::qt::ColorScheme;
  QPalette light(QColor(0xe0, 0xe0, 0xe0), QColor(0xef, 0xef, 0xef));
  light.setColor(QPalette::WindowText, Qt::black);
  QPalette dark(QColor(0x40, 0x40, 0x40), QColor(0x30, 0x30, 0x30));
  dark.setColor(QPalette::WindowText, Qt::white);
  QPalette styleLight(QColor(0xdd, 0xdd, 0xdd), QColor(0xf5, 0xf5, 0xf5));
  auto isDark = [](const QPalette& p) { return p.color(QPalette::Window).lightnessF() < 0.5; };
  const struct {
    const char* name;
    ColorScheme scheme;
    const QPalette& qt;
    enum { QtOwn, StyleLight, Dark } expected;
  } cases[] = {
      {"no preference, light Qt", ColorScheme::NoPreference, light,
       decltype(cases[0].expected)::QtOwn},
      {"no preference, dark Qt", ColorScheme::NoPreference, dark,
       decltype(cases[0].expected)::QtOwn},
      {"dark desktop, dark Qt", ColorScheme::PreferDark, dark, decltype(cases[0].expected)::QtOwn},
      {"light desktop, light Qt", ColorScheme::PreferLight, light,
       decltype(cases[0].expected)::QtOwn},
      {"light desktop, dark Qt", ColorScheme::PreferLight, dark,
       decltype(cases[0].expected)::StyleLight},
      {"dark desktop, light Qt", ColorScheme::PreferDark, light, decltype(cases[0].expected)::Dark},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QPalette got = platform::qt::paletteForScheme(c.scheme, c.qt, styleLight);
    switch (c.expected) {
      case decltype(c.expected)::QtOwn:
        EXPECT_EQ(got, c.qt);
        break;
      case decltype(c.expected)::StyleLight:
        EXPECT_EQ(got, styleLight);
        break;
      case decltype(c.expected)::Dark: {
        EXPECT_TRUE(isDark(got));
        // Text reads on every background it is drawn on (WCAG contrast, 4.5:1).
        for (auto [text, background] : {std::pair{QPalette::WindowText, QPalette::Window},
                                        {QPalette::Text, QPalette::Base},
                                        {QPalette::ButtonText, QPalette::Button},
                                        {QPalette::HighlightedText, QPalette::Highlight}}) {
          EXPECT_GE(contrast(got.color(text), got.color(background)), 4.5)
              << int(text) << " on " << int(background);
        }
        break;
      }
    }
  }
}

}  // namespace

namespace {

TEST(Application, ClosingAnAlertNeverEndsTheLoopAndTerminateEndsItWithZero) {
  qttest::HookReset reset;
  // Closed as the window manager would close it: the way Qt ends an application whose
  // last window closes.
  platform::testing::onAlertShown([](const ShownAlert&) {
    if (QWidget* box = QApplication::activeModalWidget()) box->close();
  });
  bool ranAfterAlert = false;
  platform::postToMain([&] {
    Alert alert;
    alert.setMessageText("Tarnwick is up to date.");
    alert.addButton("OK");
    alert.runModal();
    // Had the closed alert ended the loop, this would never run.
    platform::postToMain([&] {
      ranAfterAlert = true;
      platform::terminate();
    });
  });
  EXPECT_EQ(platform::runEventLoop(), 0);
  EXPECT_TRUE(ranAfterAlert);
}

}  // namespace
