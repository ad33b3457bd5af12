// A launcher script that is missing, a directory, binary garbage, prints what is not
// UTF-8 or a gibibyte, never exits or leaves a process holding its output: the
// controller, in-process, with the real Qt layer and real scripts through /bin/sh.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>

#include "main/TarnwickMenu.h"
#include "platform/testing.h"
#include "presentation/shown_text.h"
#include "tests/faults/faults.h"
#include "tests/support/proc.h"
#include "tests/support/utf8_oracle.h"

namespace faults {
namespace {

using vostrel::platform::testing::runUntil;
using vostrel::platform::testing::ShownAlert;

const std::string kReplacement = "\xEF\xBF\xBD";
const std::string kEllipsis = "\xE2\x80\xA6";

long residentKiB() { return support::proc::statusNumber(0, "VmRSS"); }

// Bytes that no shell reads as a command it could find: words of high bytes, with NULs.
std::string garbage() {
  std::string bytes;
  unsigned x = 12345;
  for (int i = 1; i <= 512; ++i) {
    x = x * 1103515245u + 12345u;
    bytes += i % 41 == 0 ? ' ' : i % 37 == 0 ? '\0' : static_cast<char>(0x80 + (x >> 16) % 128);
  }
  return bytes;
}

// The controller's launcher is a symbolic link, so a test can swap what is behind it
// while the controller keeps its path.
class LauncherFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    vostrel::platform::testing::setTimeScale(1e6);  // ticks come from the tests only
    vostrel::platform::testing::onAlertShown([this](const ShownAlert& alert) {
      alerts.push_back(alert);
      vostrel::platform::testing::pressAlertButton(0);
    });
    vostrel::platform::testing::onTerminate([this] { ++terminations; });
    ASSERT_TRUE(parent.ready());
    point(script("good.sh", "echo 2.3.0\n"));
    menu = std::make_unique<vostrel::TarnwickMenu>(link, parent.pid(), "runtime");
    settle();
    ASSERT_EQ(menu->availableVersion(), "2.3.0");
  }
  void TearDown() override {
    for (const auto& [name, fd] : tracked) {
      syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
      close(fd);
    }
    if (menu) settle();
    menu.reset();
    vostrel::platform::testing::onAlertShown(nullptr);
    vostrel::platform::testing::onTerminate(nullptr);
    vostrel::platform::testing::setTimeScale(1);
  }

  std::string script(const std::string& name, const std::string& body) {
    support::writeFile(dir / name, body);
    return (dir / name).string();
  }
  void point(const std::string& target) {
    unlink(link.c_str());
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  }
  void settle() {
    ASSERT_TRUE(runUntil([&] { return !menu->isBusy(); }));
  }
  // A process a script names in the file pidFile, once it has: held through a process
  // descriptor, so that ending it later can never reach a process that took its number.
  bool track(const std::string& pidFile) {
    if (tracked.count(pidFile)) return true;
    const auto text = support::readFile(dir / pidFile);
    if (text.empty() || text.back() != '\n') return false;
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, std::stoi(text), 0));
    if (fd < 0) return false;
    tracked[pidFile] = fd;
    return true;
  }
  void end(const std::string& pidFile) {
    syscall(SYS_pidfd_send_signal, tracked.at(pidFile), SIGKILL, nullptr, 0);
  }
  // Whether the process has ended but is not reaped yet.
  bool zombie(const std::string& pidFile) {
    const auto text = support::readFile(dir / pidFile);
    return support::proc::state(std::stoi(text)) == 'Z';
  }
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::istringstream text(support::readFile(dir / "calls"));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

  TempDir dir{"launcher-faults"};
  const std::string link = (dir / "launcher").string();
  StandIn parent;
  std::unique_ptr<vostrel::TarnwickMenu> menu;
  std::vector<ShownAlert> alerts;
  int terminations = 0;
  std::map<std::string, int> tracked;
};

