/*
 * Checks the plugin protocol model: Headers stores a list of values per exact key, and
 * Response::SetError sets the status, an error-code header and a plain-text body built from the
 * error and any earlier body.
 */
#include "common/plugin/protocol/model.h"

#include <gtest/gtest.h>

#include "common/exception/exception.h"

namespace {

using common::plugin::protocol::Headers;
using common::plugin::protocol::Response;
using common::runtime::util::Error;

// A missing key reads as an empty string and an empty list. Single-value lookup returns the first
// stored value, and setting a key replaces its whole list instead of appending.
TEST(Headers, GetAndSet) {
  Headers h;
  EXPECT_EQ(h.GetKeyValue("X-Request-Id"), "");
  EXPECT_TRUE(h.GetKeyValues("X-Request-Id").empty());

  h.SetKeyValues("Accept", {"a", "b", "c"});
  EXPECT_EQ(h.GetKeyValue("Accept"), "a");
  EXPECT_EQ(h.GetKeyValues("Accept"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(h.GetKeyValue("accept"), "");  // keys compare exactly

  h.SetKeyValue("Accept", "z");
  EXPECT_EQ(h.GetKeyValues("Accept"), (std::vector<std::string>{"z"}));

  // An empty list still creates the key, so Has is true while GetKeyValue falls back to the empty
  // string.
  h.SetKeyValues("Empty", {});
  EXPECT_TRUE(h.Has("Empty"));
  EXPECT_EQ(h.GetKeyValue("Empty"), "");
}

TEST(SetError, PlainErrorOnResponseWithoutBody) {
  Response r;
  // Headers set before SetError, such as this one, are kept by it.
  r.headers.SetKeyValue("Mirovane-Plugin-Broker-Path", "/errors");
  r.SetError(500, Error::New("ErrRequestNotReceive"));
  EXPECT_EQ(r.Status, 500);
  EXPECT_EQ(r.Body, "ErrRequestNotReceive");
  EXPECT_EQ(r.headers.GetKeyValue("Mirovane-Plugin-Error-Code"), "ErrRequestNotReceive");
  EXPECT_EQ(r.headers.GetKeyValue("Content-Type"), "text/plain");
  EXPECT_EQ(r.headers.GetKeyValue("Mirovane-Plugin-Broker-Path"), "/errors");
}

TEST(SetError, OldBodyIsAppendedInBase64) {
  Response r;
  r.Body = "abc";
  r.headers.SetKeyValue("Content-Type", "text/json");
  r.SetError(404, Error::New("ErrInvalidPluginPath"));
  // The old body is base64-encoded after a fixed label, so "abc" becomes "YWJj". An empty old body
  // still gets the label with nothing after it.
  EXPECT_EQ(r.Body, "ErrInvalidPluginPath\nContent (Base64 Encoded):\nYWJj");
  EXPECT_EQ(r.headers.GetKeyValue("Content-Type"), "text/plain");

  Response empty;
  empty.Body = "";
  empty.SetError(500, Error::New("E"));
  EXPECT_EQ(empty.Body, "E\nContent (Base64 Encoded):\n");
}

TEST(SetError, ExceptionGivesCodeHeaderAndDetailedBody) {
  const Error inner = Error::New("EOF");
  // An error built by common::exception::New puts its own code in the header, not the inner
  // error's. The body is its Detailed() text: it starts with the code and a tab-indented
  // continuation (rfind at 0 is a starts-with check) and ends with the inner message.
  const Error ex = common::exception::New("ErrScriptingMsgListener", inner);
  Response r;
  r.SetError(500, ex);
  EXPECT_EQ(r.headers.GetKeyValue("Mirovane-Plugin-Error-Code"), "ErrScriptingMsgListener");
  EXPECT_EQ(r.Body, ex.Detailed());
  EXPECT_EQ(r.Body->rfind("ErrScriptingMsgListener\n\t\t", 0), 0u);
  EXPECT_TRUE(r.Body->ends_with("\nEOF\n"));
}

}  // namespace
