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
#include <memory>
#include <optional>
#include <qpa/qplatformtheme.h>
// Qt's GNOME theme, put in for a test (what Qt loads on GNOME and on xcb there).
#include <QtGui/private/qgenericunixthemes_p.h>
#include <QtGui/private/qguiapplication_p.h>

#include "platform/application_icon.h"
#include "platform/qt/color_scheme_p.h"
#include "platform/qt/status_item_p.h"
#include "presentation/alert.h"
#include "presentation/application_icon.h"
#include "presentation/glyph.h"
#include "presentation/shown_text.h"
#include "tests/qt/alert_support.h"
#include "tests/qt/support.h"

namespace {

using namespace alerttest;
using vostrel::platform::Alert;
using vostrel::platform::testing::ShownAlert;

// Press0 and Press1 go through the testing hook by button index; Escape and Close act on the
// dialog itself, so they test which button an alert picks when none was pressed.
enum class Answer { Press0, Press1, Escape, Close };

// One way of answering one set of buttons. A response is 1000 plus the index of the answering
// button in the order added, so "Cancel" in {"Install", "Cancel"} gives 1001.
struct Case {
  const char* name;
  std::vector<std::string> buttons;
  Answer answer;
  int response;
};

// Each case runs one alert to its end. The hook records the state and answers while runModal is
// still on the stack, and the checks after it compare what was recorded.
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
    vostrel::platform::testing::onAlertShown([&](const ShownAlert& shown) {
      EXPECT_EQ(shown.buttons, c.buttons);
      modalInside = vostrel::platform::modalAlertRunning();
      QDialog* box = runningDialog();
      ASSERT_NE(box, nullptr);
      // Read before answering, since positions are taken from the laid out window and the answer
      // closes it.
      laidOut = buttonsLeftToRight(*box);
      switch (c.answer) {
        case Answer::Press0:
          EXPECT_TRUE(vostrel::platform::testing::pressAlertButton(0));
          break;
        case Answer::Press1:
          EXPECT_TRUE(vostrel::platform::testing::pressAlertButton(1));
          break;
        case Answer::Escape: {
          // sendEvent delivers the key to the dialog synchronously, so this case depends neither
          // on the window being active nor on which button has the focus.
          QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
          QApplication::sendEvent(box, &escape);
          break;
        }
        case Answer::Close:
          // close() sends the dialog a close event, as a window manager's close request does, and
          // presses no button.
          box->close();
          break;
      }
      // Should the alert still be up, the first button ends it, and the case fails
      // (for a confirmation) instead of hanging.
      QMetaObject::invokeMethod(
          box, [] { vostrel::platform::testing::pressAlertButton(0); }, Qt::QueuedConnection);
    });
    Alert alert;
    alert.setMessageText("Install Tarnwick update?");
    for (const std::string& title : c.buttons) alert.addButton(title);
    EXPECT_FALSE(vostrel::platform::modalAlertRunning());
    EXPECT_EQ(alert.runModal(), c.response);
    EXPECT_FALSE(vostrel::platform::modalAlertRunning());
    // Starts false and is set in the hook, so this also fails if the hook did not run.
    EXPECT_TRUE(modalInside);
    std::vector<QString> expected;
    for (const std::string& title : c.buttons) expected.push_back(QString::fromStdString(title));
    EXPECT_EQ(laidOut, expected);
  }
}

// A style that lays out button boxes as one desktop or another would.
class ButtonLayoutStyle : public QProxyStyle {
 public:
  // The proxy takes ownership of the Fusion style it wraps. Naming the base keeps everything but
  // the button layout equal, whatever style the desktop would choose.
  explicit ButtonLayoutStyle(int layout)
      : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), layout_(layout) {}
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    // QDialogButtonBox asks for this hint to order its buttons by role; the other hints go to the
    // base style.
    if (hint == SH_DialogButtonLayout) return layout_;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }

 private:
  int layout_;
};

