/*
 * Runs real child processes through spawnChild and checks what they inherit, which streams they
 * get, how a failed start is reported and whether many threads can spawn at once. Most tests build
 * a shell script with ShellCommand and pass it to spawnAndWait, which sets up the pipes, collects
 * the output and reaps the child; the script prints its own state and the test compares that text.
 * Tests that need unusual descriptors or a failing start fill in ChildStart themselves. Several
 * tests change or count state of the whole process, such as signals, limits, descriptors and
 * children, so each must put back and reap what it used.
 */
#include "launcher/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/support.h"

// POSIX leaves this declaration to the program.
extern char** environ;

namespace {

using testsupport::TempDir;

// A shell command line, kept alive for as long as the spawn needs it.
struct ShellCommand {
  std::vector<std::string> words;
  // Points into the strings of words and ends with the null pointer that exec requires. Moving the
  // struct keeps the pointers valid, since a moved vector hands over its elements in place; a copy
  // would still point into the original's strings.
  std::vector<char*> argv;

  explicit ShellCommand(std::vector<std::string> args) : words(std::move(args)) {
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
  }
  static ShellCommand script(const std::string& text, std::vector<std::string> more = {}) {
    // After the -c text the shell takes the next word as $0, so the final "sh" fills that place
    // and the words in more start at $1.
    std::vector<std::string> args{"/bin/sh", "-c", text, "sh"};
    args.insert(args.end(), more.begin(), more.end());
    return ShellCommand(std::move(args));
  }
};

// End of file comes only once every copy of the pipe's write end is closed, so the caller must
// close its own first or this never returns. An interrupted read is tried again; any other error
// ends the loop with what was read so far.
std::string readAll(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return out;
    }
  }
}

// Gives the raw wait status, or -1 if there is nothing to wait for. exitedWith is false for -1
// whatever the code, because its low seven bits are not zero and so do not mean a normal exit.
int waitStatus(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

bool exitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// The -1 values stay where a step was not reached: error if the pipes could not be made, status if
// no child was started.
struct Ran {
  int error = -1;
  int status = -1;
  pid_t pid = -1;
  std::string output;
};

// Spawns the command with standard output and standard error into one pipe and the
// given input (or an empty pipe), reads to end of file and reaps it.
Ran spawnAndWait(const ShellCommand& command, const std::string& input = "",
                 const rlim_t* core = nullptr) {
  int in[2], out[2];
  // Close-on-exec is set in the same call that makes the pipe. With a separate step, a child
  // spawned by another thread in between could inherit a write end and hold back this reader's end
  // of file.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return {};
  vostrel::launcher::ChildStart start;
  start.path = command.argv[0];
  start.argv = command.argv.data();
  start.envp = environ;
  start.input = in[0];
  start.output = out[1];
  start.error = out[1];
  start.coreLimit = core;
  Ran ran;
  ran.error = vostrel::launcher::spawnChild(start, ran.pid);
  close(in[0]);
  close(out[1]);
  // All input is written before any output is read, so it has to be small enough for the pipe to
  // hold. Closing the write end afterwards gives the child its end of file.
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) ADD_FAILURE() << "write";
  close(in[1]);
  // Read first, reap second: a child with more output than the pipe holds would block in its write
  // and never exit if we waited for it here.
  ran.output = readAll(out[0]);
  close(out[0]);
  if (ran.error == 0) ran.status = waitStatus(ran.pid);
  return ran;
}

// Compared for equality before and after a test, which catches a leaked descriptor as well as one
// closed too many.
std::size_t openDescriptors() { return support::proc::descriptors(0).size(); }

void noteSignal(int) {}

