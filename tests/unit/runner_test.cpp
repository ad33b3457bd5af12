/*
 * Runs launcher::run against real shell scripts written to a temporary folder, and checks what the
 * script receives, what comes back and what is left behind. A script that starts completes through
 * the event loop, so runScript and PendingRun turn the loop until the callback has stored a
 * Result. A launch that fails completes inside the call, so those tests call run directly and look
 * at the results without turning the loop first. Where order matters, a script is held on a FIFO
 * until the test writes to it. Some tests change state of the whole process, such as the working
 * folder, the shell's path or the free descriptors, and put it back before they check anything.
 */
#include "launcher/runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing.h"
#include "tests/support/proc.h"
#include "tests/unit/support.h"

namespace {

using testsupport::TempDir;

// The thread is noted inside the callback, so a test can tell where the completion ran. A default
// Result counts as a failure, which is what runScript returns when nothing arrived.
struct Result {
  bool ok = false;
  std::string output;
  std::thread::id thread;
};

// Runs the script and waits, running the event loop, for its one completion.
struct PendingRun {
  // A list, not a single slot, so that a second completion is counted and does not silently
  // overwrite the first.
  std::vector<Result> results;

  // The callback holds this object's address, so the object must stay where it is until the
  // completion has arrived.
  void start(const std::string& script, std::string_view flag, bool confirm = false) {
    vostrel::launcher::run(script, flag, confirm, [this](bool ok, std::string output) {
      results.push_back({ok, std::move(output), std::this_thread::get_id()});
    });
  }
  // The deadline only bounds a hang; the wait ends as soon as a result is there. The result is
  // false if the time ran out.
  bool wait(std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
    return vostrel::platform::testing::runUntil([&] { return !results.empty(); }, deadline);
  }
};

Result runScript(const std::string& script, std::string_view flag = "--check-update",
                 bool confirm = false) {
  PendingRun run;
  run.start(script, flag, confirm);
  // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void. That
  // is why the return below has to cope with an empty list.
  EXPECT_TRUE(run.wait());
  // Anything posted twice would arrive with the next turn of the loop.
  vostrel::platform::testing::runUntil([] { return false; }, std::chrono::milliseconds(20));
  EXPECT_EQ(run.results.size(), 1u);
  return run.results.empty() ? Result{} : run.results.front();
}

TEST(Runner, DeliversStatusAndTrimmedCombinedOutputOnceOnTheMainThread) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string body;
    bool ok;
    std::string output;
  };
  // Output is kept whatever the end of the script: "before" survives the SIGKILL. The interleaved
  // lines come back in the order they were written, which holds only if both streams go into one
  // channel. The byte 377 is not valid UTF-8 and becomes the three-byte replacement character. The
  // last case shows that the flag is the one argument the script gets.
  const std::vector<Case> cases = {
      {"version with padding", "printf '  2.0.1\\n\\n'\n", true, "2.0.1"},
      {"silent success", "exit 0\n", true, ""},
      {"error on stderr", "echo boom >&2\nexit 3\n", false, "boom"},
      {"interleaved streams", "echo out1\necho err1 >&2\necho out2\necho err2 >&2\n", true,
       "out1\nerr1\nout2\nerr2"},
      {"killed by a signal", "echo before\nkill -KILL $$\n", false, "before"},
      {"exit 1, nothing printed", "exit 1\n", false, ""},
      {"invalid UTF-8", "printf 'v\\377\\n'\n", true, "v\xEF\xBF\xBD"},
      {"sees its arguments", "echo \"$# $1\"\n", true, "1 --check-update"},
  };
  for (const auto& c : cases) {
    // The same file is rewritten for each case, which works because runScript returns only after
    // the previous run has completed.
    const auto script = dir.write("script.sh", c.body);
    const Result result = runScript(script);
    EXPECT_EQ(result.ok, c.ok) << c.name;
    EXPECT_EQ(result.output, c.output) << c.name;
    EXPECT_EQ(result.thread, std::this_thread::get_id()) << c.name;
  }
}

TEST(Runner, MissingScriptIsTheShellsOwnFailure) {
  TempDir dir;
  const Result result = runScript(dir.file("no-such-launcher.sh"));
  EXPECT_FALSE(result.ok);
  // The shell's wording differs from system to system, so only the file name is looked for.
  EXPECT_NE(result.output.find("no-such-launcher.sh"), std::string::npos) << result.output;
}

