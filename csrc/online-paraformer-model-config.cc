/*
 * Checks that the encoder and decoder files both exist and renders their paths as text. The
 * encoder is checked first, and a missing file is logged before false is returned, so only one is
 * reported.
 */
#include "csrc/online-paraformer-model-config.h"

#include "csrc/config-text.h"
#include "csrc/file-utils.h"
#include "csrc/macros.h"

namespace tovana {

bool OnlineParaformerModelConfig::Validate() const {
  if (!FileExists(encoder)) {
    TOVANA_LOGE("Paraformer encoder '%s' does not exist", encoder.c_str());
    return false;
  }
  if (!FileExists(decoder)) {
    TOVANA_LOGE("Paraformer decoder '%s' does not exist", decoder.c_str());
    return false;
  }
  return true;
}

std::string OnlineParaformerModelConfig::ToString() const {
  return ConfigText("OnlineParaformerModelConfig")
      .Quoted("encoder", encoder)
      .Quoted("decoder", decoder)
      .Finish();
}

}  // namespace tovana
