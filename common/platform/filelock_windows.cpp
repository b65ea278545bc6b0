/*
 * Windows side of the file helpers: a lock is an exclusive LockFileEx range on a shared handle, a
 * missing file is made with CREATE_NEW, and an atomic write goes through a fixed ".tmp" file that
 * is flushed and then moved over the target. Errors carry GetLastError codes in the system
 * category.
 */
#include <windows.h>

#include "common/platform/filelock.h"

namespace common::platform {

using runtime::util::Error;

namespace {

std::error_code LastError() { return {static_cast<int>(GetLastError()), std::system_category()}; }

}  // namespace

tl::expected<FileLock, Error> FileLock::Acquire(const std::filesystem::path& path) {
  // Shared read, write and delete access lets other processes open the same lock file and wait on
  // its range; OPEN_ALWAYS creates the file when missing.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return tl::unexpected(PathError("open", path, LastError()));
  // Offset 0 with MAXDWORD low and high lengths covers every byte the file could ever have, not
  // only its current size.
  OVERLAPPED whole = {};
  // Without LOCKFILE_FAIL_IMMEDIATELY this waits for the holder to let go.
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    const std::error_code code = LastError();
    CloseHandle(file);
    return tl::unexpected(PathError("lock", path, code));
  }
  return FileLock(reinterpret_cast<std::intptr_t>(file));
}

void FileLock::Release() {
  if (handle_ == kNone) return;
  HANDLE file = reinterpret_cast<HANDLE>(handle_);
  OVERLAPPED whole = {};
  UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
  CloseHandle(file);
  handle_ = kNone;
}

Error CreateFileIfMissing(const std::filesystem::path& path) {
  // CREATE_NEW fails on an existing name, which is success below, so an existing file is never
  // opened.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return {};
    return PathError("open", path, {static_cast<int>(code), std::system_category()});
  }
  CloseHandle(file);
  return {};
}

Error WriteFileAtomically(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::path temp = path;
  temp += ".tmp";
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return PathError("open", temp, LastError());
  auto fail = [&](std::string_view op, const std::filesystem::path& which) {
    const std::error_code code = LastError();
    CloseHandle(file);
    DeleteFileW(temp.c_str());
    return PathError(op, which, code);
  };
  while (!content.empty()) {
    // WriteFile takes a DWORD length, so each call writes at most 0x40000000 bytes; the loop
    // resumes after however many were written.
    const DWORD chunk =
        content.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(content.size());
    DWORD written = 0;
    if (!WriteFile(file, content.data(), chunk, &written, nullptr)) return fail("write", temp);
    content.remove_prefix(written);
  }
  // On disk before the rename, so that a power cut leaves the old file or the
  // new one, not an empty one.
  if (!FlushFileBuffers(file)) return fail("sync", temp);
  // The temporary file was opened with no sharing, so its handle is closed before the move.
  CloseHandle(file);
  if (!MoveFileExW(temp.c_str(), path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const std::error_code code = LastError();
    DeleteFileW(temp.c_str());
    return PathError("rename", path, code);
  }
  return {};
}

}  // namespace common::platform