TEST(Runner, PathStartingWithADashOrPlusIsAPathNotAnOption) {
  // Only a leading dash or plus gets "./" in front, since the shell would read it as the start of
  // an option. A path that starts with a slash stays as it is, wherever else a dash occurs in it.
  EXPECT_EQ(vostrel::launcher::scriptArgument("-x.sh"), "./-x.sh");
  EXPECT_EQ(vostrel::launcher::scriptArgument("+x.sh"), "./+x.sh");
  EXPECT_EQ(vostrel::launcher::scriptArgument("/abs/-x.sh"), "/abs/-x.sh");
  EXPECT_EQ(vostrel::launcher::scriptArgument("rel.sh"), "rel.sh");

  TempDir dir;
  dir.write("-c", "echo ran as a script\n");
  dir.write("+x", "echo plus ran\n");
  // The names must be relative for the dash and the plus to come first, so the whole process moves
  // into the folder. It moves back before the assertions and before the folder is removed.
  const std::string previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const Result dash = runScript("-c");
  const Result plus = runScript("+x");
  std::filesystem::current_path(previous);
  EXPECT_TRUE(dash.ok);
  EXPECT_EQ(dash.output, "ran as a script");
  EXPECT_TRUE(plus.ok);
  EXPECT_EQ(plus.output, "plus ran");
}

TEST(Runner, ConfirmationIsOneLineThenEndOfFile) {
  TempDir dir;
  // Two reads tell the cases apart: the first shows whether a line came at all, the second that
  // the input was closed after it. An input left open would keep the second read waiting and the
  // run would not end.
  const auto script = dir.write("read.sh",
                                "if read line; then echo \"line:$line\"; else echo eof-first; fi\n"
                                "if read more; then echo \"more:$more\"; else echo eof; fi\n");
  const Result confirmed = runScript(script, "--update", true);
  EXPECT_TRUE(confirmed.ok);
  EXPECT_EQ(confirmed.output, "line:y\neof");
  // The script never looks at its flag; the different outcome comes from the confirm argument
  // alone.
  const Result unconfirmed = runScript(script, "--check-update", false);
  EXPECT_EQ(unconfirmed.output, "eof-first\neof");
}

TEST(Runner, ScriptThatClosesOrIgnoresItsInputStillCompletes) {
  TempDir dir;
  // The shell closes its own input before doing anything else. Writing the confirmation to an
  // input that nobody reads any more can raise SIGPIPE, whose default action ends the writing
  // process, so the runner has to take that failure quietly and still report exit status 4 as a
  // failed run.
  const auto closes = dir.write("closes.sh", "exec 0<&-\necho closed\nexit 4\n");
  const auto ignores = dir.write("ignores.sh", "echo ignored\n");
  // Repeated, since whether the child closes first or we write first is a race.
  for (int i = 0; i < 20; ++i) {
    const Result a = runScript(closes, "--update", true);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.output, "closed");
    const Result b = runScript(ignores, "--update", true);
    EXPECT_TRUE(b.ok);
    EXPECT_EQ(b.output, "ignored");
  }
}

TEST(Runner, LargeOutputNeverBlocksAndArrivesWhole) {
  TempDir dir;
  // That is 314572800 bytes, far more than a pipe holds: a runner that read only after the
  // script's exit would leave it blocked on a full pipe for good. The final echo adds a line feed,
  // which trimming removes, so the size must match exactly.
  constexpr std::size_t kSize = 300u << 20;
  const auto script =
      dir.write("large.sh", "head -c " + std::to_string(kSize) + " /dev/zero | tr '\\0' a\necho\n");
  const Result result = runScript(script);
  EXPECT_TRUE(result.ok);
  ASSERT_EQ(result.output.size(), kSize);
  EXPECT_EQ(result.output.find_first_not_of('a'), std::string::npos);
}

// Decoded while it arrives: a stray byte in the first block, a character split between
// two writes, and in between far more than the pipe and a block hold.
TEST(Runner, LargeOutputIsDecodedWholeWhateverComesFirst) {
  TempDir dir;
  constexpr std::size_t kSize = 64u << 20;
  // The script writes one undecodable byte, then 67108864 letters, then the euro sign E2 82 AC as
  // two bytes and one byte from separate commands. A decoder that treated each block alone would
  // turn the split character into replacements.
  const auto script = dir.write("stray.sh", "printf '\\377'\nhead -c " + std::to_string(kSize) +
                                                " /dev/zero | tr '\\0' a\n"
                                                "printf '\\342\\202'\nprintf '\\254\\n'\n");
  const Result result = runScript(script);
  EXPECT_TRUE(result.ok);
  const std::string euro = "\xE2\x82\xAC";
  // Three bytes of replacement, the letters and three bytes of euro sign make 67108870. The search
  // from index 3 must therefore stop exactly where the euro sign begins.
  ASSERT_EQ(result.output.size(), 3 + kSize + euro.size());
  EXPECT_EQ(result.output.substr(0, 3), "\xEF\xBF\xBD");
  EXPECT_EQ(result.output.find_first_not_of('a', 3), 3 + kSize);
  EXPECT_EQ(result.output.substr(3 + kSize), euro);
}

