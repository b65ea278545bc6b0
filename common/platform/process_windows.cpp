/*
 * Starts a program on Windows with standard input on NUL and output and error on two pipes, and
 * returns a Process that waits for it, kills it or its job, and reports its state. Start resolves
 * the program with LookPath and creates the pipes. It hands only the child's ends across through
 * an attribute handle list and creates the child suspended. Before resuming the child, it places
 * it in a job and attaches one PipeReader thread per pipe. Wait blocks on the process handle,
 * records the exit status under mu_, gives the readers the grace period and then stops them
 * through a shared flag and cancelled reads.
 */
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwctype>

#include "common/platform/cmdline.h"
#include "common/platform/process.h"
#include "common/platform/unicode_windows.h"
#include "common/runtime/util/quote.h"

namespace common::platform {

using runtime::util::Error;

namespace {

Error ExecError(std::string_view program, const std::string& reason) {
  return Error::New("exec: " + runtime::util::QuoteText(program) + ": " + reason);
}

// A handle we own; closed once.
class Handle {
 public:
  Handle() = default;
  // INVALID_HANDLE_VALUE, which CreateFileW returns on failure, is folded into null, so operator
  // bool and Reset see both failure values as no handle.
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  ~Handle() { Reset(); }
  HANDLE Get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void Reset() {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

std::vector<std::wstring> SplitList(const std::wstring& list) {
  std::vector<std::wstring> items;
  std::size_t start = 0;
  // `<=` also visits the segment after the last ';'. For example, "a;;b" visits starts 0, 2 and 3,
  // giving "a", "" and "b", and the empty item is dropped. An empty list makes one empty item and
  // returns nothing.
  while (start <= list.size()) {
    std::size_t end = list.find(L';', start);
    if (end == std::wstring::npos) end = list.size();
    std::wstring item = list.substr(start, end - start);
    // PATH entries may be quoted when they contain the separator.
    item.erase(std::remove(item.begin(), item.end(), L'"'), item.end());
    if (!item.empty()) items.push_back(std::move(item));
    start = end + 1;
  }
  return items;
}

std::vector<std::wstring> ExecutableExtensions() {
  std::vector<std::wstring> exts;
  for (auto& ext : SplitList(EnvironmentValue(L"PATHEXT"))) {
    for (auto& c : ext) c = static_cast<wchar_t>(std::towlower(c));
    // front() is valid because SplitList drops empty items; after lowering, "EXE" becomes ".exe".
    if (ext.front() != L'.') ext.insert(ext.begin(), L'.');
    exts.push_back(std::move(ext));
  }
  // The fallback used when PATHEXT is unset or holds only empty items.
  if (exts.empty()) exts = {L".com", L".exe", L".bat", L".cmd"};
  return exts;
}

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool HasExtension(const std::wstring& path) {
  const std::size_t dot = path.find_last_of(L'.');
  // The dot must come after the last separator. "C:\dir.d\tool" has its dot only in the folder
  // name, so it counts as having no extension.
  const std::size_t separator = path.find_last_of(L"\\/:");
  return dot != std::wstring::npos && (separator == std::wstring::npos || dot > separator);
}

// The file itself when it has an extension and exists, else the first
// existing file with one of the executable extensions appended.
std::wstring FindExecutable(const std::wstring& file, const std::vector<std::wstring>& exts) {
  // A name that has an extension but does not exist still gets the suffixes tried, so a missing
  // "tool.v2" leads to "tool.v2.exe".
  if (HasExtension(file) && IsFile(file)) return file;
  for (const auto& ext : exts) {
    if (IsFile(file + ext)) return file + ext;
  }
  return {};
}

bool IsAbsolute(const std::wstring& path) {
  // "C:\x" and paths that start with two separators count as absolute. "C:x" and "\x" do not.
  return (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) ||
         (path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') &&
          (path[1] == L'\\' || path[1] == L'/'));
}

std::wstring Join(const std::wstring& dir, const std::wstring& file) {
  // dir is never empty here: SplitList drops empty items and the other caller passes ".".
  if (dir.back() == L'\\' || dir.back() == L'/') return dir + file;
  return dir + L"\\" + file;
}

// A name with a folder part is used as it is; a bare name is looked up in
// the absolute folders of PATH only, never in the working folder, so that a
// planted "powershell.exe" beside the plugin is not what runs.
tl::expected<std::wstring, Error> LookPath(const std::string& program) {
  const std::wstring file = Widen(program);
  const auto exts = ExecutableExtensions();
  // A drive colon or any separator makes this a path. A relative one such as "bin\tool" is then
  // resolved against the working folder by the file calls.
  if (program.find_first_of(":\\/") != std::string::npos) {
    std::wstring found = FindExecutable(file, exts);
    if (found.empty()) return tl::unexpected(ExecError(program, "file does not exist"));
    return found;
  }
  const Error relative =
      ExecError(program, "cannot run executable found relative to current directory");
  // An empty name skips the search and ends as not found.
  if (!file.empty()) {
    for (const auto& dir : SplitList(EnvironmentValue(L"PATH"))) {
      std::wstring found = FindExecutable(Join(dir, file), exts);
      if (found.empty()) continue;
      // A relative PATH entry such as "tools" yields a relative match, which is refused rather
      // than run.
      if (!IsAbsolute(found)) return tl::unexpected(relative);
      return found;
    }
    // Tried only after PATH fails, so the error tells that the program sits in the working folder
    // but will not be used.
    if (!FindExecutable(Join(L".", file), exts).empty()) return tl::unexpected(relative);
  }
  return tl::unexpected(ExecutableNotFound(program));
}

// Copies one pipe into its buffer on a thread of its own, until the pipe
// closes or the owner cancels the read. Owned by that thread.
struct PipeReader {
  Handle pipe;
  std::shared_ptr<OutputBuffer> into;
  std::shared_ptr<std::atomic<bool>> stop;

  static DWORD WINAPI Run(void* param) {
    // Takes back the reader that AddReader released, so the pipe and the buffer reference are
    // freed when this thread ends, even after the WindowsProcess is gone.
    std::unique_ptr<PipeReader> self(static_cast<PipeReader*>(param));
    std::vector<char> buffer(256 * 1024);
    // The flag is seen only between reads. A ReadFile already blocked is ended by
    // CancelSynchronousIo in StopReaders.
    while (!self->stop->load()) {
      DWORD n = 0;
      if (!ReadFile(self->pipe.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n,
                    nullptr)) {
        break;  // broken pipe: every writer is gone; or our cancel
      }
      if (n > 0) self->into->Append(std::string_view(buffer.data(), n));
    }
    return 0;
  }
};

class WindowsProcess final : public Process {
 public:
  WindowsProcess(Handle process, Handle job, DWORD pid, std::string commandLine)
      : process_(std::move(process)),
        job_(std::move(job)),
        pid_(pid),
        commandLine_(std::move(commandLine)) {}

  ~WindowsProcess() override { StopReaders(); }

  bool AddReader(Handle pipe, std::shared_ptr<OutputBuffer> into) {
    // Copies the stop_ pointer, so the flag outlives the process object for as long as the reader
    // runs.
    auto reader = std::make_unique<PipeReader>(PipeReader{std::move(pipe), std::move(into), stop_});
    HANDLE thread = CreateThread(nullptr, 0, &PipeReader::Run, reader.get(), 0, nullptr);
    // If the thread was not created, the unique_ptr still owns the reader and closes its pipe.
    if (thread == nullptr) return false;
    // Once the thread exists it owns the reader, so ownership passes to it here.
    reader.release();
    readers_.push_back(Handle(thread));
    return true;
  }

  Error Wait(std::chrono::milliseconds pipeGrace) override {
    std::lock_guard waitLock(waitMu_);
    if (waited_) return Error::New("exec: Wait was already called");
    waited_ = true;

    // The exit status is taken only after the process has ended, and the readers are waited for
    // after that.
    if (WaitForSingleObject(process_.Get(), INFINITE) != WAIT_OBJECT_0) {
      const DWORD code = GetLastError();
      StopReaders();
      return Error::New("wait: " + SystemErrorText(code));
    }
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(process_.Get(), &exitCode)) {
      const DWORD code = GetLastError();
      StopReaders();
      return Error::New("GetExitCodeProcess: " + SystemErrorText(code));
    }
    {
      std::lock_guard lock(mu_);
      exited_ = true;
      state_ = "exit status " + std::to_string(exitCode);
    }
    // A negative grace is clamped to 0. Readers that reach end of pipe within the grace leave the
    // output complete. Those still blocked, for example on a pipe a grandchild inherited, are
    // cancelled by StopReaders.
    WaitReaders(static_cast<DWORD>(std::max<long long>(pipeGrace.count(), 0)));
    StopReaders();
    if (exitCode == 0) return {};
    // State locks mu_ again, which is fine because the block above has already released it.
    return Error::New(State());
  }

  Error Kill() override {
    std::lock_guard lock(mu_);
    return TerminateChild();
  }

  Error KillTree() override {
    std::lock_guard lock(mu_);
    // Without a job, only the child itself can be ended.
    if (!job_) return TerminateChild();
    // Ends every process assigned to the job, each with exit code 1.
    if (TerminateJobObject(job_.Get(), 1)) return {};
    return Error::New("TerminateJobObject: " + SystemErrorText(GetLastError()));
  }

  int Pid() const override { return static_cast<int>(pid_); }
  std::string Describe() const override { return commandLine_; }
  std::string State() const override {
    std::lock_guard lock(mu_);
    return state_;
  }

 private:
  // Called with mu_ held.
  Error TerminateChild() {
    if (exited_) return Error::New("os: process already finished");
    if (TerminateProcess(process_.Get(), 1)) return {};
    const DWORD code = GetLastError();
    // TerminateProcess fails on a process that has already ended. A zero-timeout wait that finds
    // the handle signalled reports that case instead of the system error.
    if (WaitForSingleObject(process_.Get(), 0) == WAIT_OBJECT_0) {
      return Error::New("os: process already finished");
    }
    return Error::New("TerminateProcess: " + SystemErrorText(code));
  }

  bool WaitReaders(DWORD milliseconds) {
    if (readers_.empty()) return true;
    std::vector<HANDLE> handles;
    for (const auto& r : readers_) handles.push_back(r.Get());
    // TRUE waits for all the readers. Any result other than a timeout counts as all of them having
    // finished.
    return WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE,
                                  milliseconds) != WAIT_TIMEOUT;
  }

