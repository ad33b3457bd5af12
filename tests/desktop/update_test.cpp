// The update check and the install road, driven from the panel's menu, with the real
// alerts read as a screen reader reads them and answered from the keyboard.
#include "tests/session/desktop_test.h"

namespace desktop {
namespace {

class Updates : public DesktopTest {
 protected:
  SessionOptions sessionOptions() const override {
    return {.windowManager = true, .accessibility = true};
  }

  // Waits for vostrel's alert, checks what it says, and answers it with key.
  void answerAlert(Vostrel& vostrel, const AlertText& expected, const std::string& key) {
    auto window = vostrel.alert();
    ASSERT_TRUE(window) << "no alert came";
    auto text = vostrel.alertText();
    ASSERT_TRUE(text) << "the alert's texts could not be read";
    EXPECT_EQ(text->texts, expected.texts) << describe(*text);
    EXPECT_EQ(text->buttons, expected.buttons) << describe(*text);
    EXPECT_TRUE(vostrel.answerAlert(*window, key)) << "the alert did not close on " << key;
  }
};

const QString kCheckedVersion = QStringLiteral("2.3.0");

bool offered(const std::vector<MenuEntry>& menu) {
  return shownIn(menu, installTitle(kCheckedVersion));
}
// Read, and without the offer.
bool notOffered(const std::vector<MenuEntry>& menu) { return !menu.empty() && !offered(menu); }
const AlertText kAvailableAlert{{"Tarnwick updates", "Tarnwick 2.3.0 is available."}, {"OK"}};
const AlertText kUpToDateAlert{{"Tarnwick updates", "Tarnwick is up to date."}, {"OK"}};
const AlertText kConfirmAlert{{"Install Tarnwick update?",
                               "Install the latest signed beta and keep your chats and settings."},
                              {"Install", "Cancel"}};

TEST_F(Updates, SilentCheckOffersTheVersionAndTheMenuCheckShowsTheAnswer) {
  Running run(session(), {.version = "2.3.0"});
  ASSERT_EQ(run.failure(), "");

  menuWhen(*run.item, offered, "offer 2.3.0");
  EXPECT_FALSE(run.vostrel.showsWindows()) << "the silent check showed something";

  ASSERT_TRUE(run.item->click(kCheck));
  answerAlert(run.vostrel, kAvailableAlert, "Return");
  EXPECT_EQ(run.vostrel.launcherCalls(),
            (std::vector<std::string>{"--check-update []", "--check-update []"}));
  EXPECT_FALSE(run.vostrel.process().poll()) << "closing the alert ended vostrel";
  auto menu = run.item->menu();
  EXPECT_TRUE(offered(menu)) << describe(menu);
  EXPECT_TRUE(find(menu, kCheck).enabled);

  // Nothing found any more: the offer goes, and the alert says so.
  run.vostrel.setVersion("");
  ASSERT_TRUE(run.item->click(kCheck));
  answerAlert(run.vostrel, kUpToDateAlert, "Return");
  menu = menuWhen(*run.item, notOffered, "drop the offer");
  EXPECT_FALSE(find(menu, kInstall).visible) << describe(menu);
  EXPECT_EQ(run.parent.log(), std::vector<std::string>{"ready"});
  EXPECT_SILENT(run.vostrel);
}

TEST_F(Updates, CheckEntryIsDisabledWhileACheckIsOutstanding) {
  Running run(session(), {.gate = true});
  ASSERT_EQ(run.failure(), "");

  // The start-up check waits at the gate.
  ASSERT_TRUE(eventually([&] { return run.vostrel.launcherCalls().size() == 1; }));
  auto menu = run.item->menu();
  EXPECT_FALSE(find(menu, kCheck).enabled) << describe(menu);
  // A click on it anyway (a panel may still send one) must start nothing.
  EXPECT_TRUE(run.item->click(kCheck, /*waitForReply=*/true));

  ASSERT_TRUE(run.vostrel.release());
  menuWhen(
      *run.item, [](const auto& m) { return enabledIn(m, kCheck); }, "enable the check");
  EXPECT_EQ(run.vostrel.launcherCalls().size(), 1u);
  EXPECT_FALSE(run.vostrel.showsWindows()) << "the silent check showed something";

  // A check from the menu: disabled again until its answer is in, shown only then.
  ASSERT_TRUE(run.item->click(kCheck));
  ASSERT_TRUE(eventually([&] { return run.vostrel.launcherCalls().size() == 2; }));
  menu = run.item->menu();
  EXPECT_FALSE(find(menu, kCheck).enabled) << describe(menu);
  EXPECT_FALSE(run.vostrel.showsWindows()) << "an answer before the launcher gave one";
  ASSERT_TRUE(run.vostrel.release());
  answerAlert(run.vostrel, kUpToDateAlert, "Return");
  menuWhen(
      *run.item, [](const auto& m) { return enabledIn(m, kCheck); }, "enable the check");
  EXPECT_SILENT(run.vostrel);
}

TEST_F(Updates, InstallRunsTheLauncherWithYesAndSignalsTheParentOnce) {
  Running run(session(), {.version = "2.3.0"});
  ASSERT_EQ(run.failure(), "");
  const QString entry = installTitle(kCheckedVersion);
  menuWhen(*run.item, offered, "offer 2.3.0");
  EXPECT_TRUE(eventually([&] { return showsDot(*run.item) == true; })) << "no dot with an update";

  // Cancelled first: nothing runs, the offer stays.
  ASSERT_TRUE(run.item->click(entry));
  answerAlert(run.vostrel, kConfirmAlert, "Escape");
  EXPECT_TRUE(offered(run.item->menu()));

  ASSERT_TRUE(run.item->click(entry));
  answerAlert(run.vostrel, kConfirmAlert, "Return");
  auto menu = menuWhen(*run.item, notOffered, "drop the offer after installing");
  EXPECT_FALSE(find(menu, kInstall).visible) << describe(menu);
  EXPECT_TRUE(eventually([&] { return showsDot(*run.item) == false; })) << "the dot stayed";
  EXPECT_EQ(run.parent.logOnce(2), (std::vector<std::string>{"ready", "USR1"}));
  EXPECT_EQ(run.vostrel.launcherCalls(),
            (std::vector<std::string>{"--check-update []", "--update [790a]"}));
  EXPECT_FALSE(run.vostrel.showsWindows()) << "a successful install showed something";

  // Quit comes after everything the install did: the log then holds all of it.
  ASSERT_TRUE(run.item->click(kQuit, /*waitForReply=*/true));
  EXPECT_EQ(run.parent.logOnce(3), (std::vector<std::string>{"ready", "USR1", "TERM"}));
  ASSERT_TRUE(run.parent.process().waitExit());
  auto status = run.vostrel.process().waitExit();
  ASSERT_TRUE(status) << "vostrel outlived its parent";
  EXPECT_EQ(describeStatus(*status), "exit 0");
  EXPECT_SILENT(run.vostrel);
}

}  // namespace
}  // namespace desktop