TEST_F(LauncherFaults, ScriptThatCannotAnswerIsReportedAndKeepsTheOffer) {
  std::filesystem::create_directory(dir / "a-directory");
  support::writeFile(dir / "garbage", garbage());
  struct Case {
    std::string name;
    std::string target;
    std::function<bool(const std::string&)> detailFits;
    std::string available;  // after the check, starting from 2.3.0
  };
  const std::vector<Case> cases = {
      {"missing", (dir / "no-such-script").string(),
       [&](const std::string& d) {
         return d == "/bin/sh: 0: cannot open " + link + ": No such file";
       },
       "2.3.0"},
      // The shell would read a directory as an empty script and succeed; it is refused.
      {"a directory", (dir / "a-directory").string(),
       [&](const std::string& d) { return d == link + ": Is a directory"; }, "2.3.0"},
      {"binary garbage", (dir / "garbage").string(),
       [](const std::string& d) {
         return d.find(": not found") != std::string::npos &&
                d.find(kReplacement) != std::string::npos;
       },
       "2.3.0"},
      {"prints invalid UTF-8", script("invalid.sh", "printf '\\377 2.4.0 \\300\\n'\n"),
       [](const std::string& d) {
         return d == "Tarnwick " + kReplacement + " 2.4.0 " + kReplacement + " is available.";
       },
       kReplacement + " 2.4.0 " + kReplacement},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    point((dir / "good.sh").string());
    menu->check(false);
    settle();
    alerts.clear();

    point(c.target);
    menu->checkNow();
    ASSERT_TRUE(runUntil([&] { return !alerts.empty(); }));
    EXPECT_EQ(alerts[0].messageText, "Tarnwick updates");
    EXPECT_TRUE(c.detailFits(alerts[0].informativeText)) << alerts[0].informativeText;
    EXPECT_TRUE(oracle::valid(alerts[0].informativeText));
    EXPECT_FALSE(menu->isBusy());
    EXPECT_TRUE(menu->checkEntry().enabled());
    EXPECT_EQ(menu->availableVersion(), c.available);
    EXPECT_EQ(menu->installEntry().hidden(), c.available.empty());
    if (!c.available.empty()) {
      EXPECT_EQ(menu->installEntry().title(),
                "Install " + c.available + " and Relaunch" + kEllipsis);
    }
  }
  EXPECT_EQ(terminations, 0);
}

TEST_F(LauncherFaults, GibibyteOfOutputIsDrainedAndLetGo) {
  // A failed silent check shows nothing and keeps the offer; a gibibyte of blanks
  // trims to nothing: up to date. Neither keeps the output's memory afterwards.
  struct Case {
    std::string name, body, available;
  };
  const std::vector<Case> cases = {
      {"letters, exit 1", "head -c 1073741824 /dev/zero | tr '\\0' x\nexit 1\n", "2.3.0"},
      {"blanks, exit 0", "head -c 1073741824 /dev/zero | tr '\\0' ' '\necho\n", ""},
  };
  const long before = residentKiB();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    point(script("loud.sh", c.body));
    menu->check(false);
    ASSERT_TRUE(runUntil([&] { return !menu->isBusy(); }, std::chrono::minutes(4)));
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(menu->availableVersion(), c.available);
    const long grown = residentKiB() - before;
    RecordProperty(c.name == cases[0].name ? "grownKiBAfterLetters" : "grownKiBAfterBlanks", grown);
    EXPECT_LT(grown, 256 * 1024) << "KiB still resident";
  }
}

TEST_F(LauncherFaults, ScriptThatNeverExitsHoldsBackUpdateWorkButNotTheParentWatch) {
  point(script("stuck.sh", "echo $$ > \"$(dirname \"$0\")/script.pid\"\nexec sleep 100000\n"));
  menu->checkNow();
  ASSERT_TRUE(runUntil([&] { return track("script.pid"); }));
  ASSERT_TRUE(menu->isBusy());

  // A scheduled check falls due, the user asks for one and to quit: all refused.
  vostrel::Tick tick(menu->weak());
  for (int i = 0; i < 450; ++i) tick();
  menu->checkNow();
  menu->quit();
  EXPECT_TRUE(menu->isBusy());
  EXPECT_FALSE(menu->checkEntry().enabled());
  EXPECT_TRUE(alerts.empty());
  EXPECT_EQ(parent.log(), std::vector<std::string>{"ready"});
  EXPECT_EQ(terminations, 0);

  // The tick still watches the parent.
  parent.process().signal(SIGKILL);
  ASSERT_TRUE(parent.process().waitExit());
  tick();
  EXPECT_EQ(terminations, 1);

  // Should the script ever end, the run completes as any other.
  end("script.pid");
  ASSERT_TRUE(runUntil([&] { return !alerts.empty(); }));
  EXPECT_EQ(alerts[0].messageText, "Tarnwick updates");
  EXPECT_FALSE(menu->isBusy());
  EXPECT_EQ(menu->availableVersion(), "2.3.0");
}

