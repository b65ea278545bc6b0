// Finding the user logged in at an active session of this machine, a token
// to start processes as that user, and the user's name.
//
// Windows reads the terminal-services sessions (wtsapi32) and duplicates the
// session user's token (advapi32). POSIX reads the login sessions of utmpx and
// uses the user's uid, gid and groups as the "token".
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "common/platform/process.h"
#include "common/runtime/logger/logger.h"
#include "common/runtime/util/error.h"
#include "src/model/config.h"
#include "src/model/executorsList.h"

namespace listeners {

using common::runtime::util::Error;

// The connect state of a session, as the platform numbers it
// (WTS_CONNECTSTATE_CLASS). Only the active state counts.
enum class WtsConnectstateClass : std::uint32_t {
  WTSActive = 0,
  WTSConnected = 1,
  WTSConnectQuery = 2,
  WTSShadow = 3,
  WTSDisconnected = 4,
  WTSIdle = 5,
  WTSListen = 6,
  WTSReset = 7,
  WTSDown = 8,
  WTSInit = 9,
};

// One session of the enumeration, in the order the platform returned it.
struct WtsSessionInfo {
  std::uint32_t SessionID = 0;
  // Copied out of the platform's array, which is released right after; not
  // used for the choice. On POSIX the terminal line.
  std::string WinStationName;
  WtsConnectstateClass State = WtsConnectstateClass::WTSActive;
};

// What a process needs to start as the user: a primary token on Windows,
// uid/gid/groups on POSIX.
using UserToken = common::platform::UserIdentity;

// One active user session. The token belongs to whoever holds the record and
// is released with closeUserToken.
struct userDetails {
  std::uint32_t sessionID = 0;
  UserToken userToken;
  std::string userName;
};

// The platform calls behind the discovery, so that the choice among sessions
// can be exercised without a real session manager.
class SessionSource {
 public:
  virtual ~SessionSource() = default;
  virtual tl::expected<std::vector<WtsSessionInfo>, Error> EnumerateSessions() = 0;
  virtual tl::expected<UserToken, Error> DuplicateUserToken(std::uint32_t sessionID) = 0;
  virtual tl::expected<std::string, Error> UserNameFromToken(const UserToken& token) = 0;
  virtual void CloseToken(UserToken& token) = 0;
};

// The machine's own sessions.
SessionSource& platformSessions();

// The platform calls themselves, on the machine's own sessions.
tl::expected<std::vector<WtsSessionInfo>, Error> WTSEnumerateSessions();
tl::expected<UserToken, Error> DuplicateUserTokenFromSessionID(std::uint32_t sessionID);
tl::expected<std::string, Error> getLoggedInUserInfoFromToken(const UserToken& token);
void closeUserToken(UserToken& token);

tl::expected<std::vector<WtsSessionInfo>, Error> fetchUserSessionList(
    const model::ScriptingPluginConfig* cfg, const common::runtime::logger::LogPtr& log,
    const std::string& transactionID, SessionSource& source = platformSessions());

// The active user session whose user name sorts first (byte order). The
// first failure for an active session ends the search. The tokens of the
// users not chosen are released here.
tl::expected<userDetails, Error> getActiveSessionsAndUsers(
    const model::ScriptingPluginConfig* cfg, const common::runtime::logger::LogPtr& log,
    const std::string& transactionID, const std::vector<WtsSessionInfo>& sessions,
    SessionSource& source = platformSessions());

// "domain\account" from its two parts, an empty part left out, cleaned as a
// Windows path.
std::string joinAccountName(const std::string& domain, const std::string& account);

// A script handed to the user who runs it, readable by that user alone.
// `executor` is the record to run; `privateFolder`, when set, is a folder
// made for the run that the caller removes once the run has ended.
struct UserScript {
  model::Executor executor;
  std::string privateFolder;
};

// POSIX: gives the task folder and script to the user (no group or world
// bits), or, where the user could not reach the task folder, copies the
// script into a private folder of the user's under the system temporary
// folder. Windows: the file keeps the access rules of its folder; nothing to
// do.
tl::expected<UserScript, Error> handScriptToUser(const model::Executor& executor,
                                                 const UserToken& token);

// Removes a folder made by handScriptToUser, with everything in it.
Error removePrivateFolder(const std::string& folder);

}  // namespace listeners
