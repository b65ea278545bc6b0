/*
 * Drives RotatingFile against a real temporary folder to pin down when the log file is opened,
 * rotated, compressed and pruned. The fixture gives each test its own folder and sets bytesPerMB
 * to 100, so a maxSizeMB of 1 means a 100-byte limit and short strings can trigger rotation.
 * Backups and pruning are inspected only after WaitIdle returns. BackupName is checked on its own
 * for the timestamp it puts between stem and extension.
 */
#include "common/runtime/logger/rotating_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

namespace common::runtime::logger {
namespace {
namespace fs = std::filesystem;
using std::chrono::system_clock;

// Unit of "megabytes" in these tests: a file holds 100 bytes.
constexpr std::int64_t kUnit = 100;

class RotatingFileTest : public ::testing::Test {
 protected:
  // The folder name combines the test name and the random seed. Removing it first clears what an
  // earlier run with the same seed left behind.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           (std::string("rotating-") + info->name() + "-" +
            std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Compression is always on here, so every rotated backup should end up as .gz. The file sits in
  // a subfolder, so creating a missing folder on first write is exercised.
  RotationOptions Options(std::int64_t backups = 5, std::int64_t ageDays = 30) const {
    return {.fileName = dir_ / "logs" / "app.log",
            .maxSizeMB = 1,
            .maxBackups = backups,
            .maxAgeDays = ageDays,
            .compress = true,
            .bytesPerMB = kUnit};
  }

  // directory_iterator throws if the logs folder does not exist, so call this only after a write
  // has created it.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "logs")) {
      names.insert(e.path().filename().string());
    }
    return names;
  }

  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // gzread returns 0 at the end and a negative value on error, and either ends the loop.
  static std::string Gunzip(const fs::path& path) {
    gzFile file = gzopen(path.string().c_str(), "rb");
    EXPECT_NE(file, nullptr) << path;
    if (file == nullptr) return {};
    std::string out;
    char buffer[256];
    int n = 0;
    while ((n = gzread(file, buffer, sizeof buffer)) > 0) out.append(buffer, n);
    gzclose(file);
    return out;
  }

  fs::path dir_;
};

TEST(BackupName, UtcStampBetweenStemAndExtension) {
  using namespace std::chrono;
  const auto when = sys_days(year(2019) / 2 / 1) + hours(0) + minutes(0) + seconds(1) +
                    milliseconds(7) + microseconds(999);
  // Only milliseconds are kept: 7 ms plus 999 µs is written as .007, truncated rather than
  // rounded.
  EXPECT_EQ(BackupName(fs::path("logs") / "app.log", when),
            fs::path("logs") / "app-2019-02-01T00-00-01.007.log");
  EXPECT_EQ(BackupName("plugin.exe.log", when), fs::path("plugin.exe-2019-02-01T00-00-01.007.log"));
  // Without an extension the stamp goes at the end of the name.
  EXPECT_EQ(BackupName("noext", when), fs::path("noext-2019-02-01T00-00-01.007"));
}

// Constructing the file creates nothing; the first Write creates the folder and the file. A second
// RotatingFile on the same path appends rather than truncating, and a Write after Close reopens
// the file.
TEST_F(RotatingFileTest, OpensLazilyCreatesFoldersAndAppends) {
  {
    RotatingFile file(Options());
    EXPECT_FALSE(fs::exists(dir_ / "logs"));
    ASSERT_FALSE(file.Write("first\n"));
  }
  RotatingFile again(Options());
  ASSERT_FALSE(again.Write("second\n"));
  EXPECT_EQ(Read(dir_ / "logs" / "app.log"), "first\nsecond\n");
  // Close, then write again: the file is reopened.
  ASSERT_FALSE(again.Close());
  ASSERT_FALSE(again.Write("third\n"));
  EXPECT_EQ(Read(dir_ / "logs" / "app.log"), "first\nsecond\nthird\n");
}

TEST_F(RotatingFileTest, RotatesBeforeOverflowAndCompressesTheBackup) {
  RotatingFile file(Options());
  const std::string line(40, 'a');
  ASSERT_FALSE(file.Write(line));
  ASSERT_FALSE(file.Write(line));          // 80 bytes: still fits
  ASSERT_FALSE(file.Write("overflow\n"));  // 89 + 40 would not fit next
  // Here 89 + 40 = 129 would exceed 100, so the current file is rotated first and these 40 bytes
  // start a fresh app.log.
  ASSERT_FALSE(file.Write(line));
  file.WaitIdle();

  EXPECT_EQ(Read(dir_ / "logs" / "app.log"), line);
  const auto names = Files();
  ASSERT_EQ(names.size(), 2u);
  const std::string backup = *std::find_if(names.begin(), names.end(),
                                           [](const std::string& n) { return n != "app.log"; });
  const std::regex pattern(R"(^app-\d{4}-\d{2}-\d{2}T\d{2}-\d{2}-\d{2}\.\d{3}\.log\.gz$)");
  EXPECT_TRUE(std::regex_match(backup, pattern)) << backup;
  // The backup holds exactly the 89 bytes written before rotation.
  EXPECT_EQ(Gunzip(dir_ / "logs" / backup), line + line + "overflow\n");
}

