// Terminal-services sessions and user tokens through wtsapi32.dll and
// advapi32.dll, looked up by name from the system folder at first use.
#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "common/runtime/util/format.h"
#include "src/listeners/utils.h"

namespace listeners {

namespace {

using common::runtime::util::Format;

// WTS_SESSION_INFOW. Declared here rather than taken from wtsapi32.h, whose
// A/W macros would rename this program's own WTSEnumerateSessions.
struct WtsSessionInfoW {
  // Same field order and types as the system's record, so the array returned by the call can be
  // read through this struct.
  DWORD SessionId;
  LPWSTR pWinStationName;
  DWORD State;
};

// A null handle names the local machine.
constexpr HANDLE kCurrentServer = nullptr;  // WTS_CURRENT_SERVER_HANDLE

using WTSEnumerateSessionsWFn = BOOL(WINAPI*)(HANDLE, DWORD, DWORD, WtsSessionInfoW**, DWORD*);
using WTSQueryUserTokenFn = BOOL(WINAPI*)(ULONG, PHANDLE);
using WTSFreeMemoryFn = void(WINAPI*)(PVOID);
using DuplicateTokenExFn = BOOL(WINAPI*)(HANDLE, DWORD, LPSECURITY_ATTRIBUTES,
                                         SECURITY_IMPERSONATION_LEVEL, TOKEN_TYPE, PHANDLE);
using GetTokenInformationFn = BOOL(WINAPI*)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD);
using LookupAccountSidWFn = BOOL(WINAPI*)(LPCWSTR, PSID, LPWSTR, LPDWORD, LPWSTR, LPDWORD,
                                          PSID_NAME_USE);

// Two passes: the first call reports the byte count, the second fills a string of that size. A
// failed conversion gives an empty string, and the explicit length means no terminator is copied.
std::string toUTF8(const wchar_t* text, std::size_t length) {
  if (length == 0) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string result(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), result.data(), size, nullptr,
                      nullptr);
  return result;
}

std::string toUTF8(const wchar_t* text) {
  return text ? toUTF8(text, wcslen(text)) : std::string();
}

// The system's text for an error code, on one line.
std::string errorText(DWORD code) {
  wchar_t* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and writes its address
  // through the pointer passed in, which is why it is freed with LocalFree.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string result = length > 0 ? toUTF8(text, length) : std::string();
  if (text != nullptr) LocalFree(text);
  // System messages end in a line break, which is trimmed along with trailing spaces.
  while (!result.empty() &&
         (result.back() == '\r' || result.back() == '\n' || result.back() == ' '))
    result.pop_back();
  // Codes with no system text get a generic message with the number.
  if (result.empty()) result = Format("Winapi error #%d.", code);
  return result;
}

// The session and token functions. Loaded once; a system that lacks one of
// them fails every discovery with the reason.
struct Bindings {
  WTSEnumerateSessionsWFn enumerateSessions = nullptr;
  WTSQueryUserTokenFn queryUserToken = nullptr;
  WTSFreeMemoryFn freeMemory = nullptr;
  DuplicateTokenExFn duplicateTokenEx = nullptr;
  GetTokenInformationFn getTokenInformation = nullptr;
  LookupAccountSidWFn lookupAccountSid = nullptr;
  // The first failure of load, or none; when set, every platform function returns it and no
  // pointer is called.
  Error err;
};

Bindings load() {
  Bindings b;
  // Only from the system folder: a DLL of the same name beside the plugin or
  // in its working folder must never be picked up.
  HMODULE wts = LoadLibraryExW(L"wtsapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Returning early leaves every pointer null, which err guards.
  if (wts == nullptr) {
    b.err = Error::New("failed to load wtsapi32.dll: " + errorText(GetLastError()));
    return b;
  }
  HMODULE advapi = LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (advapi == nullptr) {
    b.err = Error::New("failed to load advapi32.dll: " + errorText(GetLastError()));
    return b;
  }
  auto find = [&b](HMODULE module, const char* dll, const char* name, auto& slot) {
    using Fn = std::remove_reference_t<decltype(slot)>;
    slot = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    // Later lookups still run, but only the first missing name is kept as the reason.
    if (slot == nullptr && !b.err) {
      b.err =
          Error::New(Format("failed to find %s in %s: %s", name, dll, errorText(GetLastError())));
    }
  };
  find(wts, "wtsapi32.dll", "WTSEnumerateSessionsW", b.enumerateSessions);
  find(wts, "wtsapi32.dll", "WTSQueryUserToken", b.queryUserToken);
  find(wts, "wtsapi32.dll", "WTSFreeMemory", b.freeMemory);
  find(advapi, "advapi32.dll", "DuplicateTokenEx", b.duplicateTokenEx);
  find(advapi, "advapi32.dll", "GetTokenInformation", b.getTokenInformation);
  find(advapi, "advapi32.dll", "LookupAccountSidW", b.lookupAccountSid);
  // The libraries stay loaded for the life of the process.
  return b;
}

const Bindings& bindings() {
  // Loaded once, with initialization safe across threads; a failure is kept too and never retried
  // for the life of the process.
  static const Bindings b = load();
  return b;
}

}  // namespace

