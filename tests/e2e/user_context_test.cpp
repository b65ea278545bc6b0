// Tasks in the logged-in-user context. On Linux, as root, a throw-away
// account gets a login session for the test; without one the answer says
// that nobody was logged in (also under Wine, which reports no session).
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmpx.h>

#include <gmock/gmock.h>

#include <cstring>
#include <set>
#include <sstream>

#include "e2e/harness.h"
#include "src/listeners/utils.h"

namespace e2e {
namespace {

using ::testing::EndsWith;
using ::testing::IsEmpty;

// The execution context that asks for the logged-in user.
constexpr const char* kLoggedInUser = "Current Logged In User";
constexpr const char* kNoUser = "No user was logged in during task execution";

// Fixed IDs and the logged-in-user context; only executor and body vary.
tools::TaskSpec UserTask(std::string executor, std::string body) {
  tools::TaskSpec task;
  task.executionID = "exec-user";
  task.originID = "origin-user";
  task.executor = std::move(executor);
  task.body = std::move(body);
  task.executionContext = kLoggedInUser;
  return task;
}

// Zero-fills the field, then copies at most N bytes; a text of N bytes or more fills it with no
// terminating zero.
template <std::size_t N>
void CopyField(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(N, text.size()));
}

// An account of the test's own with an active login session: a utmpx entry
// whose process is a live helper. Everything is undone on destruction.
class LoginSession {
 public:
  // Empty when the session is up, else why it could not be made.
  std::string Open() {
    // Adding an account and writing the utmpx file both need root.
    if (::geteuid() != 0) return "needs root";
    if (::access("/usr/sbin/useradd", X_OK) != 0) return "needs useradd";
    // The process ID keeps the names of parallel runs apart.
    user_ = "e2eu" + std::to_string(::getpid());
    // -M creates no home folder for the account.
    const std::string add = "useradd -M " + user_ + " >/dev/null 2>&1";
    if (std::system(add.c_str()) != 0) return "useradd failed";
    // Set at once so the destructor deletes the account even if a later step fails.
    userAdded_ = true;

    // The child sleeps 300 s; its process ID goes into the entry, so the session counts as live
    // while it runs.
    helper_ = ::fork();
    if (helper_ == 0) {
      ::execlp("sleep", "sleep", "300", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (helper_ < 0) return "fork failed";

    // A missing utmpx file is created and flagged, so the destructor removes only a file it made.
    if (::access(_PATH_UTMPX, F_OK) != 0) {
      const int fd = ::open(_PATH_UTMPX, O_CREAT | O_EXCL | O_WRONLY, 0664);
      if (fd < 0) return "cannot create " + std::string(_PATH_UTMPX);
      ::close(fd);
      utmpCreated_ = true;
    }
    utmpx entry = Entry(USER_PROCESS);
    CopyField(entry.ut_user, user_);
    ::setutxent();
    const bool written = ::pututxline(&entry) != nullptr;
    ::endutxent();
    if (!written) return "pututxline failed";
    registered_ = true;
    return "";
  }

  ~LoginSession() {
    if (registered_) {
      // A DEAD_PROCESS entry with the same ut_id and ut_line replaces the record; this happens
      // before the helper is killed, and the account is deleted last.
      utmpx entry = Entry(DEAD_PROCESS);
      ::setutxent();
      ::pututxline(&entry);
      ::endutxent();
    }
    if (utmpCreated_) ::unlink(_PATH_UTMPX);
    if (helper_ > 0) {
      ::kill(helper_, SIGKILL);
      ::waitpid(helper_, nullptr, 0);
    }
    if (userAdded_) {
      const std::string del = "userdel " + user_ + " >/dev/null 2>&1";
      [[maybe_unused]] const int rc = std::system(del.c_str());
    }
  }

  const std::string& User() const { return user_; }

 private:
  utmpx Entry(short type) const {
    utmpx entry{};
    entry.ut_type = type;
    entry.ut_pid = helper_;
    // Open and the destructor derive the same tag from helper_; process 123456 gives "3456" and
    // line "pts/e2e3456".
    const std::string tag = std::to_string(helper_ % 10000);
    CopyField(entry.ut_line, "pts/e2e" + tag);
    CopyField(entry.ut_id, tag);
    timeval now{};
    ::gettimeofday(&now, nullptr);
    entry.ut_tv.tv_sec = static_cast<decltype(entry.ut_tv.tv_sec)>(now.tv_sec);
    return entry;
  }

  std::string user_;
  pid_t helper_ = -1;
  bool userAdded_ = false;
  bool utmpCreated_ = false;
  bool registered_ = false;
};

std::set<fs::path> TaskFoldersIn(const fs::path& base) {
  std::set<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    // Only entries whose names begin with "scripts" count as task folders.
    if (it->path().filename().string().rfind("scripts", 0) == 0) found.insert(it->path());
  }
  return found;
}

// Where bash tasks of this context are prepared: under our own home folder.
fs::path HomeScriptingDir() {
  const passwd* self = ::getpwuid(::geteuid());
  // Falls back to / when the user has no passwd entry.
  return fs::path(self ? self->pw_dir : "/") / "tmp" / "scripting";
}

// True when some session other than ID 0 is active.
bool AnyActiveSession() {
  auto sessions = listeners::WTSEnumerateSessions();
  if (!sessions) return false;
  for (const auto& s : *sessions) {
    if (s.SessionID != 0 && s.State == listeners::WtsConnectstateClass::WTSActive) return true;
  }
  return false;
}

class UserContextTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    std::error_code ec;
    // Recorded so TearDown removes the home tmp folder only if this test made it.
    homeTmpExisted_ = fs::exists(HomeScriptingDir().parent_path(), ec);
  }
  // The base folder under our home stays by design; a test that made it
  // takes it away again.
  void TearDown() override {
    std::error_code ec;
    // fs::remove deletes only empty folders, so anything else left there stays.
    if (!homeTmpExisted_ && !WindowsBuild()) {
      fs::remove(HomeScriptingDir(), ec);
      fs::remove(HomeScriptingDir().parent_path(), ec);
    }
    PluginTest::TearDown();
  }