TEST(Spawn, ChildStartsWithDefaultSignalsItsOwnSessionAndOnlyItsStandardStreams) {
  // What the parent has that must not reach the child: a descriptor without
  // close-on-exec, a blocked signal, ignored ones (SIG_IGN survives exec; a real-time one
  // too), a handler, and its lowered core limit, which the child's start lends it only
  // for that moment.
  auto state = std::make_optional<testsupport::InheritedState>();
  ASSERT_GE(state->descriptor(), 3);
  const auto oldRt = signal(SIGRTMIN + 3, SIG_IGN);
  const auto oldUsr1 = signal(SIGUSR1, noteSignal);
  rlimit inherited{};
  getrlimit(RLIMIT_CORE, &inherited);
  rlimit lowered = inherited;
  // Only the soft limit goes down. An unprivileged process may raise that again up to the hard
  // limit, but could not restore a lowered hard limit.
  lowered.rlim_cur = 0;
  setrlimit(RLIMIT_CORE, &lowered);
  // What the child is to get instead: a value the hard limit allows, other than 0.
  rlimit wanted = inherited;
  wanted.rlim_cur = inherited.rlim_max == RLIM_INFINITY ? 1 << 20 : inherited.rlim_max;

  // The script reports on itself through /proc/$$. The last command replaces the shell by exec, so
  // ls lists the descriptors that the shell itself was holding.
  const ShellCommand command = ShellCommand::script(
      "read line; echo \"in:$line\"\n"
      "while read -r key value rest; do case $key in\n"
      "  SigBlk:|SigIgn:) echo \"$key $value\";; esac\n"
      "done < /proc/$$/status\n"
      "read -r stat < /proc/$$/stat; echo \"pid:$$ stat:$stat\"\n"
      "while read -r line; do case $line in\n"
      "  'Max core file size'*) echo \"core:$line\";; esac\n"
      "done < /proc/$$/limits\n"
      "echo on-stderr >&2\n"
      "exec ls -l /proc/self/fd\n");
  const Ran ran = spawnAndWait(command, "y\n", &wanted.rlim_cur);
  rlimit after{};
  getrlimit(RLIMIT_CORE, &after);

  // Everything is restored before the first ASSERT below, since a failing ASSERT returns at once
  // and would leave the changes to later tests.
  setrlimit(RLIMIT_CORE, &inherited);
  signal(SIGUSR1, oldUsr1);
  signal(SIGRTMIN + 3, oldRt);
  state.reset();

  ASSERT_EQ(ran.error, 0);
  EXPECT_TRUE(exitedWith(ran.status, 0)) << ran.output;
  std::istringstream lines(ran.output);
  std::vector<std::string> signalLines, extra, streams;
  std::string pid, session, group, core, fd1, fd2;
  bool sawInput = false, sawStderr = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == "in:y") sawInput = true;
    if (line == "on-stderr") sawStderr = true;
    if (line.rfind("Sig", 0) == 0) signalLines.push_back(line);
    if (line.rfind("core:", 0) == 0) core = line;
    if (line.rfind("pid:", 0) == 0) {
      std::istringstream fields(line.substr(4));
      fields >> pid;
      const auto stat = support::proc::parseStat(line.substr(line.find("stat:") + 5));
      if (stat) {
        group = std::to_string(stat->group);
        session = std::to_string(stat->session);
      }
    }
    const auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    // In "... 00:00 1 -> pipe:[7]" arrow is the blank after the descriptor number. The search goes
    // back from the character before it to the previous blank, and the number starts one further
    // on.
    const int fd = std::stoi(line.substr(line.rfind(' ', arrow - 1) + 1));
    const std::string target = line.substr(arrow + 4);
    if (fd == 1) fd1 = target;
    if (fd == 2) fd2 = target;
    // ls itself has the directory it lists open, which shows as a target under /proc/ and was not
    // inherited.
    if (fd > 2 && target.rfind("/proc/", 0) != 0) extra.push_back(line);
  }
  EXPECT_TRUE(sawInput) << ran.output;
  EXPECT_TRUE(sawStderr) << ran.output;
  EXPECT_EQ(signalLines,
            (std::vector<std::string>{"SigBlk: 0000000000000000",
                                      std::string("SigIgn: ") + support::proc::kSpawnedSigIgn}));
  EXPECT_EQ(pid, std::to_string(ran.pid));
  // A session's id is the pid of the process that created it, so equal numbers show that the child
  // leads its own session; the same holds for its process group.
  EXPECT_EQ(session, pid) << "not a session of its own: " << ran.output;
  EXPECT_EQ(group, pid);
  EXPECT_NE(std::to_string(getsid(0)), session);
  // The blanks on both sides make the value match a whole column of the limits line, not a part of
  // a longer number.
  EXPECT_NE(core.find(" " + std::to_string(wanted.rlim_cur) + " "), std::string::npos)
      << core << " (the parent's own is 0 now, the child's to be " << wanted.rlim_cur << ")";
  EXPECT_EQ(after.rlim_cur, 0u) << "the parent's own core-file limit was not given back";
  EXPECT_EQ(after.rlim_max, inherited.rlim_max);
  EXPECT_TRUE(extra.empty()) << ran.output;
  EXPECT_EQ(fd1, fd2) << "standard output and error must share the one pipe";
}

