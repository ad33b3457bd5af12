// The choice of the terminal to raise, across the windows every mechanism reports and
// the parent's ancestry: which program, which of its windows, through which mechanism.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/windows/terminal_windows_p.h"

namespace {

using vostrel::platform::qt::Ancestry;
using vostrel::platform::qt::ancestryOf;
using vostrel::platform::qt::chooseTerminals;
using vostrel::platform::qt::Mechanism;
using vostrel::platform::qt::TerminalChoice;
using vostrel::platform::qt::TerminalWindow;
using vostrel::platform::qt::Wanted;

constexpr Mechanism ewmh = Mechanism::ewmh, sway = Mechanism::swayIpc,
                    kwin = Mechanism::kwinScripting;

// Under EWMH the handle is itself the X11 window, so the last argument is ignored. For the other
// mechanisms it ties a window to its EWMH twin: window(sway, 9, 200, "XTerm", 0x400002) has handle
// 9 but the X11 window of the EWMH entry 0x400002. Left at 0, it names none.
TerminalWindow window(Mechanism mechanism, std::uint64_t handle, pid_t pid, std::string klass,
                      std::uint64_t x11Window = 0) {
  TerminalWindow w;
  w.mechanism = mechanism;
  w.handle = handle;
  w.pid = pid;
  w.x11Window = mechanism == ewmh ? handle : x11Window;
  w.instance = w.klass = std::move(klass);
  return w;
}

std::string describe(const std::vector<TerminalChoice>& choices) {
  std::string text;
  for (const auto& c : choices) {
    text += "{mechanism " + std::to_string(int(c.mechanism)) + ", pid " + std::to_string(c.pid) +
            ", " + c.name + ", windows";
    for (auto w : c.windows) text += " " + std::to_string(w);
    text += "} ";
  }
  return text;
}

// Tarnwick is 100; its parents 200 (depth 1), 300 (2), 400 (3).
const Ancestry kAncestry = {{100, 0}, {200, 1}, {300, 2}, {400, 3}};

// Processes 900 to 902 are not in kAncestry, so their windows host nothing, and process 0 marks a
// window whose process is not known. Handle 0, by contrast, is an ordinary KWin window, as the
// expected {0} shows.
TEST(TerminalChoice, TheHostingWindowWinsAcrossMechanisms) {
  struct Case {
    const char* what;
    std::vector<TerminalWindow> windows;
    Wanted wanted;
    std::vector<TerminalChoice> expected;  // best first
  };
  // In the i3 case sway's window 31 has no process, but its X11 window 0x600001 is the handle of
  // an EWMH window of process 200, so 200 is chosen through sway. Window 32 points at 0x600002,
  // which no EWMH entry has, and drops out. In the case without a host, Quillterm is left out,
  // sway's foot comes before the EWMH windows listed ahead of it, and handles 11 and 14 join in
  // one choice because both belong to process 900.
  const std::vector<Case> cases = {
      {"an unknown class hosting beats a known terminal that does not",
       {window(ewmh, 11, 900, "XTerm"), window(ewmh, 12, 200, "Quillterm")},
       Wanted::anyTerminal,
       {{ewmh, 200, "Quillterm", {12}}}},
      {"nearest host first, whichever mechanism found each",
       {window(ewmh, 11, 400, "XTerm"), window(kwin, 0, 300, "konsole"),
        window(sway, 7, 200, "foot")},
       Wanted::anyTerminal,
       {{sway, 200, "foot", {7}}, {kwin, 300, "konsole", {0}}, {ewmh, 400, "XTerm", {11}}}},
      {"a native host found by sway beats an XWayland terminal that hosts nothing",
       {window(ewmh, 0x400001, 900, "XTerm"), window(sway, 4, 900, "XTerm", 0x400001),
        window(sway, 5, 200, "org.example.Quill")},
       Wanted::anyTerminal,
       {{sway, 200, "org.example.Quill", {5}}}},
      {"an XWayland host seen by sway and EWMH is focused through sway, once",
       {window(ewmh, 0x400002, 200, "XTerm"), window(sway, 9, 200, "XTerm", 0x400002)},
       Wanted::anyTerminal,
       {{sway, 200, "XTerm", {9}}}},
      {"a program found by KWin and EWMH alike goes through KWin first",
       {window(ewmh, 0x500001, 300, "konsole"), window(kwin, 2, 300, "konsole")},
       Wanted::anyTerminal,
       {{kwin, 300, "konsole", {2}}, {ewmh, 300, "konsole", {0x500001}}}},
      {"i3 names the X11 window without its process; EWMH lends it",
       {window(ewmh, 0x600001, 200, "URxvt"), window(sway, 31, 0, "URxvt", 0x600001),
        window(sway, 32, 0, "XTerm", 0x600002)},
       Wanted::anyTerminal,
       {{sway, 200, "URxvt", {31}}}},
      {"all of a host's windows, in the mechanism's order",
       {window(sway, 3, 300, "foot"), window(sway, 8, 900, "foot"), window(sway, 5, 300, "foot")},
       Wanted::anyTerminal,
       {{sway, 300, "foot", {3, 5}}}},
      {"no host anywhere (tmux, ssh): known terminals by mechanism, then list order",
       {window(ewmh, 11, 900, "XTerm"), window(ewmh, 12, 901, "Quillterm"),
        window(sway, 6, 902, "foot"), window(ewmh, 13, 0, "kitty"), window(ewmh, 14, 900, "XTerm")},
       Wanted::anyTerminal,
       {{sway, 902, "foot", {6}}, {ewmh, 900, "XTerm", {11, 14}}, {ewmh, 0, "kitty", {13}}}},
      {"a host that is no terminal at all still wins over a terminal",
       {window(ewmh, 11, 900, "XTerm"), window(kwin, 1, 300, "org.example.Editor")},
       Wanted::anyTerminal,
       {{kwin, 300, "org.example.Editor", {1}}}},
      {"a host that names no class at all",
       {window(ewmh, 11, 900, "firefox"), window(sway, 2, 200, "")},
       Wanted::anyTerminal,
       {{sway, 200, "", {2}}}},
      {"iTerm2: only its windows, the hosting one first",
       {window(ewmh, 11, 200, "XTerm"), window(ewmh, 12, 901, "iTerm2"),
        window(ewmh, 13, 300, "iTerm2")},
       Wanted::iTermOnly,
       {{ewmh, 300, "iTerm2", {13}}}},
      {"iTerm2 hosting nothing: still its windows, never another terminal",
       {window(ewmh, 11, 200, "XTerm"), window(ewmh, 12, 901, "iTerm2")},
       Wanted::iTermOnly,
       {{ewmh, 901, "iTerm2", {12}}}},
      {"no windows at all", {}, Wanted::anyTerminal, {}},
  };
  for (const auto& c : cases) {
    const auto chosen = chooseTerminals(c.windows, kAncestry, c.wanted);
    EXPECT_EQ(chosen, c.expected) << c.what << "\n  chosen:   " << describe(chosen)
                                  << "\n  expected: " << describe(c.expected);
  }
}

TEST(TerminalChoice, NothingChosenWhereNoWindowHostsAndNoneIsATerminal) {
  const auto chosen =
      chooseTerminals({window(ewmh, 11, 900, "firefox")}, kAncestry, Wanted::anyTerminal);
  EXPECT_TRUE(chosen.empty()) << describe(chosen);
}

// A process of the test's own with a child of its own, both waiting until they are
// killed; the parent then names itself name (prctl(PR_SET_NAME): up to 15 bytes).
class NamedParent {
 public:
  // The pipe brings the grandchild's id to the test and also signals that the name is set: the
  // parent writes only after prctl, so once this constructor returns with a child, the name is in
  // place. After a failure child() is 0 or -1, which the tests' ASSERT_GT catches.
  explicit NamedParent(const std::string& name) {
    int ready[2];
    if (pipe(ready) != 0) return;
    parent_ = fork();
    // The forked copy must not leave this branch, or a second process would go on running the
    // tests; hence the endless pause and _exit.
    if (parent_ == 0) {
      close(ready[0]);
      const pid_t child = fork();
      if (child == 0) {
        // Forked before the renaming, so the child keeps its inherited name and only its parent
        // bears the one under test.
        for (;;) pause();
      }
      prctl(PR_SET_NAME, name.c_str());
      if (write(ready[1], &child, sizeof child) != sizeof child) _exit(1);
      for (;;) pause();
    }
    // With the test's own write end still open, read could not report end of file, and a failed
    // fork would hang here instead of leaving child_ at 0.
    close(ready[1]);
    if (read(ready[0], &child_, sizeof child_) != sizeof child_) child_ = 0;
    close(ready[0]);
  }
  ~NamedParent() {
    // The child is not the test's to wait for. It is killed first, while its parent, which does
    // not reap it, still keeps its id from being reused; the parent is then waited for, lest it
    // stay a zombie.
    if (child_ > 0) kill(child_, SIGKILL);
    if (parent_ > 0) {
      kill(parent_, SIGKILL);
      waitpid(parent_, nullptr, 0);
    }
  }
  pid_t parent() const { return parent_; }
  pid_t child() const { return child_; }

