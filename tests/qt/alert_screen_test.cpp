// Alerts on the screens there are: never larger than the screen, forward once one comes
// and when a menu choice is dropped, the icon and the message as a modal panel shows
// them, and the desktop's light or dark choice.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDBusMessage>
#include <QDBusVariant>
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

#include "platform/alert.h"
#include "platform/application_icon.h"
#include "platform/qt/color_scheme_p.h"
#include "platform/qt/status_item_p.h"
#include "presentation/alert.h"
#include "presentation/glyph.h"
#include "presentation/shown_text.h"
#include "tests/qt/alert_support.h"
#include "tests/qt/support.h"

namespace {

using namespace alerttest;
using vostrel::platform::Alert;
using vostrel::platform::testing::ShownAlert;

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
    // Whether the text is too long for the alert on this screen, so that it has to scroll inside.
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
    // The starting values matter: if the handler never gets to measure, scrolled and whole stay
    // false and buttons stays empty, so the checks after runModal() fail rather than pass on
    // nothing.
    bool scrolled = false, whole = false, inside = true;
    // Runs while runModal() is still waiting, the only time the dialog can be measured. ASSERT_NE
    // leaves just this lambda, not the test, so the results are copied out and judged after the
    // alert has closed.
    vostrel::platform::testing::onAlertShown([&](const ShownAlert&) {
      AnswerOnExit answer;
      QDialog* dialog = runningDialog();
      ASSERT_NE(dialog, nullptr);
      // The available geometry leaves out panels and docks, and the frame geometry includes the
      // window's title bar and borders, so the comparison is for the window as the user sees it.
      screen = dialog->screen()->availableGeometry();
      frame = dialog->frameGeometry();
      for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        buttons.push_back(globalRect(*button));
        // Being visible is not enough: a button pushed past the dialog's edge still counts as
        // visible, so its whole rectangle must lie within the dialog.
        inside = inside && button->isVisible() &&
                 dialog->rect().contains(QRect(button->mapTo(dialog, QPoint()), button->size()));
      }
      scrolled = scrolls(*dialog);
      // The text must be there in full even when only part of it is in view; shortening it to fit
      // would fail here.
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
    // An ASSERT, because front() below needs an element.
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
  // An empty rectangle stands for a screen that has no usable size.
  screens.use({{QStringLiteral("dark"), QRect()}});
  bool shown = false;
  QRect screen, frame;
  vostrel::platform::testing::onAlertShown([&](const ShownAlert&) {
    AnswerOnExit answer;
    QDialog* dialog = runningDialog();
    ASSERT_NE(dialog, nullptr);
    // The alert settles on the screen of no size before the monitor comes.
    ASSERT_TRUE(qttest::drainPosted());
    ASSERT_TRUE(qttest::drainPosted());
    // The same screen name now gets a real size while the alert is already up.
    screens.use({{QStringLiteral("dark"), QRect(0, 0, 1280, 800)}});
    // All the conditions must hold at the same moment: exposed, not empty, active and within the
    // screen. The wait ends as soon as they do, or after five seconds with shown left false.
    shown = vostrel::platform::testing::runUntil(
        [&] {
          QWindow* window = dialog->windowHandle();
          // windowHandle() is null as long as the dialog has no native window, so it is checked
          // before use.
          return window && window->isExposed() && !dialog->size().isEmpty() &&
                 QApplication::activeWindow() == dialog &&
                 dialog->screen()->availableGeometry().contains(dialog->frameGeometry());
        },
        std::chrono::seconds(5));
    // Read after the wait, so that a failure message gives the place where the alert ended up.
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
  // Counts how often the entry's action really ran; it has to stay 0 throughout.
  int chosen = 0;
  auto entry = vostrel::platform::MenuEntry::make("Check for Updates\u2026");
  entry->setAction([&] { ++chosen; });
  auto menu = vostrel::platform::Menu::make();
  menu->addEntry(entry);
  // Exports the same menu, so both clicks below aim at the same entry. The null stands where a
  // handler for outgoing signals would go; this test looks at none.
  vostrel::platform::qt::DBusMenu exported(vostrel::platform::Menu::Impl::of(*menu),
                                           QStringLiteral("/MenuBar"), nullptr);
  // A window to take the focus away from the alert. Without it the alert would be active already
  // and the test would pass whatever a click did.
  QWidget elsewhere;
  elsewhere.resize(200, 100);
  std::vector<bool> cameForward;
  vostrel::platform::testing::onAlertShown([&](const ShownAlert&) {
    AnswerOnExit answer;
    QDialog* dialog = runningDialog();
    ASSERT_NE(dialog, nullptr);
    // A click in Vostrel's own menu, and one in the panel's, over dbusmenu.
    const std::function<void()> clicks[] = {
        [&] { vostrel::platform::MenuEntry::Impl::of(*entry).action.trigger(); },
        [&] {
          QDBusMessage click = QDBusMessage::createMethodCall(
              QStringLiteral(":1.1"), QStringLiteral("/MenuBar"),
              QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"));
          // Id 1 is the first entry. The types have to be exactly int, string, variant and
          // unsigned, hence 0u: with a plain 0 the call would not count as a click and the alert
          // would have no reason to come forward.
          click.setArguments({1, QStringLiteral("clicked"),
                              QVariant::fromValue(QDBusVariant(QVariant(0))), 0u});
          exported.answer(click);
        }};
    // The focus is moved away again before the second click; otherwise the alert would still be in
    // front from the first and the second would prove nothing.
    for (const auto& click : clicks) {
      elsewhere.show();
      elsewhere.activateWindow();
      vostrel::platform::testing::runUntil(
          [&] { return QApplication::activeWindow() == &elsewhere; }, std::chrono::seconds(5));
      // Checks the starting point, so that a focus that never moved is not mistaken for an alert
      // that came forward.
      EXPECT_EQ(QApplication::activeWindow(), &elsewhere) << "the test could not move the focus";
      click();
      cameForward.push_back(vostrel::platform::testing::runUntil(
          [&] { return QApplication::activeWindow() == dialog; }, std::chrono::seconds(5)));
    }
  });
  Alert alert;
  alert.setMessageText("Tarnwick updates");
  alert.addButton("OK");
  EXPECT_EQ(alert.runModal(), Alert::firstButtonReturn);
  // In the order of the clicks: {true, false} would mean that only the one over dbusmenu failed.
  EXPECT_EQ(cameForward, (std::vector<bool>{true, true}));
  // A choice that was merely put off until the alert closed would run now and be counted, so this
  // has to come before the check of chosen.
  ASSERT_TRUE(qttest::drainPosted());
  EXPECT_EQ(chosen, 0) << "the choice itself is still dropped";
}

// The application's icon for as long as a test runs, as main hands it over.
struct ApplicationIcon {
  ApplicationIcon() {
    vostrel::platform::setApplicationIconImage(vostrel::presentation::makeGlyph(false));
  }
  // The icon belongs to the whole application, so it is taken away again for the tests that
  // follow.
  ~ApplicationIcon() { vostrel::platform::setApplicationIconImage(nullptr); }
};

// What a test needs to know of an alert, copied out so that it can be judged once the dialog is
// gone. The flags start at the opposite of what the test expects, so a missing label or text view
// fails.
struct Look {
  // In device pixels, while the rectangles below are in the dialog's own points: at ratio 2 an
  // icon 64 points wide is 128 pixels here.
  QImage icon;
  qreal iconRatio = 0;
  QRect iconRect, messageRect, textRect;
  bool messageBold = false, textBold = true, windowIcon = false;
  QColor iconColour;
};

// The opaque pixel nearest the middle of the icon's lower half: the brim of the hat.
QColor glyphColour(const QImage& icon) {
  // Starts at five eighths of the height, row 33 of 53, and goes right from the middle column.
  // Partly transparent pixels at the edges are passed over, as their colour is not reliably the
  // glyph's. An icon without an opaque pixel there gives an invalid colour.
  for (int y = icon.height() * 5 / 8; y < icon.height(); ++y)
    for (int x = icon.width() / 2; x < icon.width(); ++x)
      if (qAlpha(icon.pixel(x, y)) == 255) return icon.pixelColor(x, y);
  return {};
}

// Tells the labels apart by content: one with a pixmap is the icon, one with text is the message,
// and empty ones are ignored. The informative text is the QPlainTextEdit. Positions are mapped to
// the dialog so they can be compared with each other.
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
  // Both ratios are needed: at 1.0 alone, an icon drawn small and scaled up would go unnoticed.
  for (const double ratio : {1.0, 2.0}) {
    SCOPED_TRACE(ratio);
    OffscreenScreens screens;
    screens.use({{QStringLiteral("ratio %1").arg(ratio), QRect(0, 0, 1280, 800), ratio}});
    Look look, dark;
    const QPalette original = QApplication::palette();
    vostrel::platform::testing::onAlertShown([&](const ShownAlert&) {
      AnswerOnExit answer;
      QDialog* dialog = runningDialog();
      ASSERT_NE(dialog, nullptr);
      look = lookOf(*dialog);
      // The desktop turns dark while the alert is up: the glyph takes the new text colour.
      QApplication::setPalette(vostrel::platform::qt::paletteForScheme(
          vostrel::platform::qt::ColorScheme::PreferDark, original, original));
      // Lets whatever the new palette has posted run before the second look; without it the icon
      // might still be the one drawn for the light palette.
      ASSERT_TRUE(qttest::drainPosted());
      dark = lookOf(*dialog);
      // The palette belongs to the application. Left dark, it would make the first look at the
      // next ratio find a light glyph and fail.
      QApplication::setPalette(original);
    });
    Alert alert;
    alert.setMessageText("Tarnwick updates");
    alert.setInformativeText("Tarnwick 2.3.0 is available.");
    alert.addButton("OK");
    EXPECT_EQ(alert.runModal(), Alert::firstButtonReturn);

    // Nothing below means anything without an image, so the test stops here.
    ASSERT_FALSE(look.icon.isNull()) << "no icon";
    EXPECT_EQ(look.iconRatio, ratio);
    // 22 by 18 points fitted into 64 by 64, at the screen's pixel ratio.
    EXPECT_EQ(look.icon.width(), qRound(64 * ratio));
    // The height follows from the glyph's shape and is rounded up: 52.4 gives 53 at ratio 1, 104.7
    // gives 105 at ratio 2.
    EXPECT_EQ(look.icon.height(), int(std::ceil(18.0 / 22.0 * 64 * ratio)));
    // The label is measured in points, so it stays about 64 wide at either ratio while the image
    // doubles.
    EXPECT_NEAR(look.iconRect.width(), 64, 1);
    EXPECT_LT(look.iconRect.right(), look.messageRect.left()) << "the icon is not beside the text";
    EXPECT_LE(look.messageRect.bottom(), look.textRect.top()) << "the message is not above";
    EXPECT_TRUE(look.messageBold);
    EXPECT_FALSE(look.textBold);
    EXPECT_TRUE(look.windowIcon);
    // Dark text colour under the light palette, light once the desktop turned dark: the two limits
    // lie far enough apart that a glyph that kept its colour fails one of them.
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
    // The least width grows with the font: 360 at 9 points, 720 at 18.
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
    // Set before the alert is built, since its least width is expected to follow from the font.
    QApplication::setFont(font);
    Qt::WindowFlags flags;
    QSize size;
    int messageLines = 0, textLines = 0;
    vostrel::platform::testing::onAlertShown([&](const ShownAlert&) {
      AnswerOnExit answer;
      QDialog* dialog = runningDialog();
      ASSERT_NE(dialog, nullptr);
      flags = dialog->windowFlags();
      size = dialog->size();
      // Lines are counted from the height: at a line spacing of 15, a label 20 high gives 1 and
      // one 30 high gives 2. The integer division drops margins smaller than a line.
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
    // The mask is needed because Qt::Dialog contains the bit of Qt::Window; testing with & alone
    // would also accept a plain window.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_GE(size.width(), c.narrowest);
    EXPECT_EQ(messageLines, 1);
    EXPECT_EQ(textLines, 1);
  }
  // The font is shared by the whole application, so it goes back to what it was for later tests.
  QApplication::setFont(original);
}

// WCAG 2 contrast ratio of two colours.
double contrast(const QColor& a, const QColor& b) {
  // Relative luminance: each channel, from 0 to 1, is made linear first and then weighted, green
  // most and blue least.
  auto luminance = [](const QColor& c) {
    auto channel = [](double v) {
      return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double x = luminance(a), y = luminance(b);
  // The lighter colour goes on top, so the order of the arguments does not matter. White on black
  // gives 1.05 / 0.05 = 21, two equal colours give 1.
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

TEST(ColorScheme, TheDesktopsChoiceOverridesQtsPaletteOnlyWhereTheyDiffer) {
  using vostrel::platform::qt::ColorScheme;
  // The two colours are the button's and the window's; Qt derives the rest of the palette from
  // them. The text colour is then set outright.
  QPalette light(QColor(0xe0, 0xe0, 0xe0), QColor(0xef, 0xef, 0xef));
  light.setColor(QPalette::WindowText, Qt::black);
  QPalette dark(QColor(0x40, 0x40, 0x40), QColor(0x30, 0x30, 0x30));
  dark.setColor(QPalette::WindowText, Qt::white);
  // Differs from light in both colours, so the test can tell the style's palette from Qt's own
  // when a light one comes back.
  QPalette styleLight(QColor(0xdd, 0xdd, 0xdd), QColor(0xf5, 0xf5, 0xf5));
  auto isDark = [](const QPalette& p) { return p.color(QPalette::Window).lightnessF() < 0.5; };
  const struct {
    const char* name;
    ColorScheme scheme;
    const QPalette& qt;
    // QtOwn is Qt's palette unchanged, StyleLight the style's palette passed as the third
    // argument, and Dark some dark palette, judged by its properties rather than against a fixed
    // one.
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
    // With no preference, or where Qt already agrees with the desktop, Qt's palette must come back
    // untouched, which keeps a theme's own colours. Only the two cases of disagreement replace it.
    const QPalette got = vostrel::platform::qt::paletteForScheme(c.scheme, c.qt, styleLight);
    switch (c.expected) {
      case decltype(c.expected)::QtOwn:
        EXPECT_EQ(got, c.qt);
        break;
      case decltype(c.expected)::StyleLight:
        EXPECT_EQ(got, styleLight);
        break;
      case decltype(c.expected)::Dark: {
        // A dark window is not enough: a palette that darkened the backgrounds and left black text
        // would pass this line, and the contrast checks below catch it.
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