tl::expected<std::vector<WtsSessionInfo>, Error> WTSEnumerateSessions() {
  const Bindings& b = bindings();
  if (b.err) return tl::unexpected(b.err);
  WtsSessionInfoW* array = nullptr;
  DWORD count = 0;
  const BOOL rc = b.enumerateSessions(kCurrentServer, 0, 1, &array, &count);
  if (rc == 0) {
    return tl::unexpected(
        Error::New(Format("failed to call native WTSEnumerateSessionsW: returnCode - %v, err- %s",
                          static_cast<int>(rc), errorText(GetLastError()))));
  }
  std::vector<WtsSessionInfo> sessions;
  sessions.reserve(count);
  // The state number is cast straight into the enum, whose values follow the system numbering.
  for (DWORD i = 0; i < count; ++i) {
    sessions.push_back(WtsSessionInfo{array[i].SessionId, toUTF8(array[i].pWinStationName),
                                      static_cast<WtsConnectstateClass>(array[i].State)});
  }
  // Freed only after every station name was copied into the result.
  b.freeMemory(array);
  return sessions;
}

tl::expected<UserToken, Error> DuplicateUserTokenFromSessionID(std::uint32_t sessionID) {
  const Bindings& b = bindings();
  if (b.err) return tl::unexpected(b.err);
  HANDLE sessionToken = nullptr;
  BOOL rc = b.queryUserToken(sessionID, &sessionToken);
  if (rc == 0) {
    return tl::unexpected(
        Error::New(Format("failed to call native WTSQueryUserToken: returnCode - %v, err- %s",
                          static_cast<int>(rc), errorText(GetLastError()))));
  }
  HANDLE primary = nullptr;
  // Duplicated as a primary token, the kind a process can be started with; access 0 asks for the
  // same access as the session token.
  rc = b.duplicateTokenEx(sessionToken, 0, nullptr, SecurityImpersonation, TokenPrimary, &primary);
  if (rc == 0) {
    // The error code is read before CloseHandle can overwrite it.
    const DWORD code = GetLastError();
    CloseHandle(sessionToken);
    return tl::unexpected(
        Error::New(Format("failed to call native DuplicateTokenEx: returnCode - %v, err- %s",
                          static_cast<int>(rc), errorText(code))));
  }
  // Only the primary token is kept; if closing the session token fails, the primary is closed too
  // so neither handle is lost.
  if (!CloseHandle(sessionToken)) {
    const DWORD code = GetLastError();
    CloseHandle(primary);
    return tl::unexpected(Error::New("failed to close windows handle used for token duplication: " +
                                     errorText(code)));
  }
  UserToken token;
  token.token = primary;
  return token;
}

tl::expected<std::string, Error> getLoggedInUserInfoFromToken(const UserToken& token) {
  const Bindings& b = bindings();
  if (b.err) return tl::unexpected(b.err);

  // The first call reports the size the record needs.
  DWORD size = 0;
  // A sizing call: it fails with no buffer but sets size to what the record needs.
  b.getTokenInformation(token.token, TokenUser, nullptr, 0, &size);
  std::vector<std::uint8_t> record(size > 0 ? size : 1);
  // size 0 means the sizing call failed for another reason.
  if (size == 0 || !b.getTokenInformation(token.token, TokenUser, record.data(), size, &size)) {
    return tl::unexpected(
        Error::New("error while getting userToken, err: " + errorText(GetLastError())));
  }
  // The SID points inside record, which stays alive until the function returns.
  PSID sid = reinterpret_cast<TOKEN_USER*>(record.data())->User.Sid;

  DWORD nameLength = 0;
  DWORD domainLength = 0;
  SID_NAME_USE use{};
  // Another sizing call for the name and domain; one more character is allocated on top of each
  // length it reports.
  b.lookupAccountSid(nullptr, sid, nullptr, &nameLength, nullptr, &domainLength, &use);
  std::vector<wchar_t> name(nameLength + 1);
  std::vector<wchar_t> domain(domainLength + 1);
  // The full buffer sizes go in; on success the lengths come back as character counts without the
  // terminator, so toUTF8 gets just the text.
  nameLength = static_cast<DWORD>(name.size());
  domainLength = static_cast<DWORD>(domain.size());
  if (!b.lookupAccountSid(nullptr, sid, name.data(), &nameLength, domain.data(), &domainLength,
                          &use)) {
    return tl::unexpected(
        Error::New("error while getting account and domain, err: " + errorText(GetLastError())));
  }
  // Example: domain "CORP" and name "alice" give "CORP\alice".
  return joinAccountName(toUTF8(domain.data(), domainLength), toUTF8(name.data(), nameLength));
}

void closeUserToken(UserToken& token) {
  // The handle is nulled so that closing the same token again does nothing.
  if (token.token != nullptr) CloseHandle(token.token);
  token.token = nullptr;
}

// The script file takes the access rules of the base folder it lies in.
tl::expected<UserScript, Error> handScriptToUser(const model::Executor& executor,
                                                 const UserToken& /*user*/) {
  // Nothing is changed and no private folder is made, so the caller has nothing to remove.
  return UserScript{executor, {}};
}

}  // namespace listeners
