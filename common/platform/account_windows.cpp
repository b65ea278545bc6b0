/*
 * Finds the current Windows user's name and home folder, taking USERPROFILE first and the process
 * token's profile folder after it, and fails when neither gives a folder. Both come back as UTF-8,
 * with the POSIX ids left empty.
 */
#include <windows.h>

#include "common/platform/account.h"
#include "common/platform/unicode_windows.h"

namespace common::platform {

namespace {

// The profile folder from the process token. userenv.dll is loaded by name
// so that the program does not depend on it at start.
std::wstring ProfileFolder() {
  using GetProfileDir = BOOL(WINAPI*)(HANDLE, LPWSTR, LPDWORD);
  HMODULE userenv = LoadLibraryW(L"userenv.dll");
  if (userenv == nullptr) return {};
  auto get = reinterpret_cast<GetProfileDir>(
      reinterpret_cast<void*>(GetProcAddress(userenv, "GetUserProfileDirectoryW")));
  std::wstring folder;
  HANDLE token = nullptr;
  if (get != nullptr && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    DWORD size = 0;
    get(token, nullptr, &size);
    if (size > 0) {
      folder.assign(size, L'\0');
      if (get(token, folder.data(), &size)) {
        // The reported length may count the terminating zero; cutting at the first zero keeps only
        // the folder text.
        folder.resize(folder.find(L'\0') == std::wstring::npos ? folder.size()
                                                               : folder.find(L'\0'));
      } else {
        folder.clear();
      }
    }
    CloseHandle(token);
  }
  FreeLibrary(userenv);
  return folder;
}

}  // namespace

tl::expected<Account, runtime::util::Error> CurrentAccount() {
  DWORD size = 0;
  // This call fails but sets size to the length the name needs, terminating zero included; a size
  // still zero means even that failed.
  GetUserNameW(nullptr, &size);
  std::wstring name(size, L'\0');
  if (size == 0 || !GetUserNameW(name.data(), &size)) {
    return tl::unexpected(
        runtime::util::Error::New("user: GetUserNameW: " + SystemErrorText(GetLastError())));
  }
  name.resize(size > 0 ? size - 1 : 0);  // size counted the terminating zero

  std::wstring home = EnvironmentValue(L"USERPROFILE");
  // An empty USERPROFILE falls back to the token's profile, and ProfileFolder returns empty on any
  // failure of its own.
  if (home.empty()) home = ProfileFolder();
  if (home.empty()) {
    return tl::unexpected(runtime::util::Error::New("user: no home folder for " + Narrow(name)));
  }
  return Account{Narrow(name), Narrow(home), {}, {}};
}

}  // namespace common::platform