TEST(Runner, BackgroundHolderOfTheOutputKeepsTheRunOutstanding) {
  TempDir dir;
  const auto fifo = dir.file("release");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto pidFile = dir.file("pid");
  // The subshell in the background inherits the script's output and blocks on the FIFO, so the
  // output stays open after the shell has printed "early" and exited. The shell's own pid goes to
  // a file for the test to watch.
  const auto script = dir.write("holder.sh", "echo $$ > '" + pidFile + "'\n(read x < '" + fifo +
                                                 "'; echo late) &\necho early\nexit 0\n");
  PendingRun run;
  run.start(script, "--check-update");
  // Wait until the shell itself has exited (a zombie, since the run reaps only after
  // end of file), then give any wrongly posted completion a chance to arrive.
  ASSERT_TRUE(vostrel::platform::testing::runUntil([&] {
    // The pid file may not have been written yet, so an empty list means to go on waiting.
    const auto lines = testsupport::readLines(pidFile);
    return !lines.empty() && testsupport::processState(std::stoi(lines[0])) == 'Z';
  }));
  EXPECT_FALSE(vostrel::platform::testing::runUntil([&] { return !run.results.empty(); },
                                                    std::chrono::milliseconds(200)));
  {
    // Opening the FIFO for writing waits until the subshell has it open for reading. The line then
    // lets it print "late" and end, which closes the last holder of the output.
    std::ofstream release(fifo);
    release << "go\n";
  }
  ASSERT_TRUE(run.wait());
  // Success comes from the shell's exit 0, although the run was completed by the end of the
  // background process.
  EXPECT_TRUE(run.results[0].ok);
  EXPECT_EQ(run.results[0].output, "early\nlate");
}

// Counts the threads that carry the runner's thread name. A thread may outlive the completion it
// posted for a moment, so the tests poll this number wherever it has to reach an exact value.
int readers() {
  int count = 0;
  for (const auto& thread : support::proc::threads(0)) {
    if (thread.name == vostrel::launcher::kRunThreadName) ++count;
  }
  return count;
}

// Runs that overlap each get a reader and their own output; once they are done, no reader
// is left, and the next run gets one of its own, which goes too.
TEST(Runner, OverlappingRunsEachGetAReaderAndNoneIsLeft) {
  TempDir dir;
  const auto fifo = dir.file("release");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto slow = dir.write("slow.sh", "read x < '" + fifo + "'\necho slow\n");
  const auto quick = dir.write("quick.sh", "echo quick\n");
  // Readers of earlier tests may still be on their way out; starting from zero keeps them out of
  // the counts below.
  ASSERT_TRUE(vostrel::platform::testing::runUntil([] { return readers() == 0; }));
  PendingRun first, second;
  first.start(slow, "--check-update");
  second.start(quick, "--check-update");
  // At least one and not exactly two, since the quick run may already be over. The slow one cannot
  // be, as its script waits on the FIFO.
  EXPECT_GE(readers(), 1);
  ASSERT_TRUE(second.wait());
  EXPECT_EQ(second.results[0].output, "quick");
  // The second run finished while the first was still open, so runs are not queued behind one
  // another.
  EXPECT_TRUE(first.results.empty());
  // The slow run's reader is still there, waiting for its output.
  EXPECT_TRUE(vostrel::platform::testing::runUntil([] { return readers() == 1; }));
  {
    std::ofstream release(fifo);
    release << "go\n";
  }
  ASSERT_TRUE(first.wait());
  EXPECT_EQ(first.results[0].output, "slow");

  // Keeps the last count for the failure message, as the condition itself only yields true or
  // false.
  int left = -1;
  EXPECT_TRUE(vostrel::platform::testing::runUntil([&] { return (left = readers()) == 0; }))
      << left << " readers left";
  EXPECT_EQ(runScript(quick).output, "quick");
  EXPECT_TRUE(vostrel::platform::testing::runUntil([&] { return (left = readers()) == 0; }))
      << left << " readers left after the next run";
}

