/*
 * Keeps a size-limited log file that renames itself to a timestamped backup and starts afresh, and
 * runs a background mill that prunes and compresses those backups. Write serializes on mutex_,
 * opens the file on first use and rotates when the next write would pass MaxBytes; both the first
 * open and each rotation call RequestMill. The mill thread starts on the first request, waits on
 * millWake_, runs MillOnce with millMutex_ released and signals millIdle_ for WaitIdle. The
 * destructor sets stopping_ and joins the thread once pending work is done. ListBackups parses the
 * millisecond stamp in each backup name back to a time to order the backups.
 */
#include "common/runtime/logger/rotating_file.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "common/runtime/util/format.h"

namespace common::runtime::logger {
namespace fs = std::filesystem;
using std::chrono::system_clock;
using util::Error;

namespace {

constexpr std::string_view kCompressSuffix = ".gz";

// Backup times in milliseconds, so that any four-digit year in a file name
// fits (the clock's own unit does not reach that far).
using Instant = std::chrono::sys_time<std::chrono::milliseconds>;

// Pads on the left with zeros up to width and keeps longer values whole: 7 at width 2 becomes
// "07", and 12345 at width 4 stays "12345".
void AppendPadded(std::string& out, long long value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

std::string RotationStamp(system_clock::time_point when) {
  using namespace std::chrono;
  // Splits the time point into a calendar day and the time within it; a moment 1 h 2 min 3.004 s
  // into a day gives "T01-02-03.004".
  const auto day = floor<days>(when);
  const year_month_day date(day);
  const hh_mm_ss<milliseconds> time(floor<milliseconds>(when - day));
  std::string out;
  // A four-digit year yields 23 characters, the exact length ParseRotationStamp accepts; any other
  // year width produces a name that is not read back as a backup.
  AppendPadded(out, static_cast<int>(date.year()), 4);
  out += '-';
  AppendPadded(out, static_cast<unsigned>(date.month()), 2);
  out += '-';
  AppendPadded(out, static_cast<unsigned>(date.day()), 2);
  out += 'T';
  AppendPadded(out, time.hours().count(), 2);
  out += '-';
  AppendPadded(out, time.minutes().count(), 2);
  out += '-';
  AppendPadded(out, time.seconds().count(), 2);
  out += '.';
  AppendPadded(out, time.subseconds().count(), 3);
  return out;
}

// Reads fixed-width digits; nullopt when any is not a digit.
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t width) {
  // A read that would run past the end fails instead of indexing out of range.
  if (at + width > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The inverse of RotationStamp; nullopt for anything that is not one.
std::optional<Instant> ParseRotationStamp(std::string_view text) {
  using namespace std::chrono;
  // Only the exact layout RotationStamp writes is accepted, so other files that share the prefix
  // are ignored.
  if (text.size() != 23 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != '-' ||
      text[16] != '-' || text[19] != '.') {
    return std::nullopt;
  }
  const auto y = Digits(text, 0, 4), mo = Digits(text, 5, 2), d = Digits(text, 8, 2),
             h = Digits(text, 11, 2), mi = Digits(text, 14, 2), s = Digits(text, 17, 2),
             ms = Digits(text, 20, 3);
  if (!y || !mo || !d || !h || !mi || !s || !ms) return std::nullopt;
  const year_month_day date{year(*y), month(static_cast<unsigned>(*mo)),
                            day(static_cast<unsigned>(*d))};
  // date.ok() rejects impossible dates such as month 13 or day 31 of a 30-day month; milliseconds
  // need no check because three digits never exceed 999.
  if (!date.ok() || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  return sys_days(date) + hours(*h) + minutes(*mi) + seconds(*s) + milliseconds(*ms);
}

struct Backup {
  fs::path path;
  Instant when;
  bool compressed;
};

// Backups of `file` in its folder, newest first.
std::vector<Backup> ListBackups(const fs::path& file) {
  // For "logs/app.log" the prefix is "app-" and the extension is ".log", which matches both
  // "app-<stamp>.log" and "app-<stamp>.log.gz".
  const std::string prefix = file.stem().string() + "-";
  const std::string ext = file.extension().string();
  std::vector<Backup> backups;
  // Errors go into ec and are otherwise ignored: an unreadable folder yields no backups, so the
  // mill does nothing.
  std::error_code ec;
  fs::path folder = file.parent_path();
  // A bare file name is listed in the current directory.
  if (folder.empty()) folder = ".";
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    const std::string fileName = entry.path().filename().string();
    std::string_view name = fileName;
    if (!name.starts_with(prefix)) continue;
    bool compressed = false;
    // The compressed form is checked first: with an empty extension every name ends with ext, so
    // ".gz" must be recognized before the plain form.
    if (name.ends_with(ext + std::string(kCompressSuffix))) {
      compressed = true;
      name.remove_suffix(ext.size() + kCompressSuffix.size());
    } else if (name.ends_with(ext)) {
      name.remove_suffix(ext.size());
    } else {
      continue;
    }
    // Once the prefix and suffixes are removed, what remains must be exactly a stamp.
    name.remove_prefix(prefix.size());
    if (const auto when = ParseRotationStamp(name)) {
      backups.push_back({entry.path(), *when, compressed});
    }
  }
  // Newest first; backups with equal times have no fixed order.
  std::sort(backups.begin(), backups.end(),
            [](const Backup& a, const Backup& b) { return a.when > b.when; });
  return backups;
}

// Writes `source` gzip-compressed beside it with ".gz" appended, then
// removes it; on failure the source stays and no partial archive is left.
bool CompressFile(const fs::path& source) {
  fs::path target = source;
  target += kCompressSuffix;
  std::ifstream in(source, std::ios::binary);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  // Opening the target truncates any earlier partial archive of the same name.
  if (!in || !out) return false;

  z_stream stream{};
  // 15 window bits + 16 asks zlib for a gzip wrapper.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return false;
  }
  std::vector<char> input(64 * 1024);
  std::vector<char> output(64 * 1024);
  bool ok = true;
  int flush = Z_NO_FLUSH;
  while (ok && flush != Z_FINISH) {
    // A short read sets eof, so the last chunk goes in with Z_FINISH. An empty source finishes on
    // the first pass and still produces an archive.
    in.read(input.data(), static_cast<std::streamsize>(input.size()));
    if (in.bad()) {
      ok = false;
      break;
    }
    stream.next_in = reinterpret_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(in.gcount());
    flush = in.eof() ? Z_FINISH : Z_NO_FLUSH;
    // deflate is repeated until it leaves some output space unused, which shows it has taken all
    // of this chunk; under Z_FINISH a full buffer means more trailer bytes remain.
    do {
      stream.next_out = reinterpret_cast<Bytef*>(output.data());
      stream.avail_out = static_cast<uInt>(output.size());
      if (deflate(&stream, flush) == Z_STREAM_ERROR) {
        ok = false;
        break;
      }
      out.write(output.data(), static_cast<std::streamsize>(output.size() - stream.avail_out));
      if (!out) ok = false;
    } while (ok && stream.avail_out == 0);
  }
  deflateEnd(&stream);
  in.close();
  out.close();
  std::error_code ec;
  // Checking out.fail() after close also catches errors that surface only when the last bytes are
  // written at close. On any failure the partial archive is removed and the source stays.
  if (!ok || out.fail()) {
    fs::remove(target, ec);
    return false;
  }
  // The source is removed only after a complete archive is written.
  fs::remove(source, ec);
  return true;
}

}  // namespace

// The stem, stamp and extension go in that order beside the original: "logs/app.log" becomes
// "logs/app-<stamp>.log".
fs::path BackupName(const fs::path& file, system_clock::time_point when) {
  fs::path name = file.stem();
  name += "-";
  name += RotationStamp(when);
  name += file.extension();
  return file.parent_path() / name;
}

RotatingFile::RotatingFile(RotationOptions options) : options_(std::move(options)) {}

// stopping_ is set under millMutex_ before the notify, so a pass already pending still runs;
// MillLoop exits only when nothing is pending.
RotatingFile::~RotatingFile() {
  {
    std::lock_guard lock(millMutex_);
    stopping_ = true;
  }
  millWake_.notify_all();
  if (millThread_.joinable()) millThread_.join();
}

// Megabytes times bytesPerMB from the options; 20 MB with a bytesPerMB of 1048576 gives 20971520
// bytes.
std::int64_t RotatingFile::MaxBytes() const { return options_.maxSizeMB * options_.bytesPerMB; }

Error RotatingFile::Write(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  const auto length = static_cast<std::int64_t>(bytes.size());
  // A single line larger than the whole limit is refused outright, because no rotation could make
  // room for it.
  if (length > MaxBytes()) {
    return Error::New(
        util::Format("write length %d exceeds maximum file size %d", length, MaxBytes()));
  }
  if (!file_.is_open()) {
    if (Error err = OpenExistingOrNew(bytes.size())) return err;
  } else if (size_ + length > MaxBytes()) {
    if (Error err = Rotate()) return err;
  }
  file_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Each line is flushed before Write returns and the mutex is released.
  file_.flush();
  if (!file_) {
    // The error state is cleared so later writes are tried again; size_ is not advanced for the
    // failed write.
    file_.clear();
    return Error::New("write " + options_.fileName.string() + ": failed");
  }
  size_ += length;
  return {};
}

Error RotatingFile::Close() {
  std::lock_guard lock(mutex_);
  // Closing twice, or before any write, does nothing. Since the file is then no longer open, a
  // later Write reopens it through OpenExistingOrNew.
  if (!file_.is_open()) return {};
  file_.close();
  if (file_.fail()) {
    file_.clear();
    return Error::New("close " + options_.fileName.string() + ": failed");
  }
  return {};
}

Error RotatingFile::OpenExistingOrNew(std::size_t writeLength) {
  // The mill is also requested on the first open, so backups already in the folder are pruned and
  // compressed.
  RequestMill();
  std::error_code ec;
  const auto existing = fs::file_size(options_.fileName, ec);
  // A missing or unreadable file goes straight to OpenNew.
  if (ec) return OpenNew();
  // An existing file that this write would fill to the limit is rotated instead of appended to:
  // with a limit of 100 and 95 bytes on disk, a 5-byte write rotates.
  if (static_cast<std::int64_t>(existing + writeLength) >= MaxBytes()) return Rotate();
  file_.open(options_.fileName, std::ios::binary | std::ios::app);
  // A file that cannot be appended to is set aside rather than given up on.
  if (!file_.is_open()) {
    file_.clear();
    return OpenNew();
  }
  size_ = static_cast<std::int64_t>(existing);
  return {};
}

Error RotatingFile::OpenNew() {
  const fs::path& name = options_.fileName;
  std::error_code ec;
  if (name.has_parent_path()) {
    fs::create_directories(name.parent_path(), ec);
    if (ec) return Error::New("can't make directories for new logfile: " + ec.message());
  }
  if (fs::exists(name, ec)) {
    // Two rotations within one millisecond would give the same backup name
    // and the rename would overwrite the earlier backup.
    fs::path backup;
    // Up to 100 tries, a millisecond apart, look for a name where neither the plain nor the .gz
    // backup exists; after the last try the name is used as it stands.
    for (int attempt = 0;; ++attempt) {
      backup = BackupName(name, system_clock::now());
      fs::path compressed = backup;
      compressed += kCompressSuffix;
      if ((!fs::exists(backup, ec) && !fs::exists(compressed, ec)) || attempt == 100) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // If the rename fails, the current file stays in place and the error is returned, so Write
    // fails without writing.
    fs::rename(name, backup, ec);
    if (ec) return Error::New("can't rename log file: " + ec.message());
  }
  file_.clear();
  // trunc gives an empty file even if something is still found at the name.
  file_.open(name, std::ios::binary | std::ios::trunc);
  if (!file_.is_open()) {
    file_.clear();
    return Error::New("can't open new logfile: " + name.string());
  }
  size_ = 0;
  return {};
}

Error RotatingFile::Rotate() {
  // The current file is closed before OpenNew renames it.
  if (file_.is_open()) file_.close();
  file_.clear();
  if (Error err = OpenNew()) return err;
  // The mill is requested only after the new file is open, so the backup just renamed is among
  // those it lists.
  RequestMill();
  return {};
}

void RotatingFile::RequestMill() {
  std::lock_guard lock(millMutex_);
  millPending_ = true;
  // The thread is started by the first request. millPending_ is set under the mutex before the
  // notify, and the wait checks it, so a request made before the thread waits is not lost.
  if (!millThread_.joinable()) millThread_ = std::thread([this] { MillLoop(); });
  millWake_.notify_one();
}

void RotatingFile::MillLoop() {
  std::unique_lock lock(millMutex_);
  for (;;) {
    millWake_.wait(lock, [this] { return millPending_ || stopping_; });
    // When stopping with a pass pending, that pass runs first and the loop exits on the next
    // check.
    if (!millPending_) return;  // stopping with nothing left to do
    millPending_ = false;
    millRunning_ = true;
    // The lock is released during the pass, so a Write that requests the mill is not held up by
    // listing or compression.
    lock.unlock();
    MillOnce();
    lock.lock();
    millRunning_ = false;
    // Idle is signalled only when no new request arrived during the pass; otherwise the loop runs
    // again first.
    if (!millPending_) millIdle_.notify_all();
  }
}

// Returns once no pass is pending or running; if the thread has never started, both flags are
// false and it returns at once.
void RotatingFile::WaitIdle() {
  std::unique_lock lock(millMutex_);
  millIdle_.wait(lock, [this] { return !millPending_ && !millRunning_; });
}

void RotatingFile::MillOnce() {
  std::vector<Backup> backups = ListBackups(options_.fileName);
  std::vector<Backup> keep;
  std::vector<fs::path> remove;

  // Over the newest-first list, the first maxBackups distinct names are kept and every older
  // backup is removed: with maxBackups 2 and backups B3, B2, B1, only B1 is removed.
  if (options_.maxBackups > 0) {
    // A backup and its compressed copy (mid-compression) count once.
    std::vector<std::string> seen;
    for (const Backup& backup : backups) {
      std::string name = backup.path.filename().string();
      if (backup.compressed) name.resize(name.size() - kCompressSuffix.size());
      if (std::find(seen.begin(), seen.end(), name) == seen.end()) seen.push_back(name);
      if (static_cast<std::int64_t>(seen.size()) > options_.maxBackups) {
        remove.push_back(backup.path);
      } else {
        keep.push_back(backup);
      }
    }
  } else {
    keep = std::move(backups);
  }

  std::vector<Backup> remaining;
  if (options_.maxAgeDays > 0) {
    // Compared in seconds: a limit of many centuries would overflow the
    // clock's own unit.
    constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;
    // The day limit is clamped so the multiplication cannot overflow; 30 days gives 2592000
    // seconds.
    const std::int64_t limit = options_.maxAgeDays > INT64_MAX / kSecondsPerDay
                                   ? INT64_MAX
                                   : options_.maxAgeDays * kSecondsPerDay;
    const Instant now = std::chrono::floor<std::chrono::milliseconds>(system_clock::now());
    for (const Backup& backup : keep) {
      // A backup is removed when its age in whole seconds exceeds the limit; a stamp in the future
      // gives a negative age and is kept.
      if (std::chrono::duration_cast<std::chrono::seconds>(now - backup.when).count() > limit) {
        remove.push_back(backup.path);
      } else {
        remaining.push_back(backup);
      }
    }
  } else {
    remaining = std::move(keep);
  }

  std::error_code ec;
  // Removal errors are ignored; a file that could not be removed is listed again on the next pass.
  for (const fs::path& path : remove) fs::remove(path, ec);
  if (options_.compress) {
    for (const Backup& backup : remaining) {
      // Only backups that pass both limits are compressed, one at a time on the mill thread; a
      // failed compression leaves the plain backup in place for a later pass.
      if (!backup.compressed) CompressFile(backup.path);
    }
  }
}

}  // namespace common::runtime::logger