// A button box normally sorts by role: the GNOME and macOS layouts put a reject button left of the
// accept button, the Windows and KDE layouts right of it. The alert must show "Install" before
// "Cancel" under all four.
TEST(Alert, ButtonsKeepTheOrderAddedWhateverTheDesktopsButtonLayout) {
  qttest::HookReset reset;
  // The name is kept and not the style, because QApplication owns its style and deletes it when
  // another is set. The last line makes a new one from this name.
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
    // QApplication takes ownership, so the style of the previous round is deleted here. It must be
    // set before the alert is made, for its buttons to be laid out by it.
    QApplication::setStyle(new ButtonLayoutStyle(layout.layout));
    std::vector<QString> laidOut;
    vostrel::platform::testing::onAlertShown([&](const ShownAlert&) {
      if (QDialog* box = runningDialog()) laidOut = buttonsLeftToRight(*box);
      vostrel::platform::testing::pressAlertButton(1);
    });
    Alert alert;
    alert.setMessageText("Install Tarnwick update?");
    alert.addButton("Install");
    alert.addButton("Cancel");
    // Index 1 is "Cancel" by the order of adding, whichever place the layout would give it.
    EXPECT_EQ(alert.runModal(), Alert::firstButtonReturn + 1);
    EXPECT_EQ(laidOut, (std::vector<QString>{"Install", "Cancel"}));
  }
  QApplication::setStyle(originalStyle);
}

TEST(Alert, TextsAreShownVerbatimAsPlainText) {
  qttest::HookReset reset;
  const std::string message = "Update failed: <b>not bold</b> & <i>not italic</i>";
  // Rich text would change each part of this: the link would lose its tags, the indent and the
  // empty line would collapse, and "&amp;" would turn into "&".
  const std::string detail =
      "error: <a href=\"http://example.invalid\">not a link</a>\n"
      "  indented line\n"
      "\n"
      "last line &amp; no entity";
  std::optional<ShownAlert> seen;
  QString shownMessage, shownDetail;
  bool allPlain = true, noRichText = true;
  vostrel::platform::testing::onAlertShown([&](const ShownAlert& shown) {
    seen = shown;
    // Presses the button when the hook returns, so the dialog is still up for all the reading
    // below.
    AnswerOnExit answer;
    QDialog* box = runningDialog();
    ASSERT_NE(box, nullptr);
    // A label's default format is Qt::AutoText, which would take the message's <b> for markup. So
    // each label has to be set to plain text explicitly, and one left at the default fails the
    // test.
    for (QLabel* label : box->findChildren<QLabel*>())
      allPlain = allPlain && label->textFormat() == Qt::PlainText;
    // Rich text could only come through a QTextEdit; a QPlainTextEdit shows text only.
    noRichText = box->findChildren<QTextEdit*>().isEmpty();
    for (const QString& text : shownTexts(*box)) {
      // Kept only on an exact match; a text altered on its way leaves the string empty and fails
      // the comparison below.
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
  // 4,194,304 characters of two bytes each, 8 MiB in all, so a cut at an odd distance from the
  // start of this run would split a character.
  for (std::size_t i = 0; i < (4u << 20); ++i) middle += "\xC3\xA9";
  const std::string huge = head + middle + tail;
  QString shown;
  std::size_t handed = 0;
  vostrel::platform::testing::onAlertShown([&](const ShownAlert& alert) {
    AnswerOnExit answer;
    handed = alert.informativeText.size();
    for (const QString& text : shownTexts(*runningDialog()))
      if (text.startsWith(QStringLiteral("first line"))) shown = text;
  });
  // Cut before the platform alert is made: it is handed only what it shows.
  EXPECT_EQ(vostrel::presentation::alert("Update failed", huge), Alert::firstButtonReturn);
  // Counted in UTF-8 bytes: at most kDetailEnd from each end, plus 5 for the mark between them, a
  // line break, the three bytes of U+2026 and another line break.
  EXPECT_LE(handed, 2 * vostrel::presentation::kDetailEnd + 5);
  EXPECT_TRUE(shown.startsWith(QString::fromStdString(head)));
  EXPECT_TRUE(shown.endsWith(QString::fromStdString(tail)));
  EXPECT_TRUE(shown.contains(QStringLiteral("\n\u2026\n")));
  EXPECT_LE(std::size_t(shown.size()), 2 * vostrel::presentation::kDetailEnd + 5);
  // U+FFFD is what decoding puts in place of a broken UTF-8 sequence, so finding it would mean a
  // cut went through a character.
  EXPECT_FALSE(shown.contains(QChar(0xFFFD)));
}

// Every window shown while alerts open and run, as the window system would be asked to
// map them.
class ShownWindows : public QObject {
 public:
  // A filter on the application object sees the events of every object in the main thread, so
  // windows need not be known beforehand.
  ShownWindows() { qApp->installEventFilter(this); }
  ~ShownWindows() override { qApp->removeEventFilter(this); }
  std::vector<QString> shown;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(watched);
    // Child widgets get Show events too; isWindow() leaves only the top-level ones. A part shown
    // before it has a parent counts as a window here.
    if (event->type() == QEvent::Show && widget && widget->isWindow())
      shown.push_back(QString::fromLatin1(widget->metaObject()->className()));
    // False lets the event go on to its receiver; the filter only watches.
    return false;
  }
};

TEST(Alert, TheAlertsWindowIsTheOnlyOneItShows) {
  qttest::HookReset reset;
  const std::shared_ptr<const vostrel::platform::Image> icon =
      vostrel::presentation::makeApplicationIcon();
  // The shapes vary which parts the alert has to build: with and without an icon, with no
  // informative text, and with 20000 characters without a break.
  struct Shape {
    const char* name;
    bool icon;
    std::string informative;
  } shapes[] = {{"icon and text", true, "Tarnwick is up to date."},
                {"icon, no text", true, ""},
                {"no icon, a long text", false, std::string(20000, 'x')}};
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    // The icon belongs to the application, not to one alert, so it is set anew for each shape,
    // null included, and cleared after the loop.
    vostrel::platform::setApplicationIconImage(shape.icon ? icon : nullptr);
    ShownWindows windows;
    std::vector<QString> whileRunning;
    vostrel::platform::testing::onAlertShown([&](const ShownAlert&) {
      // A copy from the time the alert is up. The full list is checked again after runModal, so a
      // window shown while the alert closes is caught as well.
      whileRunning = windows.shown;
      vostrel::platform::testing::pressAlertButton(0);
    });
    Alert alert;
    alert.setMessageText("Tarnwick updates");
    alert.setInformativeText(shape.informative);
    alert.runModal();
    // A part made outside the window would flash on the screen as a window of its own.
    ASSERT_EQ(whileRunning.size(), 1u) << whileRunning.front().toStdString() << " shown first";
    EXPECT_EQ(windows.shown.size(), 1u);
  }
  vostrel::platform::setApplicationIconImage(nullptr);
}

TEST(Alert, EmptyTextsAndNoButtonStillMakeAnAnswerableAlert) {
  qttest::HookReset reset;
  std::optional<ShownAlert> seen;
  vostrel::platform::testing::onAlertShown([&](const ShownAlert& shown) {
    seen = shown;
    vostrel::platform::testing::pressAlertButton(0);
  });
  Alert alert;
  EXPECT_EQ(alert.runModal(), Alert::firstButtonReturn);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->messageText, "");
  EXPECT_EQ(seen->informativeText, "");
  // With no button added the alert supplies an "OK" of its own, which answers like a first button
  // that was added.
  EXPECT_EQ(seen->buttons, std::vector<std::string>{"OK"});
}