  // Ends the copying: a read blocked on a pipe that a left-behind process
  // still holds open is cancelled. A reader that cannot be cancelled is left
  // to finish on its own; it owns everything it touches.
  void StopReaders() {
    if (readers_.empty()) return;
    stop_->store(true);
    // Up to 50 rounds of cancel plus a 20 ms wait, about a second in all. A repeated cancel
    // reaches a reader that had not yet entered ReadFile when the previous one was sent.
    for (int attempt = 0; attempt < 50 && !WaitReaders(0); ++attempt) {
      for (const auto& r : readers_) CancelSynchronousIo(r.Get());
      WaitReaders(20);
    }
    // Closing the thread handles does not end the threads; any left running still own their pipe
    // and buffer.
    readers_.clear();
  }

  Handle process_;
  Handle job_;
  const DWORD pid_;
  const std::string commandLine_;
  std::vector<Handle> readers_;
  // Shared with every reader, so each can still read it after this object is destroyed.
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex waitMu_;
  bool waited_ = false;
  mutable std::mutex mu_;
  bool exited_ = false;
  std::string state_;
};

// Frees the attribute list however Start returns.
struct AttributeList {
  std::vector<char> storage;
  LPPROC_THREAD_ATTRIBUTE_LIST Get() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  }
  bool Init(HANDLE* handles, std::size_t count) {
    SIZE_T size = 0;
    // This first call only reports the size needed for one attribute.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage.resize(size);
    if (!InitializeProcThreadAttributeList(Get(), 1, 0, &size)) {
      // Cleared so the destructor does not delete a list that was never initialised.
      storage.clear();
      return false;
    }
    return UpdateProcThreadAttribute(Get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                     count * sizeof(HANDLE), nullptr, nullptr);
  }
  ~AttributeList() {
    if (!storage.empty()) DeleteProcThreadAttributeList(Get());
  }
};

}  // namespace