// An existing 90-byte file plus 20 new bytes would exceed 100, so the file is rotated when it is
// opened and the new bytes go into a fresh one.
TEST_F(RotatingFileTest, FullExistingFileIsRotatedOnOpen) {
  fs::create_directories(dir_ / "logs");
  std::ofstream(dir_ / "logs" / "app.log") << std::string(90, 'x');
  RotatingFile file(Options());
  ASSERT_FALSE(file.Write(std::string(20, 'y')));
  file.WaitIdle();
  EXPECT_EQ(Read(dir_ / "logs" / "app.log"), std::string(20, 'y'));
  EXPECT_EQ(Files().size(), 2u);
}

// A single write over the maximum is refused with an error before the file is even created, while
// exactly 100 bytes are accepted.
TEST_F(RotatingFileTest, RefusesAWriteLargerThanTheMaximum) {
  RotatingFile file(Options());
  const util::Error err = file.Write(std::string(101, 'z'));
  EXPECT_EQ(err.Message(), "write length 101 exceeds maximum file size 100");
  EXPECT_FALSE(fs::exists(dir_ / "logs" / "app.log"));
  EXPECT_FALSE(file.Write(std::string(100, 'z')));  // exactly the maximum fits
}

// Each 60-byte write overflows the previous 60, so four writes cause three rotations. With a count
// limit of 2, only the two newest backups remain. The planted backups go for being older than 30
// days, while names without a valid stamp or with another stem are left alone.
TEST_F(RotatingFileTest, PrunesByCountAndAge) {
  fs::create_directories(dir_ / "logs");
  // Backups from long ago, one already compressed, and a file that only
  // looks similar and must be left alone.
  for (const char* old : {"app-2000-01-01T00-00-00.000.log", "app-2000-01-02T00-00-00.000.log.gz",
                          "app-0001-01-01T00-00-00.000.log", "app-notastamp.log",
                          "other-2000-01-01T00-00-00.000.log"}) {
    std::ofstream(dir_ / "logs" / old) << "old";
  }
  RotatingFile file(Options(/*backups=*/2, /*ageDays=*/30));
  for (int i = 0; i < 4; ++i) {
    ASSERT_FALSE(file.Write(std::string(60, static_cast<char>('a' + i))));
    file.WaitIdle();
  }
  const auto names = Files();
  // The active file, two recent compressed backups (count), none of the
  // old ones (age), and the unrelated files.
  EXPECT_TRUE(names.count("app.log"));
  EXPECT_TRUE(names.count("app-notastamp.log"));
  EXPECT_TRUE(names.count("other-2000-01-01T00-00-00.000.log"));
  EXPECT_FALSE(names.count("app-2000-01-01T00-00-00.000.log"));
  EXPECT_FALSE(names.count("app-2000-01-02T00-00-00.000.log.gz"));
  EXPECT_FALSE(names.count("app-0001-01-01T00-00-00.000.log"));
  // Recent backups are told apart from the planted ones by prefix: names starting with app-20,
  // except those starting with app-2000.
  const auto recent = std::count_if(names.begin(), names.end(), [](const std::string& n) {
    return n.starts_with("app-20") && n.ends_with(".log.gz") && !n.starts_with("app-2000");
  });
  EXPECT_EQ(recent, 2) << names.size();
}

TEST_F(RotatingFileTest, OldBackupsOutliveTheCountWhenYoungEnough) {
  fs::create_directories(dir_ / "logs");
  std::ofstream(dir_ / "logs" / "app-2000-01-01T00-00-00.000.log") << "old";
  // Age limit in the far future: the 2000 backup is kept and compressed.
  RotatingFile file(Options(/*backups=*/5, /*ageDays=*/365000));
  ASSERT_FALSE(file.Write("x"));
  file.WaitIdle();
  EXPECT_EQ(Gunzip(dir_ / "logs" / "app-2000-01-01T00-00-00.000.log.gz"), "old");
  EXPECT_FALSE(fs::exists(dir_ / "logs" / "app-2000-01-01T00-00-00.000.log"));
}

}  // namespace
}  // namespace common::runtime::logger
