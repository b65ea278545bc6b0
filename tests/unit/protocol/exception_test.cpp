/*
 * Tests stack capture and the exception error type. The probe functions sit in their own namespace
 * so the resolved frame names can be searched for. CaptureStack and ResolveFrame are checked for
 * frame order, the frame cap and the placeholder text for addresses that cannot be resolved.
 * Exception values, made by New or built directly with chosen frames, an inner error and data
 * fields, are checked through their Short, Detailed and Standard renderings. Zero addresses stand
 * for frames whose rendering is known exactly.
 */
#include "common/exception/exception.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/platform/stacktrace.h"

namespace stackprobe {

// Out of line and with external linkage, so that the dynamic symbol table
// names them; they assign instead of returning so no tail call hides them.
[[gnu::noinline]] void CaptureHere(std::vector<std::uintptr_t>& out) {
  // The test below expects frame 0 of this capture to resolve to this function, with at most 32
  // frames kept.
  out = common::platform::CaptureStack(0, 32);
}

[[gnu::noinline]] void MakeListenerException(common::runtime::util::Error& out) {
  // New records the stack at its call site, so the first caller frame of the result should name
  // this function.
  out = common::exception::New("ErrScriptingMsgListener");
}

}  // namespace stackprobe

namespace {

using common::exception::Exception;
using common::runtime::util::Error;

// Splits on newlines without keeping them, and a trailing newline adds no empty entry: "a\nb\n"
// gives {"a", "b"}.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(StackCapture, FirstFrameIsTheCallerOfCaptureStack) {
  std::vector<std::uintptr_t> addresses;
  stackprobe::CaptureHere(addresses);
  // At least this probe frame and the test that called it.
  ASSERT_GE(addresses.size(), 2u);
  EXPECT_LE(addresses.size(), 32u);
  const auto frame = common::platform::ResolveFrame(addresses[0]);
  EXPECT_NE(frame.function.find("stackprobe::CaptureHere"), std::string::npos) << frame.function;
  EXPECT_NE(frame.file, "unknown");
}

TEST(StackCapture, MaxFramesBoundsTheCapture) {
  // The second argument caps the frame count exactly: 0 gives none, 1 gives one.
  EXPECT_TRUE(common::platform::CaptureStack(0, 0).empty());
  EXPECT_EQ(common::platform::CaptureStack(0, 1).size(), 1u);
}

TEST(StackCapture, UnresolvableAddressIsUnknown) {
  int onTheStack = 0;
  for (std::uintptr_t address :
       {std::uintptr_t{0}, reinterpret_cast<std::uintptr_t>(&onTheStack)}) {
    const auto frame = common::platform::ResolveFrame(address);
    EXPECT_EQ(frame.function, "unknown");
    EXPECT_EQ(frame.file, "unknown");
    EXPECT_EQ(frame.line, 0);
  }
}

TEST(StackCapture, StackTextHasTwoLinesPerFrame) {
  // Each frame renders as a function line, then a tab-indented file:line line, so two frames give
  // four lines.
  const std::string text = common::platform::StackText(std::vector<std::uintptr_t>{0, 0});
  EXPECT_EQ(text, "unknown\n\tunknown:0\nunknown\n\tunknown:0\n");
}

TEST(Exception, NewRecordsItsCallerFirst) {
  Error error;
  stackprobe::MakeListenerException(error);
  const auto* ex = error.As<Exception>();
  ASSERT_NE(ex, nullptr);
  EXPECT_EQ(error.Message(), "ErrScriptingMsgListener");
  EXPECT_EQ(ex->Short(), "ErrScriptingMsgListener\n");

  const auto lines = Lines(ex->Detailed());
  // One message line, then two lines per recorded caller frame.
  ASSERT_EQ(lines.size(), 1 + 2 * ex->Callers().size());
  EXPECT_EQ(lines[0], "ErrScriptingMsgListener");
  EXPECT_NE(lines[1].find("stackprobe::MakeListenerException"), std::string::npos) << lines[1];
  for (std::size_t i = 1; i < lines.size(); i += 2) {
    // Function lines begin with two tabs, location lines with one tab and contain a colon, as in
    // "\tfile:line".
    EXPECT_EQ(lines[i].rfind("\t\t", 0), 0u) << lines[i];
    EXPECT_EQ(lines[i + 1].rfind("\t", 0), 0u) << lines[i + 1];
    EXPECT_NE(lines[i + 1].rfind(':'), std::string::npos) << lines[i + 1];
  }
  // The standard rendering keeps only the first frame.
  EXPECT_EQ(ex->Standard(), lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n");
}

TEST(Exception, Renderings) {
  const std::string frame = "\t\tunknown\n\tunknown:0\n";
  // Inner wraps a plain error, "root cause", and carries two unresolvable frames, so its rendering
  // is fully predictable.
  const Error inner = Error(std::make_shared<Exception>("Inner", Error::New("root cause"),
                                                        std::vector<std::uintptr_t>{0, 0}));
  const Exception outer("Outer", inner, {0, 0});
  EXPECT_EQ(outer.Message(), "Outer");
  EXPECT_EQ(outer.Short(), "Outer\n");
  // Detailed prints each exception's message with all of its frames, walks down the inner chain,
  // and ends with the plain error's message followed by an empty line; Standard below keeps one
  // frame per exception.
  EXPECT_EQ(outer.Detailed(),
            "Outer\n" + frame + frame + "Inner\n" + frame + frame + "root cause\n" + "\n");
  EXPECT_EQ(outer.Standard(), "Outer\n" + frame + "Inner\n" + frame + "root cause\n" + "\n");

  // With no inner error and no frames, both renderings are just the message line.
  const Exception bare("Bare", Error(), {});
  EXPECT_EQ(bare.Detailed(), "Bare\n");
  EXPECT_EQ(bare.Standard(), "Bare\n");
  EXPECT_FALSE(bare.GetInnerError());

  // Data fields are printed after the message as one tab-indented data-map line with the keys a
  // and b in order, before the single frame.
  const Exception withData("Coded", Error(), {0}, {{"a", std::string("x")}, {"b", 7}});
  EXPECT_EQ(withData.Detailed(), "Coded\n\tdata-map[a:x b:7]\n" + frame);
}

}  // namespace
