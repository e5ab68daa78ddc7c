/*
 * Checks that the configured model path names an existing file, logging the path when it does not,
 * and renders the config as text.
 */
#include "csrc/online-tone-ctc-model-config.h"

#include "csrc/config-text.h"
#include "csrc/file-utils.h"
#include "csrc/macros.h"

namespace tovana {

bool OnlineToneCtcModelConfig::Validate() const {
  if (!FileExists(model)) {
    TOVANA_LOGE("T-one CTC model '%s' does not exist", model.c_str());
    return false;
  }
  return true;
}

std::string OnlineToneCtcModelConfig::ToString() const {
  return ConfigText("OnlineToneCtcModelConfig").Quoted("model", model).Finish();
}

}  // namespace tovana
