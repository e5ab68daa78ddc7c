/*
 * Checks that the configured model path names an existing file, logging the path and returning
 * false if not, and renders the configuration as text.
 */
#include "csrc/online-ravel2-ctc-model-config.h"

#include "csrc/config-text.h"
#include "csrc/file-utils.h"
#include "csrc/macros.h"

namespace tovana {

bool OnlineRavel2CtcModelConfig::Validate() const {
  if (!FileExists(model)) {
    TOVANA_LOGE("--ravel2-ctc-model '%s' does not exist", model.c_str());
    return false;
  }
  return true;
}

std::string OnlineRavel2CtcModelConfig::ToString() const {
  return ConfigText("OnlineRavel2CtcModelConfig").Quoted("model", model).Finish();
}

}  // namespace tovana
