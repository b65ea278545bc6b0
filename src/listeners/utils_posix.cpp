// Login sessions from utmpx, and the user's ids standing in for a token.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <utmpx.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/platform/filelock.h"
#include "src/listeners/utils.h"

namespace listeners {

namespace fs = std::filesystem;
using common::platform::PathError;
using common::platform::PathText;

namespace {

// One user-process record of utmpx reduced to what discovery needs; alive tells whether its
// process still exists.
struct LoginEntry {
  std::string user;
  std::string line;
  std::uint32_t sessionID = 0;
  bool alive = false;
};

// utmpx text fields are fixed-size arrays that need not end in a NUL, so the length stops at the
// first NUL or at the array size.
std::string fixedText(const char* text, std::size_t size) {
  return std::string(text, ::strnlen(text, size));
}

std::error_code errnoCode(int code) { return {code, std::generic_category()}; }

// The login sessions of the user-process kind. A session whose process is
// gone (a crash leaves its entry behind) is not active.
std::vector<LoginEntry> readLoginEntries() {
  // The utmpx reading functions share one cursor per process.
  static std::mutex mu;
  // Held across the whole setutxent-to-endutxent pass, so two readers never move the shared cursor
  // under each other.
  std::lock_guard lock(mu);
  std::vector<LoginEntry> entries;
  ::setutxent();
  while (const utmpx* entry = ::getutxent()) {
    if (entry->ut_type != USER_PROCESS) continue;
    LoginEntry login;
    login.user = fixedText(entry->ut_user, sizeof entry->ut_user);
    login.line = fixedText(entry->ut_line, sizeof entry->ut_line);
    const auto session = static_cast<std::uint32_t>(entry->ut_session);
    // The id is ut_session when set, else the pid: ut_session 0 with ut_pid 4242 gives 4242.
    // DuplicateUserTokenFromSessionID rereads the file and finds the session by this same rule.
    login.sessionID = session != 0 ? session : static_cast<std::uint32_t>(entry->ut_pid);
    // Signal 0 only checks that the process exists; EPERM means it exists under another user, so
    // it still counts. errno is read only when kill failed.
    login.alive = entry->ut_pid > 0 && (::kill(entry->ut_pid, 0) == 0 || errno == EPERM);
    entries.push_back(std::move(login));
  }
  ::endutxent();
  return entries;
}

long bufferSize(int name) {
  const long size = ::sysconf(name);
  // sysconf gives -1 when the system sets no bound, so a fixed start size is used; lookups that
  // need more grow it.
  return size > 0 ? size : 16384;
}

// The strings of the returned passwd point into buffer, so the caller keeps buffer alive while it
// uses them. ERANGE doubles the buffer and retries; another error code, or success with no entry
// found, fails.
tl::expected<passwd, Error> lookUpName(const std::string& name, std::vector<char>& buffer) {
  buffer.resize(static_cast<std::size_t>(bufferSize(_SC_GETPW_R_SIZE_MAX)));
  passwd entry{};
  passwd* found = nullptr;
  int rc = 0;
  while ((rc = ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found)) ==
         ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (rc != 0)
    return tl::unexpected(Error::New("user: lookup username " + name + ": " + std::strerror(rc)));
  if (found == nullptr) return tl::unexpected(Error::New("user: unknown user " + name));
  return entry;
}

tl::expected<std::vector<unsigned>, Error> groupsOf(const passwd& user) {
  std::vector<gid_t> groups(32);
  for (;;) {
    int count = static_cast<int>(groups.size());
    // Starts with room for 32 groups; on success count holds the real number and the vector is cut
    // to it.
    if (::getgrouplist(user.pw_name, user.pw_gid, groups.data(), &count) >= 0) {
      groups.resize(static_cast<std::size_t>(count));
      break;
    }
    // Too small: the call reported the size it needs.
    if (count <= static_cast<int>(groups.size())) {
      // A reported size no larger than the vector means growing cannot help, so this fails rather
      // than looping forever.
      return tl::unexpected(
          Error::New(std::string("user: list groups for ") + user.pw_name + ": failed"));
    }
    groups.resize(static_cast<std::size_t>(count));
  }
  return std::vector<unsigned>(groups.begin(), groups.end());
}

// Whether the user may pass through a folder: the owner's bits for its
// owner, else the group's for a member, else the others'.
bool searchable(const struct stat& st, const UserToken& user) {
  if (user.uid == 0) return true;
  // The owner is judged only by the owner bits, even where the group or other bits would allow it;
  // a group member likewise only by the group bits.
  if (st.st_uid == user.uid) return (st.st_mode & S_IXUSR) != 0;
  const bool member = st.st_gid == user.gid || std::find(user.groups.begin(), user.groups.end(),
                                                         st.st_gid) != user.groups.end();
  if (member) return (st.st_mode & S_IXGRP) != 0;
  return (st.st_mode & S_IXOTH) != 0;
}

bool allSearchable(const fs::path& folder, const UserToken& user) {
  // Walks from the folder up to the root, checking each; "/" is its own parent, which ends the
  // loop. Example: "/var/lib/x" checks "/var/lib/x", "/var/lib", "/var" and "/". A stat failure
  // counts as unreachable.
  for (fs::path at = folder;; at = at.parent_path()) {
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0 || !searchable(st, user)) return false;
    if (at == at.parent_path()) return true;
  }
}

// Whether the user can walk to what lies inside `folder`, by the path the
// interpreter will be given. A relative path is walked from our working
// folder, so that folder's chain must be open to the user too.
bool reachable(const fs::path& folder, const UserToken& user) {
  std::error_code ec;
  // canonical resolves links and fails for a folder that does not exist, which sends the script to
  // relocate. Only the parent chain is checked because the folder itself is given to the user
  // afterwards.
  const fs::path parent = fs::canonical(folder, ec).parent_path();
  if (ec || !allSearchable(parent, user)) return false;
  if (folder.is_relative()) {
    const fs::path cwd = fs::current_path(ec);
    if (ec || !allSearchable(cwd, user)) return false;
  }
  return true;
}

// chown comes first and each failing call stops the rest, so a failed chmod leaves the ownership
// already changed.
Error giveTo(const fs::path& path, const UserToken& user, mode_t mode) {
  if (::chown(path.c_str(), static_cast<uid_t>(user.uid), static_cast<gid_t>(user.gid)) != 0) {
    return PathError("chown", path, errnoCode(errno));
  }
  if (::chmod(path.c_str(), mode) != 0) return PathError("chmod", path, errnoCode(errno));
  return {};
}

// Writes a copy of `from` as `to`, a new file of the user's own.
Error copyForUser(const fs::path& from, const fs::path& to, const UserToken& user, mode_t mode) {
  // O_NOFOLLOW refuses a link as the last part of either path, and O_EXCL makes the copy a new
  // file; it is created 0600, so until fchown and fchmod only its owner can read it.
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return PathError("open", from, errnoCode(errno));
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) {
    const int code = errno;
    ::close(in);
    return PathError("open", to, errnoCode(code));
  }
  Error err;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    // Reads and writes interrupted by a signal are retried; the inner loop repeats until a short
    // write has put every byte.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      err = PathError("read", from, errnoCode(errno));
      break;
    }
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        err = PathError("write", to, errnoCode(errno));
        break;
      }
      done += put;
    }
    if (err) break;
  }
  // Ownership and mode are set through the open descriptor, so they apply to the file just
  // written. On failure the partial file stays; relocate removes its folder.
  if (!err && ::fchown(out, static_cast<uid_t>(user.uid), static_cast<gid_t>(user.gid)) != 0) {
    err = PathError("chown", to, errnoCode(errno));
  }
  if (!err && ::fchmod(out, mode) != 0) err = PathError("chmod", to, errnoCode(errno));
  ::close(in);
  if (::close(out) != 0 && !err) err = PathError("close", to, errnoCode(errno));
  return err;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // An empty pattern would match everywhere and never advance, so the text comes back unchanged.
  // The search resumes after the inserted text: "/a/x" with "/a/" to "/b/a/" gives "/b/a/x", with
  // no second replacement inside "/b/a/".
  if (from.empty()) return text;
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The same record with every path into the old task folder moved to the new.
model::Executor movedTo(model::Executor executor, const std::string& oldDir,
                        const std::string& newDir) {
  // Every field that can name a file of the task folder: the script name, both script bodies and
  // both argument lists.
  auto move = [&](std::string& text) { text = replaceAll(std::move(text), oldDir, newDir); };
  move(executor.ScriptFileName);
  move(executor.ScriptVersBody);
  move(executor.OldScriptVersBody);
  for (auto& arg : executor.ScriptArguments) move(arg);
  for (auto& arg : executor.ValidationScriptArguments) move(arg);
  return executor;
}

