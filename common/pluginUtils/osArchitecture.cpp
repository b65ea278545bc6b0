#include "common/pluginUtils/osArchitecture.h"

namespace common::pluginUtils {

bool cmdWindows64BitArchCheck() {
  // When we cannot tell, switching redirection off is the safe side: a
  // 64-bit process is not affected by it.
  auto [isWow64, err] = CheckIf64BitArchitecture();
  return err ? true : isWow64;
}

}  // namespace common::pluginUtils
