// The choice of the logged-in user among the sessions of the machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "unit/runner/support.h"
#include "unit/sessions/fake_sessions.h"

namespace listeners::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;
using State = WtsConnectstateClass;

// The error message when no session qualifies. The log prefixes it with FailedToGetCurrentUsers.
constexpr const char* kNoSessions =
    "Failed to get current active user session: No active sessions found";

struct Session {
  std::uint32_t id;
  State state;
  std::string user;
};

// Session 0 is never a valid choice, so 0 can mark the cases that must fail.
struct SelectionCase {
  const char* name;
  std::vector<Session> sessions;
  // The chosen session, or 0 when the answer is the "no sessions" error.
  std::uint32_t chosen;
};

class SelectionTest : public RunnerTest {
 protected:
  // Passes the fake's own list as the sessions to choose from, so EnumerateSessions is not called.
  // The fake still serves tokens and names.
  tl::expected<userDetails, Error> Choose(FakeSessions& fake) {
    return getActiveSessionsAndUsers(&cfg_, command_.logger, command_.transactionID, fake.sessions,
                                     fake);
  }
};

// Session 0 and listening or disconnected sessions are excluded, even session 0 when active. Among
// the other active sessions, the names compare as plain strings with the domain included:
// "DOM\Bob" beats "DOM\bob" because 'B' sorts before 'b', and "ALPHA\zed" beats "ZETA\adam".
TEST_F(SelectionTest, ChoosesTheActiveUserWhoseNameSortsFirst) {
  const SelectionCase cases[] = {
      {"only session 0, active", {{0, State::WTSActive, "DOM\\system"}}, 0},
      {"nothing but session 0 and a listener",
       {{0, State::WTSActive, "DOM\\a"}, {65536, State::WTSListen, "DOM\\b"}},
       0},
      {"a disconnected user only", {{2, State::WTSDisconnected, "DOM\\alice"}}, 0},
      {"no sessions at all", {}, 0},
      {"one active user among others",
       {{0, State::WTSActive, "DOM\\aaa"},
        {1, State::WTSDisconnected, "DOM\\abe"},
        {3, State::WTSConnected, "DOM\\ada"},
        {7, State::WTSActive, "DOM\\zoe"}},
       7},
      {"upper-case first letter wins",
       {{3, State::WTSActive, "DOM\\bob"}, {5, State::WTSActive, "DOM\\Bob"}},
       5},
      {"the domain decides first",
       {{2, State::WTSActive, "ZETA\\adam"}, {4, State::WTSActive, "ALPHA\\zed"}},
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSessions fake;
    for (const auto& s : c.sessions) fake.Add(s.id, s.state, s.user);
    auto chosen = Choose(fake);
    if (c.chosen == 0) {
      ASSERT_FALSE(chosen);
      EXPECT_EQ(chosen.error().Message(), kNoSessions);
      // A failed choice leaves no token open.
      EXPECT_EQ(fake.open, 0);
      continue;
    }
    ASSERT_TRUE(chosen) << chosen.error().Message();
    EXPECT_EQ(chosen->sessionID, c.chosen);
    EXPECT_EQ(chosen->userName, fake.users[c.chosen]);
    // Only the chosen user's token is still open.
    EXPECT_EQ(fake.open, 1);
    EXPECT_EQ(fake.sessionOf[chosen->userToken.uid], c.chosen);
  }
}

TEST_F(SelectionTest, NoActiveSessionIsLogged) {
  FakeSessions fake;
  fake.Add(1, State::WTSDisconnected, "DOM\\alice");
  ASSERT_FALSE(Choose(fake));
  EXPECT_THAT(Log(), HasSubstr(std::string("FailedToGetCurrentUsers ") + kNoSessions));
}

// Sessions are tried in list order, a token and then a name for each, and the first error stops
// the loop.
TEST_F(SelectionTest, TheFirstFailureEndsTheSearch) {
  {
    SCOPED_TRACE("token of the first active session");
    FakeSessions fake;
    fake.Add(2, State::WTSActive, "DOM\\carol");
    fake.Add(3, State::WTSActive, "DOM\\alice");
    // The token of session 2 fails first, so its error comes back wrapped in a prefix and no token
    // is ever made.
    fake.tokenFailures = {2};
    auto chosen = Choose(fake);
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error().Message(),
              "Failed to get duplicate user token for current user session: Access is denied.");
    EXPECT_TRUE(fake.sessionOf.empty()) << "no later session is tried";
  }
  {
    SCOPED_TRACE("name of a later session, after one succeeded");
    FakeSessions fake;
    fake.Add(2, State::WTSActive, "DOM\\alice");
    fake.Add(3, State::WTSActive, "DOM\\bob");
    fake.Add(4, State::WTSActive, "DOM\\carol");
    // Session 2 succeeds and session 3's name fails. Both tokens are closed, the name error comes
    // back unwrapped, and session 4 never gets a token.
    fake.nameFailures = {3};
    auto chosen = Choose(fake);
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error().Message(), "error while getting account and domain, err: none mapped");
    EXPECT_THAT(fake.closed, UnorderedElementsAreArray({2u, 3u}));
    EXPECT_EQ(fake.open, 0) << "every token made is released";
    EXPECT_EQ(fake.sessionOf.count(4), 0u);
  }
}

TEST_F(SelectionTest, FetchingPassesTheEnumerationFailureUp) {
  FakeSessions fake;
  fake.enumerateError = Error::New(
      "failed to call native WTSEnumerateSessionsW: returnCode - 0, err- Access is denied.");
  // fetchUserSessionList returns the enumeration error unchanged and logs it with a prefix.
  auto list = fetchUserSessionList(&cfg_, command_.logger, command_.transactionID, fake);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().Message(), fake.enumerateError.Message());
  EXPECT_THAT(Log(), HasSubstr("FailedToGetCurrentUsers Failed to get current user session: "
                               "failed to call native WTSEnumerateSessionsW"));
}

// Domain and account are joined with a backslash. Forward slashes become backslashes, repeated
// separators collapse, "." and ".." segments are resolved, and an empty part adds no separator. So
// "CORP\.\eu\.." plus "alice" gives "CORP\alice".
TEST(AccountNameTest, JoinsDomainAndAccountAsACleanPath) {
  const struct {
    const char* domain;
    const char* account;
    const char* want;
  } cases[] = {
      {"CORP", "alice", "CORP\\alice"},
      {"NT AUTHORITY", "SYSTEM", "NT AUTHORITY\\SYSTEM"},
      {"", "alice", "alice"},
      {"CORP", "", "CORP"},
      {"CORP\\\\", "alice", "CORP\\alice"},
      {"CORP/eu", "alice", "CORP\\eu\\alice"},
      {"CORP\\.\\eu\\..", "alice", "CORP\\alice"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(joinAccountName(c.domain, c.account), c.want) << c.domain << " + " << c.account;
  }
}

}  // namespace
}  // namespace listeners::testing