tl::expected<UserScript, Error> relocate(const model::Executor& executor, const fs::path& script,
                                         const UserToken& user, mode_t fileMode) {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return tl::unexpected(PathError("stat", "temporary folder", ec));
  const fs::path tempCanonical = fs::canonical(temp, ec);
  // The canonical temporary folder and all its parents must be searchable by the user, or the copy
  // inside could not be reached.
  if (ec || !allSearchable(tempCanonical, user)) {
    return tl::unexpected(Error::New("user " + std::to_string(user.uid) +
                                     " cannot reach the temporary folder " + PathText(temp)));
  }
  std::string pattern = PathText(temp / "scriptsXXXXXX");
  // mkdtemp replaces the six X's and creates the folder 0700, owned by this process's user until
  // giveTo below.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return tl::unexpected(PathError("mkdir", pattern, errnoCode(errno)));
  }
  const fs::path folder = pattern;
  // Removes the half-made folder and everything in it before returning the error; a failed removal
  // is not reported.
  auto fail = [&folder](Error err) -> tl::expected<UserScript, Error> {
    removePrivateFolder(PathText(folder));
    return tl::unexpected(std::move(err));
  };
  // The copy keeps the script's file name, so only the folder part of each path changes.
  const fs::path copy = folder / script.filename();
  if (Error err = copyForUser(script, copy, user, fileMode)) return fail(err);
  // Hand the folder over only once the file in it is the user's.
  if (Error err = giveTo(folder, user, 0700)) return fail(err);

  // The original stays ours alone until the handler removes it.
  ::chmod(script.c_str(), 0600);
  ::chmod(script.parent_path().c_str(), 0700);

  // The trailing '/' makes only whole folder names match: an old folder "/t/task1/" leaves paths
  // under "/t/task10/" alone.
  const std::string oldDir = PathText(script.parent_path()) + '/';
  const std::string newDir = PathText(folder) + '/';
  return UserScript{movedTo(executor, oldDir, newDir), PathText(folder)};
}

}  // namespace

