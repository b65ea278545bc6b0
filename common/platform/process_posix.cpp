#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/platform/pipe_posix.h"
#include "common/platform/process.h"
#include "common/runtime/util/quote.h"

extern char** environ;

namespace common::platform {

using runtime::util::Error;

namespace {

// System texts start lower-case inside our messages: "permission denied".
std::string LowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

std::string ErrnoText(int code) { return LowerFirst(std::strerror(code)); }

Error ExecError(std::string_view program, const std::string& reason) {
  return Error::New("exec: " + runtime::util::QuoteText(program) + ": " + reason);
}

// An fd we own; closed once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~Fd() { Reset(); }
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Moves an fd above the standard three, so that setting up 0, 1 and 2 in the
// child never overwrites one of the ends it still has to place.
Fd AboveStandard(int fd) {
  if (fd > 2) return Fd(fd);
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return Fd(moved);
}

bool MakePipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd = AboveStandard(fds[0]);
  writeEnd = AboveStandard(fds[1]);
  return readEnd.Get() >= 0 && writeEnd.Get() >= 0;
}

// Empty when `path` names an executable file, else the reason.
std::string CheckExecutable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "stat " + path + ": " + ErrnoText(errno);
  if (S_ISDIR(st.st_mode)) return ErrnoText(EISDIR);
  if (::access(path.c_str(), X_OK) != 0) return ErrnoText(errno);
  return {};
}

// PATH lookup in the manner of a shell: a name with a slash is used as it is;
// a bare name must be found in an absolute folder of PATH, so that a file
// planted in the working folder is never picked up by accident.
tl::expected<std::string, Error> LookPath(const std::string& program) {
  if (program.empty())
    return tl::unexpected(ExecError(program, "executable file not found in $PATH"));
  if (program.find('/') != std::string::npos) {
    std::string reason = CheckExecutable(program);
    if (!reason.empty()) return tl::unexpected(ExecError(program, reason));
    return program;
  }
  const char* pathEnv = std::getenv("PATH");
  std::string_view dirs = pathEnv ? pathEnv : "";
  while (true) {
    std::size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    if (CheckExecutable(candidate).empty()) {
      if (dir.front() != '/') {
        return tl::unexpected(
            ExecError(program, "cannot run executable found relative to current directory"));
      }
      return candidate;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return tl::unexpected(ExecutableNotFound(program));
}

std::string ExitText(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return "exit status " + std::to_string(info.si_status);
  const char* name = ::strsignal(info.si_status);
  std::string text =
      "signal: " + LowerFirst(name ? name : "signal " + std::to_string(info.si_status));
  if (info.si_code == CLD_DUMPED) text += " (core dumped)";
  return text;
}

// A descriptor that becomes readable when the child ends, so that one poll
// waits for output and for the end at once. Absent on kernels before 5.3.
Fd OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return Fd(static_cast<int>(fd));
  }
#else
  (void)pid;
#endif
  return Fd();
}

// Without a pidfd the end is noticed by looking this often.
constexpr int kEndCheckMs = 10;

class PosixProcess final : public Process {
 public:
  PosixProcess(pid_t pid, std::string description, Fd out, Fd err,
               std::shared_ptr<OutputBuffer> outBuf, std::shared_ptr<OutputBuffer> errBuf)
      : pid_(pid),
        description_(std::move(description)),
        out_(std::move(out)),
        err_(std::move(err)),
        outBuf_(std::move(outBuf)),
        errBuf_(std::move(errBuf)),
        pidFd_(OpenPidFd(pid)) {}

  ~PosixProcess() override {
    std::lock_guard lock(mu_);
    // Wait leaves the ended child unreaped so that its pid, which names the
    // process group, cannot be reused while we may still signal it.
    if (exited_) {
      ::waitpid(pid_, nullptr, 0);
    } else {
      ::waitpid(pid_, nullptr, WNOHANG);
    }
  }

