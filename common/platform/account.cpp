/*
 * Formats an Account for log lines as a record with the fields Uid, Gid, Username and HomeDir,
 * following the given spec.
 */
#include "common/platform/account.h"

namespace common::platform {

void formatValue(std::string& out, const Account& account, runtime::util::FormatSpec spec) {
  runtime::util::FormatRecord(out, spec,
                              {{"Uid", account.uid},
                               {"Gid", account.gid},
                               {"Username", account.name},
                               {"HomeDir", account.home}});
}

}  // namespace common::platform