Error ExecutableNotFound(std::string_view program) {
  return ExecError(program, "executable file not found in %PATH%");
}

tl::expected<std::unique_ptr<Process>, Error> Process::Start(const ProcessOptions& options,
                                                             std::shared_ptr<OutputBuffer> out,
                                                             std::shared_ptr<OutputBuffer> err) {
  auto path = LookPath(options.program);
  if (!path) return tl::unexpected(path.error());
  if (!out) out = std::make_shared<OutputBuffer>();
  if (!err) err = std::make_shared<OutputBuffer>();
  const std::string narrowPath = Narrow(*path);
  auto startError = [&](DWORD code) {
    return tl::unexpected(Error::New("fork/exec " + narrowPath + ": " + SystemErrorText(code)));
  };

  // Only the child's ends are inheritable, and the handle list below limits
  // inheritance to exactly them.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE raw[2];
  // Both pipes are created inheritable with a suggested buffer of 1 << 20 bytes.
  if (!CreatePipe(&raw[0], &raw[1], &inherit, 1 << 20)) return startError(GetLastError());
  Handle outRead(raw[0]), outWrite(raw[1]);
  if (!CreatePipe(&raw[0], &raw[1], &inherit, 1 << 20)) return startError(GetLastError());
  Handle errRead(raw[0]), errWrite(raw[1]);
  // Our read ends stay in this process, so their inheritance is turned off.
  SetHandleInformation(outRead.Get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead.Get(), HANDLE_FLAG_INHERIT, 0);
  // Opened with the inheritable attributes so the child can receive it as standard input.
  Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         OPEN_EXISTING, 0, nullptr));
  if (!nul) return startError(GetLastError());

  HANDLE childHandles[3] = {nul.Get(), outWrite.Get(), errWrite.Get()};
  AttributeList attributes;
  // With the handle list, only these three handles reach the child, even though inheritance is
  // enabled below.
  if (!attributes.Init(childHandles, 3)) return startError(GetLastError());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul.Get();
  startup.StartupInfo.hStdOutput = outWrite.Get();
  startup.StartupInfo.hStdError = errWrite.Get();
  startup.lpAttributeList = attributes.Get();

  const std::string commandLine = BuildCommandLine(options.program, options.args);
  // CreateProcessW needs a writable command line, so it is passed through data().
  std::wstring wideCommandLine = Widen(commandLine);  // CreateProcessW may write into it
  // Suspended, so the job and the readers are in place before the child runs any code or starts
  // processes of its own.
  const DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  PROCESS_INFORMATION info{};
  BOOL created;
  // A user without a token runs the child as our own account.
  if (options.user && options.user->token != nullptr) {
    created = CreateProcessAsUserW(static_cast<HANDLE>(options.user->token), path->c_str(),
                                   wideCommandLine.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                   nullptr, &startup.StartupInfo, &info);
  } else {
    created = CreateProcessW(path->c_str(), wideCommandLine.data(), nullptr, nullptr, TRUE, flags,
                             nullptr, nullptr, &startup.StartupInfo, &info);
  }
  if (!created) return startError(GetLastError());
  Handle process(info.hProcess), thread(info.hThread);
  // Closes our copies of the child's ends. While we still held a write end, the readers would
  // never see end of pipe.
  nul.Reset();
  outWrite.Reset();
  errWrite.Reset();

  // The job lets a time limit end everything the script started. Where the
  // child cannot join one (a job of ours that forbids it), it runs without;
  // KillTree then ends the child alone.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  // A failed assignment closes the job, so KillTree falls back to ending the child alone.
  if (job && !AssignProcessToJobObject(job.Get(), process.Get())) job.Reset();

  auto child = std::make_unique<WindowsProcess>(std::move(process), std::move(job),
                                                info.dwProcessId, commandLine);
  if (!child->AddReader(std::move(outRead), std::move(out)) ||
      !child->AddReader(std::move(errRead), std::move(err))) {
    const DWORD code = GetLastError();
    // The suspended child is ended and waited for with no grace, which also stops any reader
    // already started.
    child->KillTree();
    child->Wait(std::chrono::milliseconds(0));
    return startError(code);
  }
  if (ResumeThread(thread.Get()) == static_cast<DWORD>(-1)) {
    const DWORD code = GetLastError();
    child->KillTree();
    child->Wait(std::chrono::milliseconds(0));
    return startError(code);
  }
  return std::unique_ptr<Process>(std::move(child));
}

}  // namespace common::platform