TEST(Runner, ChildHoldsOnlyItsStandardStreamsAndStartsWithDefaultSignals) {
  TempDir dir;
  // A descriptor of ours without close-on-exec, and a blocked and an ignored signal:
  // none of them may reach the script.
  auto inherited = std::make_optional<testsupport::InheritedState>();
  // It has to lie above the standard streams, because the check below ignores descriptors 0 to 2
  // and would miss a leak there.
  ASSERT_GE(inherited->descriptor(), 3);

  // The shell becomes ls, which lists its own descriptors: whatever the shell was
  // handed without close-on-exec is still there, beside ls's own listing of the folder.
  const auto script = dir.write("hygiene.sh",
                                // Builtins only: the shell reads its own state while running,
                                // not while it waits for a child with signals held.
                                "while read -r key value; do case $key in\n"
                                "  SigBlk:|SigIgn:) echo \"$key $value\";; esac\n"
                                "done < /proc/$$/status\n"
                                "exec ls -l /proc/self/fd\n");
  const Result result = runScript(script);

  // Undone before the assertions, so that a failure does not leave the blocked and ignored signals
  // in place for later tests.
  inherited.reset();

  EXPECT_TRUE(result.ok);
  std::istringstream lines(result.output);
  std::vector<std::string> status, extra;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Sig", 0) == 0) status.push_back(line);
    const auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    // In a line ending in "3 -> /some/file" the number sits between the arrow and the last space
    // before it. The substring runs on to the end of the line, but stoi stops after the digits.
    const auto fd = std::stoi(line.substr(line.rfind(' ', arrow - 1) + 1));
    const auto target = line.substr(arrow + 4);
    // The one target allowed above 2 is under /proc/: the folder that ls has open while it lists
    // it.
    if (fd > 2 && target.rfind("/proc/", 0) != 0) extra.push_back(line);
  }
  // The order matters in this comparison: the kernel prints SigBlk before SigIgn, and the script
  // keeps that order. A mask of zeros means no signal is blocked.
  EXPECT_EQ(status,
            (std::vector<std::string>{"SigBlk: 0000000000000000",
                                      std::string("SigIgn: ") + support::proc::kSpawnedSigIgn}));
  EXPECT_TRUE(extra.empty()) << result.output;
}

// A zombie is a child that has ended and has not been waited for. Each one keeps its pid taken
// until then.
std::vector<pid_t> zombieChildren() {
  std::vector<pid_t> zombies;
  for (pid_t pid : support::proc::childrenOf(0)) {
    if (support::proc::state(pid) == 'Z') zombies.push_back(pid);
  }
  return zombies;
}

TEST(Runner, LeavesNoZombieBehind) {
  TempDir dir;
  const auto script = dir.write("quick.sh", "echo 1\n");
  for (int i = 0; i < 5; ++i) runScript(script);
  const auto fails = dir.write("fails.sh", "exit 9\n");
  runScript(fails);
  // Looked at once, without polling: the children must have been reaped by the time runScript
  // returns, after success and failure alike.
  EXPECT_TRUE(zombieChildren().empty());
}

TEST(Runner, LaunchFailureIsReportedAtOnceOnTheCallingThreadAndOnlyOnce) {
  TempDir dir;
  const auto script = dir.write("never.sh", "echo should not run\n");
  std::vector<Result> results;
  {
    // With no descriptor free, the channels to the script cannot be made, so the launch fails
    // before anything runs. The limit ends with this block, so the checks after it run under
    // normal conditions.
    testsupport::NoFreeDescriptors limit;
    vostrel::launcher::run(script, "--check-update", false, [&](bool ok, std::string output) {
      results.push_back({ok, std::move(output), std::this_thread::get_id()});
    });
  }
  ASSERT_EQ(results.size(), 1u) << "not delivered inside the call";
  EXPECT_FALSE(results[0].ok);
  EXPECT_EQ(results[0].output, "Could not start /bin/sh: Too many open files");
  // Turns the loop for 50 ms, so that a second completion posted to it would arrive and be
  // counted.
  vostrel::platform::testing::runUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(results.size(), 1u);
}

TEST(Runner, DirectoryAsLauncherFailsAtOnceInsteadOfRunningAsAnEmptyScript) {
  TempDir dir;
  std::vector<Result> results;
  vostrel::launcher::run(dir.path().string(), "--update", true, [&](bool ok, std::string output) {
    results.push_back({ok, std::move(output), std::this_thread::get_id()});
  });
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].ok);
  // The message starts with the path and not with "Could not start": the launcher itself is
  // refused, not the shell.
  EXPECT_EQ(results[0].output, dir.path().string() + ": Is a directory");
}

