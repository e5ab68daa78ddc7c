/*
 * Checks and prints the QNN paths. The backend library is required; the system library is required
 * only once a listed context binary exists on disk.
 */
#include "csrc/qnn-config.h"

#include <vector>

#include "csrc/config-text.h"
#include "csrc/file-utils.h"
#include "csrc/macros.h"
#include "csrc/text-utils.h"

namespace tovana {

bool QnnConfig::Validate() const {
  if (backend_lib.empty()) {
    TOVANA_LOGE("Please provide path to libQnnHtp.so if you use qnn");
    return false;
  }
  if (context_binary.empty()) return true;

  std::vector<std::string> files;
  SplitStringToVector(context_binary, ",", true, &files);
  for (const auto &f : files) {
    // One existing file settles the matter, hence the break below. If none of the listed files
    // exists, an empty system_lib is accepted.
    if (FileExists(f)) {
      if (system_lib.empty()) {
        TOVANA_LOGE(
            "Please provide --qnn-system-lib when you provide "
            "--qnn-context-binary");
        return false;
      }
      break;
    }
  }
  return true;
}

std::string QnnConfig::ToString() const {
  return ConfigText("QnnConfig")
      .Quoted("backend_lib", backend_lib)
      .Quoted("context_binary", context_binary)
      .Quoted("system_lib", system_lib)
      .Finish();
}

}  // namespace tovana
