/*
 * Checks the files named by the language model settings and renders the settings as text.
 * Validate() logs the first missing file and stops there.
 */
#include "csrc/online-lm-config.h"

#include "csrc/config-text.h"
#include "csrc/file-utils.h"
#include "csrc/macros.h"

namespace tovana {

bool OnlineLMConfig::Validate() const {
  if (!FileExists(model)) {
    TOVANA_LOGE("'%s' does not exist", model.c_str());
    return false;
  }
  // LODR is optional, so an empty path passes, while a given one must exist.
  if (!lodr_fst.empty() && !FileExists(lodr_fst)) {
    TOVANA_LOGE("'%s' does not exist", lodr_fst.c_str());
    return false;
  }
  return true;
}

std::string OnlineLMConfig::ToString() const {
  return ConfigText("OnlineLMConfig")
      .Quoted("model", model)
      .Add("scale", scale)
      .Add("lodr_scale", lodr_scale)
      .Quoted("lodr_fst", lodr_fst)
      .Add("lodr_backoff_id", lodr_backoff_id)
      .Add("shallow_fusion", shallow_fusion)
      .Finish();
}

}  // namespace tovana
