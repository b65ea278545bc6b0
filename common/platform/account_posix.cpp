/*
 * Looks up the effective user in the password database with the reentrant call, growing its buffer
 * until the entry fits.
 */
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/platform/account.h"

namespace common::platform {

tl::expected<Account, runtime::util::Error> CurrentAccount() {
  const uid_t uid = ::geteuid();
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
  passwd entry{};
  passwd* found = nullptr;
  int rc;
  // ERANGE means the buffer was too small; each retry doubles it, e.g. 1024, 2048, 4096.
  while ((rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) {
    // A zero rc with no entry means the uid simply has no entry, not that the call failed.
    std::string reason = rc != 0 ? std::strerror(rc) : "unknown userid " + std::to_string(uid);
    return tl::unexpected(
        runtime::util::Error::New("user: lookup userid " + std::to_string(uid) + ": " + reason));
  }
  return Account{entry.pw_name, entry.pw_dir, std::to_string(uid), std::to_string(entry.pw_gid)};
}

}  // namespace common::platform
