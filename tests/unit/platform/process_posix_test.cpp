/*
 * Exercises Process and OutputBuffer on POSIX by running real child programs, mostly bash -c
 * scripts, and checking captured bytes, exit reporting and signal state. Child bundles two
 * OutputBuffers with the Process that Start fills in. The buffers are handed to Start, so output
 * lands in them as the child runs. Wait returns the exit result as an Error whose message follows
 * Go's os/exec wording. Other tests cover PATH lookup, start failures, killing one process or its
 * whole group, waiting when pipes stay open or close early, and running as another user.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/platform/account.h"
#include "common/platform/process.h"

namespace common::platform {
namespace {

using namespace std::chrono_literals;
using runtime::util::Error;

struct Child {
  std::shared_ptr<OutputBuffer> out = std::make_shared<OutputBuffer>();
  std::shared_ptr<OutputBuffer> err = std::make_shared<OutputBuffer>();
  std::unique_ptr<Process> process;

  // Returns the start error without touching process, so process stays null when Start fails.
  Error Start(ProcessOptions options) {
    auto started = Process::Start(options, out, err);
    if (!started) return started.error();
    process = std::move(*started);
    return {};
  }
};

// Runs the script with bash found through PATH. A start failure is recorded as a test failure, but
// the Child is still returned, with a null process.
Child Bash(const std::string& script) {
  Child run;
  Error err = run.Start({"bash", {"-c", script}, std::nullopt});
  EXPECT_FALSE(err) << err.Message();
  return run;
}

// Signal 0 only checks that the pid exists and may be signalled; a zombie still counts as alive.
bool Alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Polls: the kernel and init need a moment to tear down killed processes.
bool GoneWithin(pid_t target, std::chrono::seconds limit) {
  // A negative target probes a whole process group. Only ESRCH counts as gone, so any other
  // failure keeps polling until the limit.
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (::kill(target, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/process-test-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, which is why pattern is a writable array.
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  // The mode is set with chmod after writing, so the umask has no say in whether the file is
  // executable.
  std::string File(const std::string& name, const std::string& content, mode_t mode) const {
    std::string file = path_ + "/" + name;
    std::ofstream(file) << content;
    ::chmod(file.c_str(), mode);
    return file;
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

TEST(Process, CapturesOutputAndErrorSeparatelyByteForByte) {
  auto run = Bash(R"(printf 'out\000\377\r\n'; printf 'err\001' >&2; printf 'more')");
  EXPECT_FALSE(run.process->Wait());
  // printf's escapes produce a NUL, a 0xff byte, CR and LF. The lengths 11 and 4 are given
  // explicitly because the NUL would otherwise end the literal: 3 + 1 + 1 + 2 + 4 = 11.
  EXPECT_EQ(run.out->Take(), std::string("out\0\xff\r\nmore", 11));
  EXPECT_EQ(run.err->Take(), std::string("err\x01", 4));
}

// The plugin ignores SIGPIPE; scripts must not inherit that, nor a blocked
// signal of the thread that starts them.
TEST(Process, ChildStartsWithDefaultSignalsAndNothingBlocked) {
  // SIGPIPE is ignored and SIGUSR1 blocked only around Start, and both are restored before any
  // assertion can return early.
  struct sigaction ignore {
  }, savedPipe{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &savedPipe);
  sigset_t usr1, savedMask;
  ::sigemptyset(&usr1);
  ::sigaddset(&usr1, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &usr1, &savedMask);

  Child run;
  Error err = run.Start({"grep", {"-E", "^Sig(Blk|Ign)", "/proc/self/status"}, std::nullopt});
  ::pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
  ::sigaction(SIGPIPE, &savedPipe, nullptr);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_FALSE(run.process->Wait());
  // Standard signals only: glibc keeps its two internal real-time signals
  // to itself.
  const std::string status = run.out->Take();
  // grep prints SigBlk, then SigIgn, each as a label, a tab and 16 hex digits. The first 24
  // characters are the SigBlk line without its line feed, the SigIgn label starts at 25, and its
  // mask at 33.
  EXPECT_EQ(status.substr(0, 24), "SigBlk:\t0000000000000000") << status;
  ASSERT_EQ(status.substr(25, 8), "SigIgn:\t") << status;
  const unsigned long long ignored = std::stoull(status.substr(33, 16), nullptr, 16);
  // Bit n-1 stands for signal n, so the low 31 bits cover the standard signals. The SIGPIPE
  // ignored in the parent would show up here.
  EXPECT_EQ(ignored & 0x7fffffffULL, 0u) << status;
}

TEST(Process, StandardInputIsTheNullDevice) {
  // cat gets end of file at once from its standard input, so echo runs and the script ends.
  auto run = Bash("cat; echo done");
  EXPECT_FALSE(run.process->Wait());
  EXPECT_EQ(run.out->Snapshot(), "done\n");
}

TEST(Process, ReportsExitStatusLikeGo) {
  struct Case {
    const char* script;
    const char* error;
  } cases[] = {
      {"exit 0", ""},
      {"echo x; exit 3", "exit status 3"},
      {"kill -KILL $$", "signal: killed"},
      {"kill -TERM $$", "signal: terminated"},
  };
  for (const auto& c : cases) {
    auto run = Bash(c.script);
    EXPECT_EQ(run.process->Wait().Message(), c.error) << c.script;
    // State repeats the Wait message, and reads exit status 0 when Wait returned no error.
    EXPECT_EQ(run.process->State(), *c.error ? c.error : "exit status 0") << c.script;
  }
}

// Lookup and stat failures come from the parent with an exec: prefix and the name as given. A
// failure of exec inside the child comes back as fork/exec with the resolved path. A file lacking
// execute permission, a folder and a missing absolute path each get their own wording.
TEST(Process, StartFailuresComeBackFromStart) {
  TempDir dir;
  std::string plain = dir.File("plain.sh", "echo hi\n", 0644);
  // Marked executable, but the content is not a runnable program.
  std::string garbage = dir.File("garbage", "\x7f\x45\x4c\x46 not really", 0755);
  struct Case {
    std::string program;
    std::string error;
  } cases[] = {
      {"no-such-interpreter-here",
       R"(exec: "no-such-interpreter-here": executable file not found in $PATH)"},
      {"", R"(exec: "": executable file not found in $PATH)"},
      {plain, "exec: \"" + plain + "\": permission denied"},
      {dir.Path(), "exec: \"" + dir.Path() + "\": is a directory"},
      {dir.Path() + "/missing", "exec: \"" + dir.Path() + "/missing\": stat " + dir.Path() +
                                    "/missing: no such file or directory"},
      // Found and executable, but exec itself fails in the child.
      {garbage, "fork/exec " + garbage + ": exec format error"},
  };
  for (const auto& c : cases) {
    Child run;
    Error err = run.Start({c.program, {}, std::nullopt});
    EXPECT_EQ(err.Message(), c.error) << c.program;
    EXPECT_EQ(run.process, nullptr);
  }
}

TEST(Process, BareNameSkipsNonExecutableAndRelativePathEntries) {
  TempDir dir;
  // A PATH match without execute permission is skipped, so tool-x is reported as not found rather
  // than as permission denied.
  dir.File("tool-x", "#!/bin/sh\necho found\n", 0644);
  std::string saved = std::getenv("PATH");
  ::setenv("PATH", (dir.Path() + ":" + saved).c_str(), 1);
  Child notExecutable;
  EXPECT_EQ(notExecutable.Start({"tool-x", {}, std::nullopt}).Message(),
            R"(exec: "tool-x": executable file not found in $PATH)");

  dir.File("tool-y", "#!/bin/sh\necho found\n", 0755);
  Child found;
  EXPECT_FALSE(found.Start({"tool-y", {}, std::nullopt}));
  if (found.process) {
    EXPECT_FALSE(found.process->Wait());
  }
  EXPECT_EQ(found.out->Snapshot(), "found\n");

  // A program that is only reachable through "." in PATH is refused.
  auto cwd = std::filesystem::current_path();
  // Moving into the folder lets "." really resolve to tool-y. The working directory and PATH are
  // restored before the check, so a failed expectation cannot leave them changed.
  std::filesystem::current_path(dir.Path());
  ::setenv("PATH", (".:" + saved).c_str(), 1);
  Child relative;
  Error err = relative.Start({"tool-y", {}, std::nullopt});
  std::filesystem::current_path(cwd);
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(err.Message(),
            R"(exec: "tool-y": cannot run executable found relative to current directory)");
}

TEST(Process, KillTreeEndsEveryProcessOfTheGroup) {
  // bash starts two background sleeps. Pid serves as the group id here, so the group probe at the
  // end covers bash and both sleeps. The loop waits for "started" so the sleeps exist before the
  // kill.
  auto run = Bash("sleep 300 & sleep 300 & echo started; wait");
  pid_t group = run.process->Pid();
  // Output is copied while Wait runs, as the runner does it.
  Error waited;
  std::thread waiter([&] { waited = run.process->Wait(); });
  while (run.out->Size() == 0) std::this_thread::sleep_for(10ms);

  EXPECT_FALSE(run.process->KillTree());
  waiter.join();
  EXPECT_EQ(waited.Message(), "signal: killed");
  run.process.reset();
  // After the kill, every member of the group must be gone within five seconds.
  EXPECT_TRUE(GoneWithin(-group, 5s)) << "processes of the group survived";
}

TEST(Process, KillEndsOnlyTheChildAndFailsOnceItIsWaitedFor) {
  auto run = Bash("sleep 300 & echo $!; wait");
  Error waited;
  // Wait(100ms) bounds how long Wait keeps reading pipes that the background sleep still holds
  // after bash ends.
  std::thread waiter([&] { waited = run.process->Wait(100ms); });
  while (run.out->Snapshot().find('\n') == std::string::npos) std::this_thread::sleep_for(10ms);
  pid_t sleeper = std::stoi(run.out->Snapshot());

  // Kill signals bash alone, so the sleep whose pid bash printed stays alive. A second Kill after
  // Wait fails with the finished-process message, and the sleep is then killed by hand.
  EXPECT_FALSE(run.process->Kill());
  waiter.join();
  EXPECT_EQ(waited.Message(), "signal: killed");
  EXPECT_TRUE(Alive(sleeper)) << "a plain Kill must leave the children alone";
  EXPECT_EQ(run.process->Kill().Message(), "os: process already finished");
  ::kill(sleeper, SIGKILL);
}

TEST(Process, WaitGivesUpOnPipesHeldByBackgroundProcesses) {
  auto run = Bash("sleep 30 & echo $!; echo hi");
  auto start = std::chrono::steady_clock::now();
  // bash exits right after echo hi, but the sleep keeps the pipes open. Wait(1s) gives up on them
  // after about a second and still succeeds, keeping the output read so far.
  EXPECT_FALSE(run.process->Wait(1s));
  auto took = std::chrono::steady_clock::now() - start;
  std::string out = run.out->Snapshot();
  pid_t sleeper = std::stoi(out);
  EXPECT_TRUE(Alive(sleeper)) << "the background process must keep running";
  ::kill(sleeper, SIGKILL);
  EXPECT_NE(out.find("\nhi\n"), std::string::npos) << out;
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 10s);
}

TEST(Process, WaitOutlastsAChildThatClosedItsPipes) {
  // The reverse case: bash closes both pipes early, so reading ends at once, yet Wait must still
  // wait about 0.3 s for exit status 3.
  auto run = Bash("echo early; exec >&- 2>&-; sleep 0.3; exit 3");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run.process->Wait().Message(), "exit status 3");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  EXPECT_EQ(run.out->Snapshot(), "early\n");
  EXPECT_EQ(run.process->State(), "exit status 3");
}

TEST(Process, CollectsLargeOutputOnBothPipesExactly) {
  // 20 << 20 and 5 << 20 bytes, 20 MiB and 5 MiB, far exceed what a pipe holds, so both pipes must
  // be drained together or the writers block.
  constexpr std::size_t kOut = 20 << 20, kErr = 5 << 20;
  auto run = Bash("yes 0123456789abcdef | head -c " + std::to_string(kOut) + " & yes E | head -c " +
                  std::to_string(kErr) + " >&2; wait");
  EXPECT_FALSE(run.process->Wait());
  std::string out = run.out->Take();
  std::string err = run.err->Take();
  ASSERT_EQ(out.size(), kOut);
  ASSERT_EQ(err.size(), kErr);
  // Each record is 16 characters from yes plus a line feed. 20 MiB is not a multiple of 17, so
  // head -c cuts the last record short, hence the min on both lengths.
  for (std::size_t i = 0; i < kOut; i += 17) {
    ASSERT_EQ(out.compare(i, std::min<std::size_t>(17, kOut - i), std::string("0123456789abcdef\n"),
                          0, std::min<std::size_t>(17, kOut - i)),
              0)
        << "at " << i;
  }
  EXPECT_EQ(err.find_first_not_of("E\n"), std::string::npos);
}

TEST(Process, DescribeAndFormatShowTheCommand) {
  auto run = Bash("exit 0");
  // Shows the resolved program path followed by the arguments joined by blanks, with no quoting.
  EXPECT_EQ(run.process->Describe(), "/usr/bin/bash -c exit 0");
  run.process->Wait();
  // With %+v, the formatted Process includes its State after Wait.
  EXPECT_NE(runtime::util::Format("%+v", *run.process).find("State:exit status 0"),
            std::string::npos);
}

TEST(Process, RunsAsTheGivenUser) {
  UserIdentity nobody{65534, 65534, {65534}, nullptr};
  Child run;
  Error err = run.Start({"id", {"-u"}, nobody});
  // Switching user needs root. Without it, the child's failure to switch surfaces as a fork/exec
  // start error.
  if (::geteuid() != 0) {
    // Without the right to switch, the child's failure is a start error.
    EXPECT_EQ(err.Message(), "fork/exec /usr/bin/id: operation not permitted");
    return;
  }
  ASSERT_FALSE(err) << err.Message();
  EXPECT_FALSE(run.process->Wait());
  EXPECT_EQ(run.out->Snapshot(), "65534\n");
}

TEST(OutputBuffer, KeepsBytesAcrossChunksAndReplaces) {
  OutputBuffer buffer;
  std::string expected;
  // Forty pieces of slightly different sizes, each about 100 KB, make about 4 MB in all. Snapshot
  // leaves the bytes in place, while Take returns them and empties the buffer.
  for (int i = 0; i < 40; ++i) {
    std::string piece(100000 + i, static_cast<char>('a' + i % 26));
    buffer.Append(piece);
    expected += piece;
  }
  EXPECT_EQ(buffer.Size(), expected.size());
  EXPECT_EQ(buffer.Snapshot(), expected);
  EXPECT_EQ(buffer.Take(), expected);
  EXPECT_EQ(buffer.Size(), 0u);

  buffer.Append("partial output");
  // Replace discards what was there, and a later Append extends the replacement.
  buffer.Replace("Task execution ran out of time 2s");
  buffer.Append("!");
  EXPECT_EQ(buffer.Snapshot(), "Task execution ran out of time 2s!");
}

TEST(Account, CurrentAccountMatchesTheSystemTools) {
  auto account = CurrentAccount();
  ASSERT_TRUE(account) << account.error().Message();
  // uid is held as a string. The name is compared with what id -un prints when run as a child.
  EXPECT_EQ(account->uid, std::to_string(::geteuid()));
  Child run;
  ASSERT_FALSE(run.Start({"id", {"-un"}, std::nullopt}));
  run.process->Wait();
  EXPECT_EQ(run.out->Snapshot(), account->name + "\n");
  EXPECT_TRUE(std::filesystem::path(account->home).is_absolute()) << account->home;
}

}  // namespace
}  // namespace common::platform
