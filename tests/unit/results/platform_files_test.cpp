/*
 * Tests the platform file helpers the results code relies on: MD5Hex over several parts, FileLock
 * on a lock file, whole-file replacement and creating a file without truncating it. The file tests
 * run in the temporary work folder that WorkDirTest provides through root().
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/platform/filelock.h"
#include "common/platform/md5.h"
#include "workdir.h"

namespace {

namespace fs = std::filesystem;
using common::platform::FileLock;
using common::platform::MD5Hex;
using common::platform::WriteFileAtomically;
using results_test::readFile;

TEST(MD5Hex, KnownDigestsAndPartsHashedAsOne) {
  struct Case {
    std::initializer_list<std::string_view> parts;
    const char* hex;
  };
  // Splitting the input into parts, empty parts included, gives the digest of their concatenation.
  // The first case is the digest of no bytes.
  const Case cases[] = {
      {{}, "d41d8cd98f00b204e9800998ecf8427e"},
      {{"abc"}, "900150983cd24fb0d6963f7d28e17f72"},
      {{"a", "bc"}, "900150983cd24fb0d6963f7d28e17f72"},
      {{"", "abc", ""}, "900150983cd24fb0d6963f7d28e17f72"},
      {{"The quick brown fox jumps over the lazy dog"}, "9e107d9d372bb6826bd81d3542a419d6"},
  };
  for (const auto& c : cases) EXPECT_EQ(MD5Hex(c.parts), c.hex);
  // Binary bytes, zero included, count as they are.
  EXPECT_NE(MD5Hex({std::string_view("a\0b", 3)}), MD5Hex({"ab"}));
}

class FilesTest : public results_test::WorkDirTest {};

TEST_F(FilesTest, LockWaitsForTheHolderEvenInTheSameProcess) {
  const fs::path lockPath = root() / "state.lock";
  auto acquired = FileLock::Acquire(lockPath);
  ASSERT_TRUE(acquired) << acquired.error().Message();
  // The lock is kept in an optional so the test can release it at a chosen moment with reset().
  std::optional<FileLock> first(std::move(*acquired));

  std::atomic<bool> released{false};
  std::atomic<bool> sawRelease{false};
  // This second Acquire, on another thread of the same process, must block until the first lock is
  // released. sawRelease records whether the release flag was already set when Acquire returned.
  std::thread waiter([&] {
    auto second = FileLock::Acquire(lockPath);
    ASSERT_TRUE(second) << second.error().Message();
    sawRelease = released.load();
  });
  // The sleep gives the waiter time to block in Acquire. released is set before reset, so a waiter
  // that returns only after the release sees true.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  released = true;
  first.reset();
  waiter.join();
  EXPECT_TRUE(sawRelease);
  // Releasing the lock leaves the lock file on disk.
  EXPECT_TRUE(fs::exists(lockPath));
}

TEST_F(FilesTest, LockInMissingFolderFails) {
  auto lock = FileLock::Acquire(root() / "missing" / "state.lock");
  ASSERT_FALSE(lock);
  // The error carries the system's message for a missing folder.
  EXPECT_NE(lock.error().Message().find("no such file or directory"), std::string::npos)
      << lock.error().Message();
}

TEST_F(FilesTest, AtomicWriteReplacesWholeContentAndLeavesNoTemporary) {
  const fs::path target = root() / "state.json";
  std::ofstream(target) << "a much longer old content that must not survive";
  ASSERT_FALSE(WriteFileAtomically(target, "new"));
  EXPECT_EQ(readFile(target), "new");
  // The longer old text leaves no tail behind, and no state.json.tmp is left next to the target.
  EXPECT_FALSE(fs::exists(root() / "state.json.tmp"));

  const auto err = WriteFileAtomically(root() / "missing" / "state.json", "x");
  ASSERT_TRUE(err);
  // Writing into a missing folder fails with a message that starts with "open ".
  EXPECT_EQ(err.Message().rfind("open ", 0), 0u) << err.Message();
}

TEST_F(FilesTest, CreateIfMissingNeverTruncates) {
  const fs::path target = root() / "state.json";
  // A false return means success. The first call creates an empty file, a second call keeps
  // existing content, and a missing parent folder yields an error.
  ASSERT_FALSE(common::platform::CreateFileIfMissing(target));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
  std::ofstream(target) << "kept";
  ASSERT_FALSE(common::platform::CreateFileIfMissing(target));
  EXPECT_EQ(readFile(target), "kept");
  EXPECT_TRUE(common::platform::CreateFileIfMissing(root() / "missing" / "state.json"));
}

}  // namespace
