/*
 * Checks that the NeMo CTC model file exists and renders its path as text; a missing file is
 * logged and returned as false, not thrown.
 */
#include "csrc/online-nemo-ctc-model-config.h"

#include "csrc/config-text.h"
#include "csrc/file-utils.h"
#include "csrc/macros.h"

namespace tovana {

bool OnlineNeMoCtcModelConfig::Validate() const {
  if (!FileExists(model)) {
    TOVANA_LOGE("NeMo CTC model '%s' does not exist", model.c_str());
    return false;
  }
  return true;
}

std::string OnlineNeMoCtcModelConfig::ToString() const {
  return ConfigText("OnlineNeMoCtcModelConfig").Quoted("model", model).Finish();
}

}  // namespace tovana