TEST(Spawn, StandardStreamsMayComeFromZeroToTwoInAnyOrder) {
  TempDir dir;
  const std::string in = dir.write("in.txt", "rotated\n");
  const std::string out = dir.file("out.txt"), err = dir.file("err.txt");
  const ShellCommand command = ShellCommand::script("read x; echo \"out:$x\"; echo err >&2");
  // In a child of ours, so our own standard streams stay as they are: its 0 becomes the
  // script's output, 1 its error and 2 its input.
  const pid_t helper = fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    const int i = open(in.c_str(), O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The exit code tells which step failed: 3 the set-up, 4 the spawn, 5 the script. _exit keeps
    // the helper from running the test program's exit handlers and flushing its copied stdio
    // buffers.
    if (i < 0 || o < 0 || e < 0 || dup2(o, 0) < 0 || dup2(e, 1) < 0 || dup2(i, 2) < 0) _exit(3);
    vostrel::launcher::ChildStart start;
    start.path = command.argv[0];
    start.argv = command.argv.data();
    start.envp = environ;
    // Each stream's source is another stream's target. Copying 2 onto 0 straight away would
    // destroy the output descriptor before it was moved to 1, so spawnChild has to keep the
    // sources apart from the targets.
    start.input = 2;
    start.output = 0;
    start.error = 1;
    pid_t pid = -1;
    if (vostrel::launcher::spawnChild(start, pid) != 0) _exit(4);
    _exit(exitedWith(waitStatus(pid), 0) ? 0 : 5);
  }
  EXPECT_TRUE(exitedWith(waitStatus(helper), 0));
  EXPECT_EQ(testsupport::readFile(out), "out:rotated\n");
  EXPECT_EQ(testsupport::readFile(err), "err\n");
}

TEST(Spawn, ReportsWhyTheProgramCouldNotStartAndLeavesNoChild) {
  TempDir dir;
  const std::string plain = dir.write("not-executable", "echo no\n");
  // Without any execute bit the kernel refuses with EACCES even for root, so the case does not
  // depend on who runs the test.
  chmod(plain.c_str(), 0600);
  struct Case {
    const char* name;
    std::string path;
    int closedInput;  // pass a descriptor that is not open as standard input
    int error;
  };
  const std::vector<Case> cases = {
      {"missing program", dir.file("no-such-program"), false, ENOENT},
      {"a directory", dir.path().string(), false, EACCES},
      {"not executable", plain, false, EACCES},
      {"input not open", "/bin/true", true, EBADF},
  };
  const std::size_t before = openDescriptors();
  for (const auto& c : cases) {
    ShellCommand command({c.path});
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    vostrel::launcher::ChildStart start;
    start.path = command.argv[0];
    start.argv = command.argv.data();
    start.envp = environ;
    start.input = c.closedInput ? 1000 : fds[0];
    start.output = fds[1];
    start.error = fds[1];
    // Starts as neither -1 nor a result, so the check below proves that spawnChild set it on
    // failure.
    pid_t pid = 12345;
    EXPECT_EQ(vostrel::launcher::spawnChild(start, pid), c.error) << c.name;
    EXPECT_EQ(pid, -1) << c.name;
    close(fds[0]);
    close(fds[1]);
    // Cleared so that an ECHILD left from the previous case cannot satisfy the check. With
    // WNOHANG, waitpid gives 0 for a running child and the pid of an ended one; -1 with ECHILD
    // means there is none at all.
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << c.name << ": a child is left";
    EXPECT_EQ(errno, ECHILD) << c.name;
  }
  EXPECT_EQ(openDescriptors(), before);
}

TEST(Spawn, ManyThreadsSpawnAtOnce) {
  constexpr int kThreads = 6;
  constexpr int kEach = 25;
  const std::size_t before = openDescriptors();
  // One list per thread, all made before the threads start, so each thread writes only to its own
  // and no lock is needed.
  std::vector<std::vector<std::string>> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kEach; ++i) {
        // The tag makes each output unique, so output that reached the wrong pipe is noticed. For
        // "3.17", substr(2) gives "17" and the script exits with 17 % 7 = 3; this relies on thread
        // numbers of one digit.
        const std::string tag = std::to_string(t) + "." + std::to_string(i);
        const ShellCommand command = ShellCommand::script(
            "read x; echo \"$1 $x\"; exit $(( $2 % 7 ))", {tag, tag.substr(2)});
        const Ran ran = spawnAndWait(command, "in\n");
        if (ran.error != 0 || ran.output != tag + " in\n" || !exitedWith(ran.status, i % 7)) {
          failures[t].push_back(tag + ": error " + std::to_string(ran.error) + ", output '" +
                                ran.output + "'");
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& list : failures) {
    for (const auto& failure : list) ADD_FAILURE() << failure;
  }
  // Counted only after the joins, when no thread still has a pipe open or a child to reap.
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child is left";
}

}  // namespace