TEST(Alert, PressingWorksOnlyOnAButtonOfARunningAlert) {
  qttest::HookReset reset;
  EXPECT_FALSE(vostrel::platform::testing::pressAlertButton(0));
  // Starts true, so the check below also fails if the hook did not run.
  bool outOfRange = true;
  vostrel::platform::testing::onAlertShown([&](const ShownAlert&) {
    // Two buttons have the indexes 0 and 1, so 2 is the first one past the end. It must report
    // false and leave the alert up for the next press to answer.
    outOfRange = vostrel::platform::testing::pressAlertButton(2);
    vostrel::platform::testing::pressAlertButton(1);
  });
  Alert alert;
  alert.addButton("Install");
  alert.addButton("Cancel");
  EXPECT_EQ(alert.runModal(), Alert::firstButtonReturn + 1);
  EXPECT_FALSE(outOfRange);
  EXPECT_FALSE(vostrel::platform::testing::pressAlertButton(0));
}

// One hook serves both alerts and is entered again while its first call waits in inner.runModal().
// The inner alert is answered with index 1, giving 1001, then the outer with index 0, giving 1000;
// the differing responses show that each press reached its own alert.
TEST(Alert, NestedAlertsKeepTheModalStateUntilTheOutermostCloses) {
  qttest::HookReset reset;
  int depth = 0;
  bool modalBetween = false;
  int innerResponse = 0;
  vostrel::platform::testing::onAlertShown([&](const ShownAlert& shown) {
    if (shown.messageText == "outer") {
      ++depth;
      Alert inner;
      inner.setMessageText("inner");
      inner.addButton("OK");
      inner.addButton("Other");
      innerResponse = inner.runModal();
      // Read between the two closings: the inner alert has returned and the outer one still runs,
      // so a plain flag cleared by the inner alert would show up here as false.
      modalBetween = vostrel::platform::modalAlertRunning();
      // The inner alert is gone: this presses the outer one.
      vostrel::platform::testing::pressAlertButton(0);
    } else {
      vostrel::platform::testing::pressAlertButton(1);
    }
  });
  Alert outer;
  outer.setMessageText("outer");
  outer.addButton("OK");
  EXPECT_EQ(outer.runModal(), 1000);
  EXPECT_EQ(depth, 1);
  EXPECT_EQ(innerResponse, 1001);
  EXPECT_TRUE(modalBetween);
  EXPECT_FALSE(vostrel::platform::modalAlertRunning());
}