 private:
  bool homeTmpExisted_ = true;
};

TEST_F(UserContextTest, BashTaskRunsAsTheSessionUser) {
  if (WindowsBuild()) GTEST_SKIP() << "login sessions are set up on Linux only";
  LoginSession session;
  if (const std::string why = session.Open(); !why.empty()) GTEST_SKIP() << why;
  const passwd* account = ::getpwnam(session.User().c_str());
  ASSERT_NE(account, nullptr);
  // Snapshot to show the run leaves no new task folder behind.
  const auto before = TaskFoldersIn(HomeScriptingDir());

  // The script prints its user, makes a marker in its own folder, lists it with numeric owner and
  // prints that folder.
  const auto answer = RunTask(UserTask("bash",
                                       "id -un\n"
                                       "touch \"$(dirname \"$0\")/marker\"\n"
                                       "ls -ln \"$(dirname \"$0\")/marker\"\n"
                                       "dirname \"$0\"\n"));
  const auto& r = answer.result;
  ASSERT_TRUE(r.is_object()) << answer.run.err;
  EXPECT_EQ(r["stderr"], "");
  EXPECT_EQ(r["status"], "Success");
  EXPECT_EQ(r["executedBy"], session.User());
  EXPECT_EQ(r["executionContext"], kLoggedInUser);
  EXPECT_EQ(r["errorCategory"], "Execution_Completed");

  std::istringstream out(r["stdout"].get<std::string>());
  std::string name, mode, links, owner, line, folder;
  std::getline(out, name);
  std::getline(out, line);
  std::getline(out, folder);
  EXPECT_EQ(name, session.User());
  // In ls -ln output the third field is the owner's numeric user ID.
  std::istringstream(line) >> mode >> links >> owner;
  EXPECT_EQ(owner, std::to_string(account->pw_uid)) << line;
  ASSERT_FALSE(folder.empty());
  // The task folder is gone after the run.
  EXPECT_FALSE(fs::exists(folder)) << folder;
  EXPECT_EQ(TaskFoldersIn(HomeScriptingDir()), before);
}

TEST_F(UserContextTest, WithoutASessionNobodyRunsTheScript) {
  // On Linux an active session would give the script a user, so the test is skipped.
  if (!WindowsBuild() && AnyActiveSession()) GTEST_SKIP() << "someone is logged in here";
  const std::string executor = WindowsBuild() ? "cmd" : "bash";
  const auto before = WindowsBuild() ? std::set<fs::path>() : TaskFoldersIn(HomeScriptingDir());

  const auto answer = RunTask(UserTask(executor, "echo ran > ran.txt"));
  const auto& r = answer.result;
  ASSERT_TRUE(r.is_object()) << answer.run.err;
  EXPECT_EQ(r["stdout"], "");
  EXPECT_THAT(r["stderr"].get<std::string>(), EndsWith(kNoUser));
  EXPECT_EQ(r["status"], "Failed");
  EXPECT_EQ(r["executedBy"], "");
  EXPECT_EQ(r["executionContext"], kLoggedInUser);
  EXPECT_EQ(r["errorCategory"], "Execution_Completed");
  // No ran.txt in the work folder shows the script never ran.
  EXPECT_FALSE(fs::exists(work_ / "ran.txt"));
  EXPECT_THAT(TaskFolders(), IsEmpty());
  if (!WindowsBuild()) {
    EXPECT_EQ(TaskFoldersIn(HomeScriptingDir()), before);
  }
}

}  // namespace
}  // namespace e2e
