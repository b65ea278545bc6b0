#include "common/pluginUtils/osArchitecture.h"

namespace common::pluginUtils {

// No file-system redirection exists here.

std::pair<bool, runtime::util::Error> CheckIf64BitArchitecture() { return {false, {}}; }

void DisableRedirection(RedirectionValue* slot) {
  if (slot != nullptr) *slot = nullptr;
}

void RevertRedirection(RedirectionValue) {}

}  // namespace common::pluginUtils
