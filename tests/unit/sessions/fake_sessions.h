// A session source whose sessions, users and failures a test sets up. A
// token's uid is the id of the session it was made for, so that the test can
// tell which tokens were released.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "src/listeners/utils.h"

namespace listeners::testing {

class FakeSessions : public SessionSource {
 public:
  void Add(std::uint32_t id, WtsConnectstateClass state, std::string user) {
    sessions.push_back(WtsSessionInfo{id, "console", state});
    users[id] = std::move(user);
  }

  tl::expected<std::vector<WtsSessionInfo>, Error> EnumerateSessions() override {
    if (enumerateError) return tl::unexpected(enumerateError);
    return sessions;
  }
  tl::expected<UserToken, Error> DuplicateUserToken(std::uint32_t sessionID) override {
    if (tokenFailures.count(sessionID)) return tl::unexpected(Error::New("Access is denied."));
    UserToken token = identity;
    token.uid = identity.uid != 0 ? identity.uid : sessionID;
    sessionOf[token.uid] = sessionID;
    ++open;
    return token;
  }
  tl::expected<std::string, Error> UserNameFromToken(const UserToken& token) override {
    const std::uint32_t session = sessionOf.at(token.uid);
    if (nameFailures.count(session)) {
      return tl::unexpected(Error::New("error while getting account and domain, err: none mapped"));
    }
    return users.at(session);
  }
  void CloseToken(UserToken& token) override {
    closed.push_back(sessionOf.at(token.uid));
    --open;
  }

  std::vector<WtsSessionInfo> sessions;
  std::map<std::uint32_t, std::string> users;
  std::set<std::uint32_t> tokenFailures;
  std::set<std::uint32_t> nameFailures;
  Error enumerateError;
  // When set, every token carries these ids (a real account to run as).
  UserToken identity;

  std::map<unsigned, std::uint32_t> sessionOf;
  std::vector<std::uint32_t> closed;
  int open = 0;
};

}  // namespace listeners::testing
