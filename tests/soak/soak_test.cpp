// A day in the life of one controller, in virtual time: 43,200 ticks of 2 seconds, with
// a scheduled check through a real script every 450 of them (96 runs), and meanwhile
// 1,000 checks and installs chosen from the menu, their alerts answered by the test. The
// process must not grow between the first hour and the last: open descriptors,
// threads, child processes, resident memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "launcher/runner.h"
#include "main/TarnwickMenu.h"
#include "platform/testing.h"
#include "tests/support/files.h"
#include "tests/support/proc.h"
#include "tests/support/standin.h"

namespace {

using vostrel::platform::testing::runUntil;
using vostrel::platform::testing::ShownAlert;

constexpr int kTicksPerHour = 3600 / 2;
constexpr int kHours = 24;
constexpr int kRounds = 1000;  // one check and one install from the menu each
constexpr int kRoundEvery = 43;
// Qt and the C library keep some caches warm; anything above this is growth.
constexpr long kMemoryToleranceKiB = 16 * 1024;

struct Usage {
  long descriptors = 0, threads = 0, children = 0, residentKiB = 0;
};

// Processes whose parent is this one, zombies included: an unreaped child is a leak too.
long children() { return static_cast<long>(support::proc::childrenOf(0).size()); }

// A leaked run's thread would never go, and then this fails.
bool runThreadsGone() {
  return support::eventually(
      [] { return !support::proc::hasThread(0, vostrel::launcher::kRunThreadName); });
}

// Whether the stand-in's log reaches count lines, within a generous deadline. Looked at
// often, as every round waits for it.
bool logReaches(const support::StandIn& parent, std::size_t count) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (parent.log().size() < count) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

Usage measure() {
  EXPECT_TRUE(runThreadsGone()) << "a run's thread did not end";
  Usage usage;
  usage.descriptors = static_cast<long>(support::proc::descriptors(0).size());
  usage.threads = support::proc::statusNumber(0, "Threads");
  usage.children = children();
  usage.residentKiB = support::proc::statusNumber(0, "VmRSS");
  return usage;
}

std::ostream& operator<<(std::ostream& out, const Usage& u) {
  return out << u.descriptors << " descriptors, " << u.threads << " threads, " << u.children
             << " children, " << u.residentKiB << " KiB resident";
}

TEST(Soak, DayOfTicksChecksAndInstallsLeavesNothingBehind) {
  support::TempDir dir("soak");
  support::StandIn parent;
  ASSERT_TRUE(parent.ready());
  support::writeFile(dir / "launcher.sh",
                     "case \"$1\" in\n"
                     "  --check-update) echo 2.3.0;;\n"
                     "  --update) read answer; [ \"$answer\" = y ] && echo installed;;\n"
                     "esac\n");

  int checkAlerts = 0, confirmations = 0, otherAlerts = 0;
  vostrel::platform::testing::setTimeScale(1e6);  // ticks come from the test only
  vostrel::platform::testing::onAlertShown([&](const ShownAlert& alert) {
    if (alert.informativeText == "Tarnwick 2.3.0 is available.") {
      ++checkAlerts;
    } else if (alert.messageText == "Install Tarnwick update?") {
      ++confirmations;
    } else {
      ++otherAlerts;
      ADD_FAILURE() << "unexpected alert: " << alert.messageText << ": " << alert.informativeText;
    }
    vostrel::platform::testing::pressAlertButton(0);
  });
  int terminations = 0;
  vostrel::platform::testing::onTerminate([&] { ++terminations; });

  auto menu =
      std::make_unique<vostrel::TarnwickMenu>((dir / "launcher.sh").string(), parent.pid(), "rt");
  auto settle = [&] { return runUntil([&] { return !menu->isBusy(); }); };
  ASSERT_TRUE(settle());

  vostrel::Tick tick(menu->weak());
  int scheduled = 0, rounds = 0;
  Usage firstHour, lastHour;
  for (int i = 1; i <= kHours * kTicksPerHour; ++i) {
    tick();
    if (menu->isBusy()) {
      ++scheduled;
      ASSERT_TRUE(settle()) << "scheduled check " << scheduled << " never ended";
    }
    if (i % kRoundEvery == 0 && rounds < kRounds) {
      ++rounds;
      menu->checkNow();
      ASSERT_TRUE(settle()) << "check of round " << rounds << " never ended";
      ASSERT_EQ(menu->availableVersion(), "2.3.0");
      menu->install();
      ASSERT_TRUE(settle()) << "install of round " << rounds << " never ended";
      ASSERT_EQ(menu->availableVersion(), "");
      // Ordinary signals do not queue: sent before the stand-in has taken the last one, a
      // SIGUSR1 would merge with it and a relaunch would go uncounted. Each round's signal
      // is counted before the next round begins.
      ASSERT_TRUE(logReaches(parent, 1 + static_cast<std::size_t>(rounds)))
          << "the relaunch signal of round " << rounds << " never arrived";
    }
    if (i == kTicksPerHour) firstHour = measure();
  }
  EXPECT_EQ(parent.log().size(), 1u + kRounds) << "relaunch signals, and the ready line";
  lastHour = measure();

  std::cout << "after the first hour: " << firstHour << "\n"
            << "after the last hour:  " << lastHour << "\n"
            << scheduled << " scheduled checks, " << rounds << " rounds of check and install"
            << std::endl;
  RecordProperty("firstHourResidentKiB", firstHour.residentKiB);
  RecordProperty("lastHourResidentKiB", lastHour.residentKiB);

  EXPECT_EQ(scheduled, kHours * kTicksPerHour / 450);
  EXPECT_EQ(rounds, kRounds);
  EXPECT_EQ(checkAlerts, kRounds);
  EXPECT_EQ(confirmations, kRounds);
  EXPECT_EQ(otherAlerts, 0);
  EXPECT_EQ(terminations, 0);
  EXPECT_EQ(lastHour.descriptors, firstHour.descriptors);
  EXPECT_EQ(lastHour.threads, firstHour.threads);
  EXPECT_EQ(lastHour.children, firstHour.children);
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed memory in quarantine (256 MiB); leaks are its own to
  // report at exit.
  std::cout << "resident memory not compared under AddressSanitizer" << std::endl;
#else
  EXPECT_LE(lastHour.residentKiB - firstHour.residentKiB, kMemoryToleranceKiB);
#endif

  menu.reset();
  vostrel::platform::testing::onAlertShown(nullptr);
  vostrel::platform::testing::onTerminate(nullptr);
  vostrel::platform::testing::setTimeScale(1);
}

}  // namespace