// The shell would block on a FIFO for good (busy for ever), spin on /dev/zero and stay
// behind after Vostrel, and read /dev/null or a socket as an empty script: "up to date".
TEST(Runner, LauncherThatIsNotARegularFileFailsAtOnce) {
  TempDir dir;
  const auto fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto socketPath = dir.file("socket");
  // A socket's file exists only once a socket has been bound to its path; nothing needs to listen
  // or connect for it to be there.
  const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address was zero-filled and the copy stops one byte short, so the path stays terminated
  // whatever its length.
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Returns the path of the link, not of its target, so that the expected messages can name what
  // was passed to run.
  const auto linked = [&](const std::string& name, const std::string& target) {
    const auto link = dir.file(name);
    EXPECT_EQ(symlink(target.c_str(), link.c_str()), 0);
    return link;
  };
  struct Case {
    std::string path, output;
  };
  // Links are followed to decide what kind of file it is, but the message names the link: to-fifo
  // is refused under its own name.
  const std::vector<Case> cases = {
      {dir.path().string(), dir.path().string() + ": Is a directory"},
      {fifo, fifo + ": Not a regular file"},
      {linked("to-fifo", fifo), dir.file("to-fifo") + ": Not a regular file"},
      {socketPath, socketPath + ": Not a regular file"},
      {"/dev/null", "/dev/null: Not a regular file"},
      {"/dev/zero", "/dev/zero: Not a regular file"},
      {linked("to-zero", "/dev/zero"), dir.file("to-zero") + ": Not a regular file"},
  };
  for (const auto& c : cases) {
    std::vector<Result> results;
    vostrel::launcher::run(c.path, "--update", true, [&](bool ok, std::string output) {
      results.push_back({ok, std::move(output), std::this_thread::get_id()});
    });
    ASSERT_EQ(results.size(), 1u) << c.path << " was not refused at once";
    EXPECT_FALSE(results[0].ok) << c.path;
    EXPECT_EQ(results[0].output, c.output);
  }
  close(listening);
  // A script behind a link is a regular file after all.
  const auto script = dir.write("real.sh", "echo linked\n");
  // The counterpart of the refusals above: what counts is the file at the end of the link, so this
  // one runs.
  const Result viaLink = runScript(linked("to-script", script));
  EXPECT_TRUE(viaLink.ok);
  EXPECT_EQ(viaLink.output, "linked");
}

// Keys typed at Tarnwick's terminal go to its foreground process group, and a job-control
// stop to whatever is in it: a run's shell is in neither, having a session of its own.
TEST(Runner, ShellRunsInASessionOfItsOwnWithoutATerminal) {
  TempDir dir;
  // The command name in /proc's stat is in parentheses and may contain spaces, so everything up to
  // the last ") " is cut off before splitting. What is left starts with the state and the parent's
  // pid, which makes $3 the process group, $4 the session and $5 the terminal.
  const auto script = dir.write("session.sh",
                                "read -r stat < /proc/$$/stat\n"
                                "set -- ${stat##*) }\n"
                                "echo \"$$ $3 $4 $5\"\n");
  const Result result = runScript(script);
  ASSERT_TRUE(result.ok) << result.output;
  std::istringstream fields(result.output);
  long pid = 0, group = 0, session = 0, terminal = -1;
  fields >> pid >> group >> session >> terminal;
  // A group and a session that carry the shell's own pid mean that it leads both, and terminal 0
  // means that it has none.
  EXPECT_EQ(group, pid) << result.output;
  EXPECT_EQ(session, pid) << result.output;
  EXPECT_EQ(terminal, 0) << result.output;
}

TEST(Runner, ShellThatCannotBeExecutedIsALaunchFailure) {
  TempDir dir;
  const auto script = dir.write("never.sh", "echo should not run\n");
  std::vector<Result> results;
  // The path applies to every run in the process, so it is put back straight after the call: a
  // failing ASSERT below would leave the test early, and later tests would find no shell.
  vostrel::launcher::testing::setShell(dir.file("no-shell-here"));
  vostrel::launcher::run(script, "--check-update", false, [&](bool ok, std::string output) {
    results.push_back({ok, std::move(output), std::this_thread::get_id()});
  });
  vostrel::launcher::testing::setShell("");
  // No turn of the loop has happened since the call, so even an exec that fails must be known
  // before run returns.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].ok);
  EXPECT_EQ(results[0].output,
            "Could not start " + dir.file("no-shell-here") + ": No such file or directory");
  // A failed exec must not leave a dead child behind either.
  EXPECT_TRUE(zombieChildren().empty());
}

}  // namespace