  // The copying happens here, on the caller's thread: a thread of its own
  // for it would cost more than a short script.
  Error Wait(std::chrono::milliseconds pipeGrace) override {
    std::lock_guard waitLock(waitMu_);
    if (waited_) return Error::New("exec: Wait was already called");
    waited_ = true;

    // Left uninitialised: zeroing it would fault in all of its pages for
    // every script, while a short output touches one.
    std::unique_ptr<char[]> buffer(new char[kReadSize]);
    siginfo_t info{};
    bool ended = false;
    std::chrono::steady_clock::time_point graceEnd;
    while (true) {
      if (!ended) {
        const bool pipesOpen = out_.Get() >= 0 || err_.Get() >= 0;
        // With the pipes closed there is nothing left to copy: block.
        if (Error err = CheckEnded(info, ended, /*block=*/!pipesOpen)) {
          CloseOutput();
          return err;
        }
        if (ended) graceEnd = std::chrono::steady_clock::now() + pipeGrace;
      }
      if (out_.Get() < 0 && err_.Get() < 0) break;

      int timeoutMs = -1;
      if (ended) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            graceEnd - std::chrono::steady_clock::now());
        // Processes the child left behind hold the pipes: what came so far
        // is the output.
        if (left.count() <= 0) break;
        timeoutMs = static_cast<int>(left.count());
      } else if (pidFd_.Get() < 0) {
        timeoutMs = kEndCheckMs;
      }
      pollfd fds[3] = {
          {out_.Get(), POLLIN, 0}, {err_.Get(), POLLIN, 0}, {ended ? -1 : pidFd_.Get(), POLLIN, 0}};
      if (::poll(fds, 3, timeoutMs) < 0) {
        // Without poll nothing more can be copied; the end is still waited
        // for, so that the state is the child's.
        if (errno != EINTR) CloseOutput();
        continue;
      }
      Drain(fds[0], out_, *outBuf_, buffer.get());
      Drain(fds[1], err_, *errBuf_, buffer.get());
    }
    CloseOutput();

    {
      std::lock_guard lock(mu_);
      exited_ = true;
      state_ = ExitText(info);
    }
    if (info.si_code == CLD_EXITED && info.si_status == 0) return {};
    return Error::New(state_);
  }

  Error Kill() override { return Signal(pid_); }
  Error KillTree() override { return Signal(-pid_); }

  int Pid() const override { return static_cast<int>(pid_); }
  std::string Describe() const override { return description_; }
  std::string State() const override {
    std::lock_guard lock(mu_);
    return state_;
  }

 private:
  static constexpr std::size_t kReadSize = 256 * 1024;

  // Sets `ended` once the child has ended, leaving it unreaped.
  Error CheckEnded(siginfo_t& info, bool& ended, bool block) {
    info = {};
    const int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, flags) != 0) {
      if (errno != EINTR) return Error::New("wait: " + ErrnoText(errno));
    }
    // With WNOHANG and the child still running, waitid leaves si_pid zero.
    ended = info.si_pid != 0;
    return {};
  }

  static void Drain(const pollfd& p, Fd& fd, OutputBuffer& into, char* buffer) {
    if (p.fd < 0 || p.revents == 0) return;
    ssize_t n = ::read(fd.Get(), buffer, kReadSize);
    if (n > 0) {
      into.Append(std::string_view(buffer, static_cast<std::size_t>(n)));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      fd.Reset();
    }
  }

  void CloseOutput() {
    out_.Reset();
    err_.Reset();
  }

  Error Signal(pid_t target) {
    std::lock_guard lock(mu_);
    if (exited_ && target > 0) return Error::New("os: process already finished");
    if (::kill(target, SIGKILL) == 0) return {};
    if (errno == ESRCH) return Error::New("os: process already finished");
    return Error::New("os: " + ErrnoText(errno));
  }

  const pid_t pid_;
  const std::string description_;
  // Touched by Wait only (under waitMu_).
  Fd out_, err_;
  std::shared_ptr<OutputBuffer> outBuf_, errBuf_;
  Fd pidFd_;
  std::mutex waitMu_;
  bool waited_ = false;
  mutable std::mutex mu_;
  bool exited_ = false;
  std::string state_;
};

// What the child reports through the error pipe when it cannot exec.
struct ChildFailure {
  int code;
};

[[noreturn]] void ChildFail(int errorPipe) {
  ChildFailure failure{errno};
  ssize_t ignored = ::write(errorPipe, &failure, sizeof failure);
  (void)ignored;
  ::_exit(127);
}

// Runs in the child between fork and exec, which becomes `user`:
// async-signal-safe calls only.
[[noreturn]] void ExecChild(const char* path, char* const* argv, int devNull, int outWrite,
                            int errWrite, int errorPipe, const UserIdentity& user,
                            const gid_t* groups, std::size_t groupCount) {
  // Dispositions we ignore and signals we block are inherited across exec;
  // the script must start with the defaults.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (::setpgid(0, 0) != 0) ChildFail(errorPipe);
  if (::dup2(devNull, 0) < 0 || ::dup2(outWrite, 1) < 0 || ::dup2(errWrite, 2) < 0) {
    ChildFail(errorPipe);
  }
  if (::setgroups(groupCount, groups) != 0) ChildFail(errorPipe);
  if (::setgid(static_cast<gid_t>(user.gid)) != 0) ChildFail(errorPipe);
  if (::setuid(static_cast<uid_t>(user.uid)) != 0) ChildFail(errorPipe);
  ::execve(path, argv, environ);
  ChildFail(errorPipe);
}