// Never fails: every user-process entry becomes a session, and one whose process is gone is marked
// disconnected so the chooser skips it.
tl::expected<std::vector<WtsSessionInfo>, Error> WTSEnumerateSessions() {
  std::vector<WtsSessionInfo> sessions;
  for (auto& entry : readLoginEntries()) {
    sessions.push_back(WtsSessionInfo{
        entry.sessionID, std::move(entry.line),
        entry.alive ? WtsConnectstateClass::WTSActive : WtsConnectstateClass::WTSDisconnected});
  }
  return sessions;
}

tl::expected<UserToken, Error> DuplicateUserTokenFromSessionID(std::uint32_t sessionID) {
  // The file is read again, so a session that ended since the enumeration is no longer found and
  // yields an error.
  const auto entries = readLoginEntries();
  const auto entry = std::find_if(entries.begin(), entries.end(), [sessionID](const auto& e) {
    return e.alive && e.sessionID == sessionID;
  });
  if (entry == entries.end()) {
    return tl::unexpected(
        Error::New("no active login session with id " + std::to_string(sessionID)));
  }
  // Kept here because the passwd fields, pw_name among them, point into it while groupsOf runs.
  std::vector<char> buffer;
  auto user = lookUpName(entry->user, buffer);
  if (!user) return tl::unexpected(user.error());
  auto groups = groupsOf(*user);
  if (!groups) return tl::unexpected(groups.error());
  UserToken token;
  token.uid = user->pw_uid;
  token.gid = user->pw_gid;
  token.groups = std::move(*groups);
  return token;
}

tl::expected<std::string, Error> getLoggedInUserInfoFromToken(const UserToken& token) {
  std::vector<char> buffer(static_cast<std::size_t>(bufferSize(_SC_GETPW_R_SIZE_MAX)));
  passwd entry{};
  passwd* found = nullptr;
  int rc = 0;
  while ((rc = ::getpwuid_r(static_cast<uid_t>(token.uid), &entry, buffer.data(), buffer.size(),
                            &found)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (rc != 0) {
    return tl::unexpected(Error::New(std::string("error while getting account and domain, err: ") +
                                     std::strerror(rc)));
  }
  if (found == nullptr) {
    return tl::unexpected(
        Error::New("error while getting account and domain, err: user: unknown "
                   "userid " +
                   std::to_string(token.uid)));
  }
  // No domain here: the plain account name.
  return std::string(entry.pw_name);
}

// A POSIX token holds no system resource; closing it only drops its group list.
void closeUserToken(UserToken& token) { token.groups.clear(); }

tl::expected<UserScript, Error> handScriptToUser(const model::Executor& executor,
                                                 const UserToken& user) {
  const fs::path script = executor.ScriptFileName;
  const fs::path folder = script.parent_path();
  // An executor whose AbsolutePath is exactly "bash" gets the owner execute bit as well; any other
  // gets read and write only.
  const mode_t fileMode = executor.AbsolutePath == "bash" ? 0700 : 0600;
  // Where the user cannot reach the task folder, the script is copied out instead and the
  // original's ownership is left unchanged.
  if (!reachable(folder, user)) return relocate(executor, script, user, fileMode);
  // The file is given before its folder; the record comes back unchanged with no private folder to
  // remove.
  if (Error err = giveTo(script, user, fileMode)) return tl::unexpected(err);
  if (Error err = giveTo(folder, user, 0700)) return tl::unexpected(err);
  return UserScript{executor, {}};
}

}  // namespace listeners