 private:
  pid_t parent_ = -1, child_ = 0;
};

// Any bytes but NUL may be in a process's name: a line feed and what follows it must
// neither make up a parent ("q) S <pid>" named the decoy as one, and Open Tarnwick
// raised its window) nor end the chain (the class table then raised a decoy terminal).
TEST(Ancestry, FollowsTheRealParentsWhateverTheirNames) {
  NamedParent decoy("decoy");
  ASSERT_GT(decoy.child(), 0);
  // For a decoy with id 12345 the name is "q) S 12345" and a line feed, 11 bytes. Linux prints a
  // process's name in parentheses, then its state and its parent's id, so text split at the first
  // closing parenthesis would give state S and parent 12345.
  const std::string forged = "q) S " + std::to_string(decoy.parent()) + "\n";
  ASSERT_LE(forged.size(), 15u) << "a process id too long to forge in a name";
  const std::vector<std::string> names = {forged,        "two\nlines", "\n", "a) b (c",
                                          "sh) S 1 1 1 1", "plain"};
  for (const std::string& name : names) {
    SCOPED_TRACE("the parent's name: " + name);
    NamedParent parent(name);
    ASSERT_GT(parent.child(), 0);
    const Ancestry chain = ancestryOf(parent.child());
    auto depth = [&chain](pid_t pid) {
      const auto found = chain.find(pid);
      return found == chain.end() ? -1 : found->second;
    };
    EXPECT_EQ(depth(parent.child()), 0);
    EXPECT_EQ(depth(parent.parent()), 1);
    // The test forked the parent itself, so it comes two steps up from the child. The decoy is
    // another child of the test, beside the chain and not in it, so only the forged name could
    // bring it in.
    EXPECT_EQ(depth(getpid()), 2) << "the chain ended at the parent";
    EXPECT_EQ(depth(decoy.parent()), -1) << "the name made up a parent";
  }
}

}  // namespace