// Starts a child as our own account with posix_spawn, which shares our
// memory until the exec (vfork-like): forking copies the page tables and
// then pays a copy-on-write fault for every page the child touches, which
// costs more than the script itself for short tasks. Returns the error
// number of the step that failed, or 0.
int SpawnChild(pid_t& pid, const char* path, char* const* argv, int devNull, int outWrite,
               int errWrite) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int rc = ::posix_spawn_file_actions_init(&actions); rc != 0) return rc;
  if (int rc = ::posix_spawnattr_init(&attr); rc != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return rc;
  }
  // As in ExecChild: default dispositions, nothing blocked, a process group
  // of its own, null input and the two pipes.
  sigset_t all, none;
  ::sigfillset(&all);
  ::sigemptyset(&none);
  int rc = ::posix_spawnattr_setflags(
      &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (rc == 0) rc = ::posix_spawnattr_setpgroup(&attr, 0);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&attr, &all);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions, devNull, 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions, outWrite, 1);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions, errWrite, 2);
  if (rc == 0) rc = ::posix_spawn(&pid, path, &actions, &attr, argv, environ);
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  return rc;
}

}  // namespace

Error ExecutableNotFound(std::string_view program) {
  return ExecError(program, "executable file not found in $PATH");
}

tl::expected<std::unique_ptr<Process>, Error> Process::Start(const ProcessOptions& options,
                                                             std::shared_ptr<OutputBuffer> out,
                                                             std::shared_ptr<OutputBuffer> err) {
  auto path = LookPath(options.program);
  if (!path) return tl::unexpected(path.error());
  if (!out) out = std::make_shared<OutputBuffer>();
  if (!err) err = std::make_shared<OutputBuffer>();

  // Everything the child needs is built here: it must not allocate.
  std::vector<std::string> argStrings;
  argStrings.reserve(options.args.size() + 1);
  argStrings.push_back(options.program);
  argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& arg : argStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<gid_t> groups;
  if (options.user) groups.assign(options.user->groups.begin(), options.user->groups.end());

  auto startError = [&](int code) {
    return tl::unexpected(Error::New("fork/exec " + *path + ": " + ErrnoText(code)));
  };

  Fd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (devNull.Get() < 0) return startError(errno);
  devNull = AboveStandard(devNull.Release());
  Fd outRead, outWrite, errRead, errWrite;
  if (!MakePipe(outRead, outWrite) || !MakePipe(errRead, errWrite)) return startError(errno);
  WidenPipe(outRead.Get());
  WidenPipe(errRead.Get());

  auto started = [&](pid_t pid) {
    std::string description = *path;
    for (const auto& arg : options.args) description += " " + arg;
    return std::unique_ptr<Process>(
        std::make_unique<PosixProcess>(pid, std::move(description), std::move(outRead),
                                       std::move(errRead), std::move(out), std::move(err)));
  };

  pid_t pid = -1;
  if (!options.user) {
    const int code =
        SpawnChild(pid, path->c_str(), argv.data(), devNull.Get(), outWrite.Get(), errWrite.Get());
    if (code != 0) return startError(code);
    return started(pid);
  }

  // Setting another account's ids needs code between fork and exec, and a
  // pipe to hear about a step there that failed.
  Fd failRead, failWrite;
  if (!MakePipe(failRead, failWrite)) return startError(errno);
  pid = ::fork();
  if (pid < 0) return startError(errno);
  if (pid == 0) {
    ExecChild(path->c_str(), argv.data(), devNull.Get(), outWrite.Get(), errWrite.Get(),
              failWrite.Get(), *options.user, groups.data(), groups.size());
  }

  devNull.Reset();
  outWrite.Reset();
  errWrite.Reset();
  failWrite.Reset();

  // The error pipe closes on a successful exec; anything in it is the
  // child's errno from the step that failed.
  ChildFailure failure{};
  ssize_t n;
  do {
    n = ::read(failRead.Get(), &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return startError(failure.code);
  }

  return started(pid);
}

}  // namespace common::platform