TEST_F(LauncherFaults, BackgroundHolderKeepsTheRunOutstandingUntilItLetsGo) {
  point(script("holder.sh",
               "d=$(dirname \"$0\")\n"
               "sleep 100000 &\n"
               "echo $! > \"$d/holder.pid\"\n"
               "echo $$ > \"$d/script.pid\"\n"
               "echo 2.5.0\n"));
  menu->checkNow();
  // The script has ended (a zombie that only the runner reaps, once the output is
  // closed) while its holder keeps the output open.
  ASSERT_TRUE(runUntil([&] { return track("holder.pid") && track("script.pid"); }));
  ASSERT_TRUE(runUntil([&] { return zombie("script.pid"); }));
  EXPECT_TRUE(menu->isBusy());
  EXPECT_TRUE(alerts.empty());

  end("holder.pid");
  ASSERT_TRUE(runUntil([&] { return !alerts.empty(); }));
  EXPECT_EQ(alerts[0].informativeText, "Tarnwick 2.5.0 is available.");
  EXPECT_FALSE(menu->isBusy());
  EXPECT_EQ(menu->availableVersion(), "2.5.0");
}

// The alert of a failed check chosen from the menu carries the script's whole output.
// Sixteen mebibytes of it must not hold the main thread (and with it the parent watch)
// for longer than it takes to show the alert. Run in a driver process, so a frozen
// controller can be stopped at the deadline.
TEST(LoudFailure, AlertWithHugeOutputStillComesAndGoes) {
  TempDir dir("loud-failure");
  StandIn parent;
  ASSERT_TRUE(parent.ready());
  support::writeFile(dir / "loud.sh", "head -c 16777216 /dev/zero | tr '\\0' x\nexit 1\n");
  const Finished controller = run({program("fault-controller"), (dir / "loud.sh").string(),
                                   std::to_string(parent.pid()), "settle", "check"},
                                  dir);
  ASSERT_TRUE(controller.status) << "the alert froze the controller";
  // The alert is handed the first and the last kDetailEnd bytes with "…" between them,
  // no more.
  EXPECT_EQ(controller.out, "alert\tTarnwick updates\t" + std::string(64, 'x') + "..." +
                                std::string(64, 'x') + " (" +
                                std::to_string(2 * vostrel::presentation::kDetailEnd + 5) +
                                " bytes)\n"
                                "available\t\nbusy\t0\n");
}

// With little memory (a 512 MiB address space) a failing check chosen from the menu
// prints 150 MiB: the runner must keep it whole (where doubling its buffer does not fit
// the address space, it grows by less), and showing it must copy no more of it than the alert
// shows, so the alert comes with the output's real beginning and end, goes, and the
// controller carries on.
TEST(LoudFailure, WithLittleMemoryTheAlertStillComesAndGoes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit a 512 MiB address space";
#endif
  TempDir dir("little-memory");
  StandIn parent;
  ASSERT_TRUE(parent.ready());
  support::writeFile(dir / "loud.sh",
                     "echo first line\n"
                     "head -c 157286400 /dev/zero | tr '\\0' x\n"
                     "echo\n"
                     "echo 'last line: disk full'\n"
                     "exit 1\n");
  const Finished controller =
      run({"/bin/sh", "-c", "ulimit -v 524288 && exec \"$0\" \"$@\"", program("fault-controller"),
           (dir / "loud.sh").string(), std::to_string(parent.pid()), "settle", "check"},
          dir);
  ASSERT_TRUE(controller.status) << "the controller froze";
  ASSERT_TRUE(exitedNormally(controller.status))
      << support::describeStatus(*controller.status) << "\n"
      << controller.err;
  EXPECT_EQ(WEXITSTATUS(*controller.status), 0);
  // alert, title, detail (its first 64 bytes, "...", its last 64, its length).
  const std::string head = "alert\tTarnwick updates\tfirst line\\n" + std::string(53, 'x') + "...";
  const std::string tail = " bytes)\navailable\t\nbusy\t0\n";
  const std::string& out = controller.out;
  ASSERT_TRUE(out.rfind(head, 0) == 0 && out.size() > head.size() + tail.size() &&
              out.compare(out.size() - tail.size(), tail.size(), tail) == 0)
      << out;
  const std::string middle = out.substr(head.size(), out.size() - head.size() - tail.size());
  const auto open = middle.rfind(" (");
  ASSERT_NE(open, std::string::npos) << out;
  const std::string parts[] = {{}, middle.substr(0, open), middle.substr(open + 2)};
  ASSERT_FALSE(parts[2].empty()) << out;
  ASSERT_EQ(parts[2].find_first_not_of("0123456789"), std::string::npos) << out;
  EXPECT_LE(std::stoul(parts[2]), 2 * vostrel::presentation::kDetailEnd + 5)
      << "more than the alert shows";
  // The end of the output: its last line.
  EXPECT_EQ(parts[1], std::string(43, 'x') + "\\nlast line: disk full");
}

}  // namespace
}  // namespace faults
