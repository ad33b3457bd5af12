// The built vostrel started with hostile command lines: far too long, not UTF-8, with
// control characters and line feeds. It either refuses with status 2 or runs beside
// its parent and follows it, and says nothing either way. Run without a display.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "tests/faults/faults.h"
#include "tests/support/proc.h"

namespace faults {
namespace {

// Linux takes no single argument longer than 32 pages (MAX_ARG_STRLEN), terminator
// included; a mebibyte of command line has to be spread over many arguments.
constexpr std::size_t kLongestArgument = 32 * 4096 - 1;

TEST(CommandLineFaults, HugeOrMalformedCommandLinesAreRefusedQuietly) {
  TempDir dir("command-line");
  StandIn parent;
  ASSERT_TRUE(parent.ready());
  const std::string pid = std::to_string(parent.pid());
  struct Case {
    std::string name;
    std::vector<std::string> args;
  };
  std::vector<std::string> mebibyte(16, std::string(64 * 1024, 'a'));
  mebibyte[1] = pid;
  const std::vector<Case> cases = {
      {"a mebibyte over sixteen arguments", mebibyte},
      {"parent followed by a line feed", {"/l.sh", pid + "\n", "runtime"}},
      {"parent with a control character", {"/l.sh", "\x01" + pid, "runtime"}},
      {"parent followed by an overlong NUL", {"/l.sh", pid + std::string("\xC0\x80"), "runtime"}},
      {"parent as long as an argument may be", {"/l.sh", std::string(kLongestArgument, '7'), "r"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{program("vostrel")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Finished vostrel = run(argv, dir);
    ASSERT_TRUE(vostrel.status);
    EXPECT_EQ(support::describeStatus(*vostrel.status), "exit 2");
    EXPECT_EQ(vostrel.out, "");
    EXPECT_EQ(vostrel.err, "");
  }
  EXPECT_EQ(parent.log(), std::vector<std::string>{"ready"});
}

TEST(CommandLineFaults, OddButValidArgumentsRunBesideTheParentAndFollowIt) {
  TempDir dir("command-line");
  // The same script under each of the odd names it may be given.
  const std::string body = "echo \"$1\" >> \"$(dirname \"$0\")/calls\"\n";
  for (const char* name : {"launcher.sh", "\xFF\xFE-launcher", "launcher\n.sh"}) {
    support::writeFile(dir / name, body);
  }
  const std::string launcher = (dir / "launcher.sh").string();
  struct Case {
    std::string name, launcher, runtime;
    bool checks;  // whether the start-up check reaches the script
  };
  const std::vector<Case> cases = {
      {"runtime label not UTF-8", launcher, "\xFF\xFE runtime \xC0\xAF\xED\xA0\x80", true},
      {"runtime label with control characters and line feeds", launcher,
       "line one\nline two\r\n\t\x01\x1B[31mred\x7F", true},
      {"runtime label as long as an argument may be", launcher, std::string(kLongestArgument, 'r'),
       true},
      {"launcher path not UTF-8", (dir / "\xFF\xFE-launcher").string(), "runtime", true},
      {"launcher path with a line feed", (dir / "launcher\n.sh").string(), "runtime", true},
      // Far beyond what a path may be: the shell cannot open it, the check fails unseen.
      {"launcher path as long as an argument may be", std::string(kLongestArgument, '/'), "runtime",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir / "calls");
    StandIn parent;
    ASSERT_TRUE(parent.ready());
    Child vostrel =
        start({program("vostrel"), c.launcher, std::to_string(parent.pid()), c.runtime}, dir);
    if (c.checks) {
      ASSERT_TRUE(support::eventually([&] { return !support::readFile(dir / "calls").empty(); }));
      EXPECT_EQ(support::readFile(dir / "calls"), "--check-update\n");
    }
    EXPECT_FALSE(vostrel.poll()) << "vostrel ended while its parent lives";

    // Ended, and left unreaped by this test, its parent: a zombie is gone all the same.
    parent.process().signal(SIGKILL);
    ASSERT_TRUE(support::eventually([&] { return support::proc::state(parent.pid()) == 'Z'; }));
    const auto status = vostrel.waitExit();
    ASSERT_TRUE(status) << "vostrel outlived its parent";
    EXPECT_EQ(support::proc::state(parent.pid()), 'Z') << "reaped meanwhile";
    EXPECT_EQ(support::describeStatus(*status), "exit 0");
    EXPECT_EQ(support::readFile(dir / "stdout"), "");
    EXPECT_EQ(support::readFile(dir / "stderr"), "");
  }
}

}  // namespace
}  // namespace faults
