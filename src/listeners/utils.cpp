// The choice of the logged-in user among the machine's sessions; the
// platform calls it rests on live in utils_windows.cpp and utils_posix.cpp.
#include "src/listeners/utils.h"

#include "common/platform/filelock.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace listeners {

namespace {

// Forwards each SessionSource call unchanged to the free platform functions, so the choice logic
// below works the same against this source or any other.
class PlatformSessionSource final : public SessionSource {
 public:
  tl::expected<std::vector<WtsSessionInfo>, Error> EnumerateSessions() override {
    return WTSEnumerateSessions();
  }
  tl::expected<UserToken, Error> DuplicateUserToken(std::uint32_t sessionID) override {
    return DuplicateUserTokenFromSessionID(sessionID);
  }
  tl::expected<std::string, Error> UserNameFromToken(const UserToken& token) override {
    return getLoggedInUserInfoFromToken(token);
  }
  void CloseToken(UserToken& token) override { closeUserToken(token); }
};

// The token as a number for log lines: the handle where there is one, else
// the uid that stands for it.
std::string tokenNumber(const UserToken& token) {
  if (token.token != nullptr) {
    return std::to_string(reinterpret_cast<std::uintptr_t>(token.token));
  }
  return std::to_string(token.uid);
}

// Releases every token and empties the vector, so no record holding a released token is left
// behind for a later return.
void closeAll(SessionSource& source, std::vector<userDetails>& users) {
  for (auto& user : users) source.CloseToken(user.userToken);
  users.clear();
}

}  // namespace

// Built once on first call and kept for the life of the process; it is the default source of the
// two discovery functions.
SessionSource& platformSessions() {
  static PlatformSessionSource source;
  return source;
}

tl::expected<std::vector<WtsSessionInfo>, Error> fetchUserSessionList(
    const model::ScriptingPluginConfig* /*cfg*/, const common::runtime::logger::LogPtr& log,
    const std::string& transactionID, SessionSource& source) {
  log->Debug(transactionID, "performUserImpersonateAndRunCommand");
  auto sessions = source.EnumerateSessions();
  if (!sessions) {
    log->Error(transactionID, "FailedToGetCurrentUsers", "Failed to get current user session: %s",
               sessions.error());
    return tl::unexpected(sessions.error());
  }
  log->Debug(transactionID, "Total SESSIONS found - %d", sessions->size());
  for (const auto& session : *sessions) {
    log->Debug(transactionID, "session - %s, state - %s", std::to_string(session.SessionID),
               std::to_string(static_cast<std::uint32_t>(session.State)));
  }
  return sessions;
}

tl::expected<userDetails, Error> getActiveSessionsAndUsers(
    const model::ScriptingPluginConfig* /*cfg*/, const common::runtime::logger::LogPtr& log,
    const std::string& transactionID, const std::vector<WtsSessionInfo>& sessions,
    SessionSource& source) {
  std::vector<userDetails> users;
  for (const auto& session : sessions) {
    // Session 0 and every session not in the active state are skipped; on POSIX an entry with
    // neither a session nor a pid also gets id 0 and is skipped here.
    if (session.SessionID == 0 || session.State != WtsConnectstateClass::WTSActive) continue;
    log->Debug(transactionID, "Started finding token and username for session %s",
               std::to_string(session.SessionID));
    auto token = source.DuplicateUserToken(session.SessionID);
    if (!token) {
      // Tokens already collected are released before returning, so the first failing active
      // session ends the search even if later ones would succeed.
      closeAll(source, users);
      return tl::unexpected(
          Error::New("Failed to get duplicate user token for current user session: " +
                     token.error().Message()));
    }
    log->Debug(transactionID, "successfully created a duplicate token from userId userToken - %s ",
               tokenNumber(*token));
    auto name = source.UserNameFromToken(*token);
    if (!name) {
      // The token just duplicated is not in users yet, so it is released on its own.
      source.CloseToken(*token);
      closeAll(source, users);
      return tl::unexpected(name.error());
    }
    users.push_back(userDetails{session.SessionID, std::move(*token), std::move(*name)});
  }

  // Reached both when the list is empty and when none of its sessions passed the filter above.
  if (users.empty()) {
    constexpr std::string_view kNoSessions =
        "Failed to get current active user session: No active sessions found";
    log->Error(transactionID, "FailedToGetCurrentUsers", kNoSessions);
    return tl::unexpected(Error::New(std::string(kNoSessions)));
  }

  // std::string compares its characters as unsigned bytes: upper-case
  // letters come before lower-case ones.
  std::sort(users.begin(), users.end(),
            [](const userDetails& a, const userDetails& b) { return a.userName < b.userName; });
  // Example: "alice" and "Bob" give "Bob", since 'B' (66) sorts before 'a' (97); std::sort is not
  // stable, so which of two equal names wins is unspecified. The chosen record is moved out and
  // erased before closeAll, so only the other tokens are released and the caller owns this one.
  userDetails chosen = std::move(users.front());
  users.erase(users.begin());
  closeAll(source, users);
  return chosen;
}

// Example: "CORP" and "alice" give "CORP\alice", an empty domain gives "alice", and two empty
// parts give an empty string rather than the "." returned below.
std::string joinAccountName(const std::string& domain, const std::string& account) {
  std::string joined;
  for (const std::string* part : {&domain, &account}) {
    if (part->empty()) continue;
    if (!joined.empty()) joined += '\\';
    joined += *part;
  }
  if (joined.empty()) return joined;

  std::replace(joined.begin(), joined.end(), '/', '\\');
  const bool rooted = joined.front() == '\\';
  std::vector<std::string_view> segments;
  std::string_view rest(joined);
  while (!rest.empty()) {
    const auto end = rest.find('\\');
    const std::string_view segment = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Empty segments from doubled or trailing separators, and "." segments, are dropped.
    if (segment.empty() || segment == ".") continue;
    // ".." removes the previous ordinary segment; at the root it is dropped, and in a relative
    // name with nothing to remove it is kept. Example: "a\..\..\b" becomes "..\b".
    if (segment == "..") {
      if (!segments.empty() && segments.back() != "..") {
        segments.pop_back();
      } else if (!rooted) {
        segments.push_back(segment);
      }
      continue;
    }
    segments.push_back(segment);
  }

  std::string clean = rooted ? "\\" : "";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) clean += '\\';
    clean += segments[i];
  }
  // A relative name whose segments all cancel, such as "a\..", becomes "."; a rooted one keeps its
  // "\".
  return clean.empty() ? "." : clean;
}

Error removePrivateFolder(const std::string& folder) {
  // An empty name means no folder was made, so there is nothing to remove.
  if (folder.empty()) return {};
  std::error_code ec;
  // The bytes are taken as UTF-8 through std::u8string; with an error_code remove_all does not
  // throw, and a folder that no longer exists is no error.
  std::filesystem::remove_all(std::filesystem::path(std::u8string(folder.begin(), folder.end())),
                              ec);
  if (ec) return common::platform::PathError("remove", folder, ec);
  return {};
}

}  // namespace listeners