// Qt's GNOME theme in place of the platform's own while it lives: under it the keys
// that press a focused button are Space and Return (and Enter), as in GTK.
class GnomeTheme {
 public:
  // theme_ is declared before saved_ and so is already made when the body installs it.
  GnomeTheme() : saved_(QGuiApplicationPrivate::platform_theme) {
    QGuiApplicationPrivate::platform_theme = theme_.get();
  }
  // The body runs before the members are destroyed, so Qt's pointer is back on the old theme
  // before theme_ is deleted.
  ~GnomeTheme() { QGuiApplicationPrivate::platform_theme = saved_; }
  GnomeTheme(const GnomeTheme&) = delete;
  GnomeTheme& operator=(const GnomeTheme&) = delete;

 private:
  std::unique_ptr<QPlatformTheme> theme_ = std::make_unique<QGnomeTheme>();
  // Not owned: the platform's theme, only put back.
  QPlatformTheme* saved_;
};

// A bare Space must never confirm: the focus starts on the last button ("Cancel"),
// while Return and Enter answer the default button, the first; also under a theme
// whose Return presses the focused button (Qt's GNOME theme, on xcb under GNOME).
TEST(Alert, SpaceAnswersTheFocusedButtonReturnTheDefaultOneAndTheFocusStartsOnTheLast) {
  qttest::HookReset reset;
  // In the cases below Space gives the last button's response and Return or Enter the first one's.
  // With "OK" alone both are the same button, hence 1000 for either key.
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
  for (const bool gnome : {false, true}) {
    // Lives for one round of the outer loop, so every alert of that round is made and answered
    // under the same theme, and the platform's own returns at its end.
    std::optional<GnomeTheme> theme;
    if (gnome) theme.emplace();
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (gnome ? ", Qt's GNOME theme" : ", the platform's theme"));
      QString focused;
      bool active = false, closedByKey = false;
      vostrel::platform::testing::onAlertShown([&](const ShownAlert&) {
        QDialog* dialog = runningDialog();
        if (!dialog) {
          ADD_FAILURE() << "no alert window";
          vostrel::platform::testing::pressAlertButton(0);
          return;
        }
        // A window becomes active through events, some time after it is shown, and until then the
        // application has no focus widget to read. After five seconds the case goes on and fails
        // on the check of active below.
        active = vostrel::platform::testing::runUntil(
            [&] { return QApplication::activeWindow() == dialog; }, std::chrono::seconds(5));
        if (auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget()))
          focused = button->text();
        // As the keyboard delivers it: to the window, and from there to its focus.
        QTest::keyClick(dialog->windowHandle(), c.key, c.modifiers);
        // Taken before the fallback press, which would close the dialog too.
        closedByKey = !dialog->isVisible();
        // Ends an alert the key did not close. For Space on a confirmation this press gives the
        // expected 1001 as well, so only closedByKey tells the two apart.
        if (!closedByKey) vostrel::platform::testing::pressAlertButton(c.buttons.size() - 1);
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
}

}  // namespace

namespace {

// The alert runs inside a task of the main loop. Once it is closed, a second task is posted, and
// that one ends the loop through terminate().
TEST(Application, ClosingAnAlertNeverEndsTheLoopAndTerminateEndsItWithZero) {
  qttest::HookReset reset;
  // Closed as the window manager would close it: the way Qt ends an application whose
  // last window closes.
  vostrel::platform::testing::onAlertShown([](const ShownAlert&) {
    if (QWidget* box = QApplication::activeModalWidget()) box->close();
  });
  bool ranAfterAlert = false;
  // Posted before the loop starts, so the alert opens from within runEventLoop, where a quit
  // caused by its closing would take effect.
  vostrel::platform::postToMain([&] {
    Alert alert;
    alert.setMessageText("Tarnwick is up to date.");
    alert.addButton("OK");
    alert.runModal();
    // Had the closed alert ended the loop, this would never run.
    vostrel::platform::postToMain([&] {
      ranAfterAlert = true;
      vostrel::platform::terminate();
    });
  });
  // Qt's quit after the last window closes also gives 0, so this value alone does not prove that
  // terminate() ended the loop; ranAfterAlert does.
  EXPECT_EQ(vostrel::platform::runEventLoop(), 0);
  EXPECT_TRUE(ranAfterAlert);
}

}  // namespace
